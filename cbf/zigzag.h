// zigzag.h — the order of a CBF1 block's pixels: a table, and constants for
// tables built at compile time, internal to cbf/.
#pragma once

#include <array>
#include <cstdint>

#include "cbf/format.h"

namespace cbf {

struct ZigZagPoint {
  int32_t x;  // column in the block, 0..7
  int32_t y;  // row in the block, 0..7
};

// Along the anti-diagonals from the top-left corner, turning at each edge.
constexpr std::array<ZigZagPoint, kBlockPixels> MakeZigZagOrder() {
  std::array<ZigZagPoint, kBlockPixels> order{};
  int k = 0;
  for (int d = 0; d <= 14; ++d) {
    const int low = d > 7 ? d - 7 : 0;
    const int high = d < 7 ? d : 7;
    if (d % 2 == 1) {
      for (int x = high; x >= low; --x) order[k++] = {x, d - x};
    } else {
      for (int x = low; x <= high; ++x) order[k++] = {x, d - x};
    }
  }
  return order;
}

// The place in the zig-zag order of the pixel at (x, y), at y * 8 + x.
constexpr std::array<uint8_t, kBlockPixels> ZigZagIndexOfPoint() {
  constexpr std::array<ZigZagPoint, kBlockPixels> order = MakeZigZagOrder();
  std::array<uint8_t, kBlockPixels> index{};
  for (size_t k = 0; k < kBlockPixels; ++k)
    index[static_cast<size_t>(order[k].y) * kBlockSide + static_cast<size_t>(order[k].x)] = static_cast<uint8_t>(k);
  return index;
}

extern const std::array<ZigZagPoint, kBlockPixels> ZigZagOrder;

}  // namespace cbf
