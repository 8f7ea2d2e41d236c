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

#include "cbf.h"
#include "stages.h"

namespace textbook {

// A whole CBF file in memory: cbf::ProbeCbf, then the passes.
cbf::CbfResult DecodeCbfFile(const uint8_t* bytes, size_t length, cbf::DibImage* out);

// The two stages whose library functions run the fast decoder's code, with
// the same contracts; the channel sums, block placement and row flip are
// the library's own single passes (UndoChannelDelta, PlaceBlocks, FlipRows).
cbf::LzssResult LzssDecode(const uint8_t* src, size_t srcSize, uint8_t* dst, size_t dstCapacity,
                           size_t* written);
cbf::RunsResult ExpandRuns(const uint8_t* runs, size_t runSize, uint8_t* dst, size_t dstCapacity,
                           size_t* written);

}  // namespace textbook
