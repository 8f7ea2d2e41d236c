// cbf_encode.h — writing CBF pictures: the inverse of DecodeCbf.
//
// EncodeCbf takes a picture as DecodeCbf produces it (a DibImage: bottom-up
// rows of blue-green-red pixels, each row zero-filled to a multiple of 4)
// and returns the bytes of a whole CBF file whose DecodeCbf gives back the
// same pixels.
//   CBF1  gathers 8x8 blocks in zig-zag order, stores every channel as a
//         difference from the previous pixel of the stream, then LZSS;
//         width and height must be multiples of 8.
//   CBF3  writes run records of up to 255 equal pixels, running on across
//         row ends, then LZSS.
//
// Ownership: the returned bytes belong to the caller. Nothing throws:
// memory that cannot be had is the result OutOfMemory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "cbf/cbf.h"

namespace cbf {

// Bytes the encoder made: a file (inside the library also a payload or an
// LZSS stream). `bytes` holds `size` bytes (null when size is 0) and frees
// them when destroyed. A std::vector could only report running out of
// memory by throwing.
struct EncodedBytes {
  std::unique_ptr<uint8_t[]> bytes;
  size_t size = 0;
};

struct EncodeOptions {
  uint32_t aux1 = 0;
  uint32_t aux2 = 0;
};

// Ok, NotBlockAligned (CBF1 with a size that is not a multiple of 8),
// SizeOverflow (a size the decoder would refuse, a stream too long for the
// 32-bit header fields, or `bits` shorter than the rows need), or
// OutOfMemory. On Ok `*file` holds the CBF file, otherwise it is empty.
CbfResult EncodeCbf(const DibImage& image, CbfVariant variant, const EncodeOptions& options, EncodedBytes* file);

// Whichever variant gives the smaller file: CBF3 when both are the same
// size, or when width or height is not a multiple of 8. CBF1 is not tried
// when the CBF3 file cannot be larger than any CBF1 stream; otherwise the
// two are encoded one after the other. Results as EncodeCbf.
//
// A caller that wants the two encoded side by side runs the same steps
// itself: WorthTryingCbf1, then EncodeCbf for each variant (they share
// nothing but the picture, which neither writes), then KeepSmallerCbf.
CbfResult EncodeSmallerCbf(const DibImage& image, const EncodeOptions& options, EncodedBytes* file);

// Whether a CBF1 file of `image` may be smaller than its CBF3 file: false
// when width or height is not a multiple of 8, or when even all-literal
// LZSS of the run records beats the shortest CBF1 stream. Ok, or
// SizeOverflow as EncodeCbf gives it; the runs are counted, nothing is
// allocated. `*worth` is false unless Ok.
CbfResult WorthTryingCbf1(const DibImage& image, bool* worth);

// Of the results of EncodeCbf for both variants of one picture, leaves the
// smaller file in `*cbf3` (CBF3 when they are the same size) and returns
// the result for it: cbf3Result when that is not Ok; Ok when CBF1 only ran
// out of memory; otherwise cbf1Result.
CbfResult KeepSmallerCbf(CbfResult cbf3Result, EncodedBytes* cbf3, CbfResult cbf1Result, EncodedBytes* cbf1);

}  // namespace cbf
