// textbook_decode.h — the decoding pipeline in its plainest form, one stage
// after the other, kept as the baseline that the library's decoder is
// measured against and the reference its tests compare with.
//
// Each stage is its own pass over its own buffer: LZSS through a 4096-byte
// ring window, one byte at a time, into a work buffer of the whole stream;
// then channel sums and block placement (CBF1) or run expansion (CBF3) into
// a top-down picture; then the row flip into the DIB. It returns the same
// CbfResult as cbf::DecodeCbf for every input, and on Ok the same picture.
// Deliberately left slow: do not optimise it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cbf/cbf.h"
#include "cbf/stages.h"

namespace textbook {

// A whole CBF file in memory: cbf::ProbeCbf, then the passes.
cbf::CbfResult DecodeCbfFile(const uint8_t* bytes, size_t length, cbf::DibImage* out);

// The two stages whose library functions run the fast decoder's code, with
// the same contracts.
cbf::LzssResult LzssDecode(const uint8_t* src, size_t srcSize, uint8_t* dst, size_t dstCapacity, size_t* written);
cbf::RunsResult ExpandRuns(const uint8_t* runs, size_t runSize, uint8_t* dst, size_t dstCapacity, size_t* written);

// The passes that the library fuses into its block writer:

// In place over n bytes: every channel becomes the running sum mod 256 of
// its stored differences along the whole stream.
void UndoChannelDelta(uint8_t* buffer, size_t n);

// Scatters width*height*3 bytes of block stream `src` into the top-down
// picture `dst` (rows of width*3 bytes, no fill). Places nothing and returns
// false unless width and height are multiples of 8.
bool PlaceBlocks(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);

// Copies the top-down picture (rows of width*3 bytes) into bottom-up DIB rows
// of DibStride(width) bytes, writing each row's zero fill.
void FlipRows(const uint8_t* topDown, uint8_t* bits, uint32_t width, uint32_t height);

}  // namespace textbook
