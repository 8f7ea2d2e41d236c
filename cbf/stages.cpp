// The pixel stages after LZSS: run expansion (CBF3), channel deltas and
// 8x8 zig-zag block placement (CBF1), and the bottom-up row flip.
#include <cstring>

#include "cbf.h"

namespace cbf {

namespace {
constexpr size_t kRunRecordSize = 4;
constexpr size_t kPixelSize = 3;
constexpr uint32_t kBlockSide = 8;

constexpr std::array<ZigZagPoint, 64> MakeZigZagOrder() {
  std::array<ZigZagPoint, 64> order{};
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
}  // namespace

const std::array<ZigZagPoint, 64> ZigZagOrder = MakeZigZagOrder();

RunsResult ExpandRuns(const uint8_t* runs, size_t runSize, uint8_t* dst, size_t dstCapacity,
                      size_t* written) {
  const size_t wholeRecords = runSize / kRunRecordSize * kRunRecordSize;
  size_t out = 0;
  RunsResult result = runSize == wholeRecords ? RunsResult::Ok : RunsResult::PartialRecord;
  for (size_t offset = 0; offset < wholeRecords; offset += kRunRecordSize) {
    const uint8_t* record = runs + offset;
    const size_t count = record[3];
    if (count > (dstCapacity - out) / kPixelSize) {
      result = RunsResult::TooManyPixels;
      break;
    }
    for (size_t i = 0; i < count; ++i, out += kPixelSize) std::memcpy(dst + out, record, kPixelSize);
  }
  *written = out;
  return result;
}

void UndoChannelDelta(uint8_t* buffer, size_t n) {
  uint8_t a0 = 0, a1 = 0, a2 = 0;
  size_t offset = 0;
  for (; offset + kPixelSize <= n; offset += kPixelSize) {
    buffer[offset] = a0 = static_cast<uint8_t>(a0 + buffer[offset]);
    buffer[offset + 1] = a1 = static_cast<uint8_t>(a1 + buffer[offset + 1]);
    buffer[offset + 2] = a2 = static_cast<uint8_t>(a2 + buffer[offset + 2]);
  }
  // A tail shorter than a pixel still continues its channels' chains.
  if (offset < n) buffer[offset] = static_cast<uint8_t>(a0 + buffer[offset]);
  if (offset + 1 < n) buffer[offset + 1] = static_cast<uint8_t>(a1 + buffer[offset + 1]);
}

bool PlaceBlocks(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
  if (width % kBlockSide != 0 || height % kBlockSide != 0) return false;
  const size_t rowBytes = size_t{width} * kPixelSize;
  size_t blockOffset[64];
  for (size_t k = 0; k < 64; ++k)
    blockOffset[k] = ZigZagOrder[k].y * rowBytes + ZigZagOrder[k].x * kPixelSize;

  for (uint32_t by = 0; by < height; by += kBlockSide) {
    for (uint32_t bx = 0; bx < width; bx += kBlockSide) {
      uint8_t* base = dst + by * rowBytes + size_t{bx} * kPixelSize;
      for (size_t k = 0; k < 64; ++k, src += kPixelSize)
        std::memcpy(base + blockOffset[k], src, kPixelSize);
    }
  }
  return true;
}

void FlipRows(const uint8_t* topDown, uint8_t* bits, uint32_t width, uint32_t height) {
  const size_t rowBytes = size_t{width} * kPixelSize;
  const size_t stride = static_cast<size_t>(DibStride(width));
  if (stride == 0) return;  // no bytes in any row, and the buffers may be null
  for (uint32_t y = height; y-- > 0; topDown += rowBytes) {
    uint8_t* row = bits + size_t{y} * stride;
    std::memcpy(row, topDown, rowBytes);
    std::memset(row + rowBytes, 0, stride - rowBytes);
  }
}

}  // namespace cbf
