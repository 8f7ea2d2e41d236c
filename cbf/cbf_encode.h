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
// Ownership: the returned bytes belong to the caller. Nothing throws.
#pragma once

#include <cstdint>
#include <vector>

#include "cbf.h"

namespace cbf {

struct EncodeOptions {
  uint32_t aux1 = 0;
  uint32_t aux2 = 0;
};

// Ok, NotBlockAligned (CBF1 with a size that is not a multiple of 8),
// SizeOverflow, or OutOfMemory. On Ok `*file` holds the CBF file.
CbfResult EncodeCbf(const DibImage& image, CbfVariant variant, const EncodeOptions& options,
                    std::vector<uint8_t>* file);

// The LZSS stream for `srcSize` bytes; LzssDecode gives them back.
// Throws nothing; returns false when memory runs out.
bool LzssEncode(const uint8_t* src, size_t srcSize, std::vector<uint8_t>* stream);

}  // namespace cbf
