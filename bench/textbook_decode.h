// textbook_decode.h — the decoding pipeline exactly as the format's
// description runs it, kept as the baseline that the library's decoder is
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

namespace textbook {

cbf::CbfResult DecodeCbf(const cbf::CbfHeader& header, const uint8_t* stream, size_t streamLength,
                         cbf::DibImage* out);
// A whole CBF file in memory: header, then DecodeCbf.
cbf::CbfResult DecodeCbfFile(const uint8_t* bytes, size_t length, cbf::DibImage* out);

// The stages, with the same contracts as the library's functions of the
// same names.
cbf::LzssResult LzssDecode(const uint8_t* src, size_t srcSize, uint8_t* dst, size_t dstCapacity,
                           size_t* written);
cbf::RunsResult ExpandRuns(const uint8_t* runs, size_t runSize, uint8_t* dst, size_t dstCapacity,
                           size_t* written);
void UndoChannelDelta(uint8_t* buffer, size_t n);
void PlaceBlocks(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);
void FlipRows(const uint8_t* topDown, uint8_t* bits, uint32_t width, uint32_t height);

}  // namespace textbook
