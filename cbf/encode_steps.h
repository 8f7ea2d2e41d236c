// encode_steps.h — the halves of EncodeCbf, internal to cbf/: the payload
// of a picture and the LZSS stream of any bytes, for the encoder itself, its
// tests and the encoding benchmark, which weighs the LZSS writer alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cbf/cbf.h"
#include "cbf/cbf_encode.h"

namespace cbf {

// The first half of EncodeCbf: the bytes that the file's LZSS stream packs
// (what LzssDecode gives back when the file is decoded). Same results as
// EncodeCbf; on Ok `*payload` holds them, otherwise it is empty.
CbfResult EncodePayload(const DibImage& image, CbfVariant variant, EncodedBytes* payload);

// The LZSS stream for `srcSize` bytes; LzssDecode gives them back. The
// stream is as short as whole-window longest matches allow: the parse with
// the fewest bits, taken in pieces of 64 KiB. References may read window
// positions 0..4077 before anything is written there (they hold zeros), but
// never 4078..4095 before they are written. Returns false when memory runs
// out or the input is too long for 32-bit positions (4 GiB less 4 KiB);
// `*stream` is empty then.
bool LzssEncode(const uint8_t* src, size_t srcSize, EncodedBytes* stream);

// No LZSS stream that expands to `srcSize` bytes is shorter than this (and
// one of 18*k zeros is exactly this long).
uint64_t LzssMinimumSize(uint64_t srcSize);

}  // namespace cbf
