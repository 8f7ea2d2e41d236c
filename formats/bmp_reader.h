// bmp_reader.h — reading the BMP files that image editors write, into the
// picture form that EncodeCbf takes.
//
// Accepted: a 14-byte file header ("BM"), an info header of 40, 108 or 124
// bytes (BITMAPINFOHEADER, V4, V5), one plane, and
//   1, 4 or 8 bits per pixel through a colour table, uncompressed, or run-
//     length coded (RLE8 for 8 bits, RLE4 for 4 bits; pixels the code skips
//     take the table's first colour);
//   16 bits: 5-5-5, or bit fields (5-6-5 and any other masks);
//   24 bits; 32 bits, plain or with bit fields;
// rows bottom-up or top-down (negative height; not for RLE). Channels of
// fewer than 8 bits have their bits repeated into the low ones (5-bit 31 is
// 255, 1 is 8), more than 8 are cut to their top 8. Alpha and unused bits are
// dropped; colour spaces and profiles are ignored. Every other BMP (OS/2
// headers, JPEG or PNG inside) is refused with the reason.
//
// Pure standard C++: every length is checked against the bytes given, so
// any input at all is safe to pass. Nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cbf/cbf.h"

namespace tools {

enum class BmpResult {
  Ok,
  NotBmp,             // does not start with "BM"
  Truncated,          // the headers or the pixel rows are cut off
  UnsupportedHeader,  // an info header other than 40, 108 or 124 bytes
  UnsupportedFormat,  // not one plane, or not 1/4/8/16/24/32 bits per pixel
  Compressed,         // JPEG, PNG, or a compression method not known here
  BadMasks,           // bit fields that are empty or not one run of bits
  BadPalette,         // a pixel's index past the colour table
  BadPixels,          // damaged run-length code, or a method that does not fit the bit count
  BadSize,            // a negative width, or a height of -2^31
  TooLarge,           // bigger than a CBF picture can be
  OutOfMemory,
};

// A sentence fragment for messages, e.g. "not a BMP file".
const char* BmpResultText(BmpResult result);

// The file header and a 40-byte info header: the most BmpFileBytes reads.
constexpr size_t kBmpHeadSize = 54;

// How many of the first bytes of a BMP file ReadBmp needs, as the headers
// in `head` (its first `length` bytes, kBmpHeadSize of them when the file
// has them) say: the offset of the pixels and their rows; for run-length
// code the most that a code for the picture's pixels takes. Never more than
// `fileSize`, the bytes the file holds, nor less than `length`, so that
// what follows the picture is never read and a file too short for its
// headers is read whole for ReadBmp to say so.
uint64_t BmpFileBytes(const uint8_t* head, size_t length, uint64_t fileSize);

// Reads the BMP file in `bytes`. On Ok `*out` holds the picture as a 24-bit
// bottom-up DIB (rows zero-filled to DibStride(width)); otherwise `*out` is
// left empty. `fileGoesOn`: `bytes` are the first bytes of a longer file;
// then Truncated means that the answer needs more of them.
BmpResult ReadBmp(const uint8_t* bytes, size_t length, cbf::DibImage* out, bool fileGoesOn = false);

}  // namespace tools
