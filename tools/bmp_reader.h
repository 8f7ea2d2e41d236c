// bmp_reader.h — reading the BMP files that image editors write, into the
// picture form that EncodeCbf takes.
//
// Accepted: a 14-byte file header ("BM"), an info header of 40, 108 or 124
// bytes (BITMAPINFOHEADER, V4, V5), one plane, 24 or 32 bits per pixel,
// uncompressed (BI_RGB; for 32 bits also BI_BITFIELDS with the usual
// blue-green-red byte order), rows bottom-up or top-down (negative height).
// The fourth byte of a 32-bit pixel (alpha or unused) is dropped; colour
// tables, colour spaces and profiles are ignored. Every other BMP is refused
// with the reason.
//
// Pure standard C++: every length is checked against the bytes given, so
// any input at all is safe to pass. Nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cbf.h"

namespace tools {

enum class BmpResult {
  Ok,
  NotBmp,              // does not start with "BM"
  Truncated,           // the headers or the pixel rows are cut off
  UnsupportedHeader,   // an info header other than 40, 108 or 124 bytes
  UnsupportedFormat,   // not one plane, or not 24/32 bits per pixel
  Compressed,          // RLE, JPEG, PNG, or bit fields in another layout
  BadSize,             // a negative width, or a height of -2^31
  TooLarge,            // bigger than a CBF picture can be
  OutOfMemory,
};

// A sentence fragment for messages, e.g. "not a BMP file".
const char* BmpResultText(BmpResult result);

// Reads the BMP file in `bytes`. On Ok `*out` holds the picture as a 24-bit
// bottom-up DIB (rows zero-filled to DibStride(width)); otherwise `*out` is
// left empty.
BmpResult ReadBmp(const uint8_t* bytes, size_t length, cbf::DibImage* out);

}  // namespace tools
