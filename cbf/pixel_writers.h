// pixel_writers.h — the pixel stages as consumers of LZSS output that
// arrives in pieces, internal to cbf/.
//
// Both write pixels straight into their final rows: `firstRow` is the top
// row of the picture and each next row lies `rowStep` bytes further on
// (negative for a bottom-up DIB). Rows are `rowPixels` pixels of 3 bytes;
// nothing outside them is written, row fill included. Take() consumes the
// whole records or blocks in [begin, end) and returns the first byte it left
// for the next call; rowsDone() counts the rows from the top that no later
// call writes again.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cbf {

// Run records (b0, b1, b2, count), each appending the pixel count times in
// raster order, running on across row ends. A record that asks for more
// pixels than remain overflows the writer: it and every later record are
// then ignored.
class RunWriter {
 public:
  RunWriter(uint8_t* firstRow, ptrdiff_t rowStep, size_t rowPixels, size_t rows);
  const uint8_t* Take(const uint8_t* begin, const uint8_t* end);
  bool overflowed() const { return overflowed_; }
  size_t pixelsLeft() const { return pixelsLeft_; }
  size_t rowsDone() const { return rows_ - rowsLeft_; }

 private:
  // Records up to the first that leaves the current row; returns the next.
  const uint8_t* TakeInRow(const uint8_t* begin, const uint8_t* stop);
  void Append(const uint8_t* record, size_t count);

  uint8_t* row_;
  const ptrdiff_t rowStep_;
  const size_t rowPixels_;
  const size_t rows_;
  size_t rowsLeft_;
  size_t x_ = 0;
  size_t pixelsLeft_;
  bool overflowed_ = false;
};

// CBF1: 8x8 blocks of 64 pixels in zig-zag order, left to right in bands of
// eight rows from the top, every channel a running sum over the whole
// stream. rowPixels and rows must be multiples of 8; blocks beyond the
// picture's count are left unconsumed.
class BlockWriter {
 public:
  BlockWriter(uint8_t* firstRow, ptrdiff_t rowStep, size_t rowPixels, size_t rows);
  const uint8_t* Take(const uint8_t* begin, const uint8_t* end);
  // Whole bands: a block may spill into the next block of its band.
  size_t rowsDone() const;

 private:
  // Past `blocks` blocks put in the current band, to the next band at its end.
  void Advance(size_t blocks);

  uint8_t* band_;  // top-left pixel of the current band
  const ptrdiff_t rowStep_;
  const size_t rowPixels_;
  size_t bx_ = 0;  // pixel column of the next block
  const size_t blocks_;
  size_t blocksLeft_;
  uint8_t sum_[4] = {};  // the channels' running sums, and a byte for 4-byte loads
};

// Turns `count` blue-green-red pixels into red-green-blue ones in place.
void SwapRedAndBlue(uint8_t* pixels, size_t count);

}  // namespace cbf
