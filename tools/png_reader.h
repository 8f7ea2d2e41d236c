// png_reader.h — reading PNG files into the picture form that EncodeCbf
// takes.
//
// Every standard PNG is read: grey, grey and alpha, RGB, RGBA and palette
// pictures, 1 to 16 bits per sample, interlaced or not. 16-bit samples are
// rounded to the nearest 8-bit value; grey becomes equal red, green and
// blue; alpha (an alpha channel, a palette's transparency or a transparent
// colour) is dropped, the colours staying as stored, and reported. Colour
// spaces, gamma and profiles are ignored: the stored values are the pixels.
//
// Before any pixel is decoded the file's chunks are walked and each one's
// checksum compared, so a damaged or cut-off file is refused with the reason
// rather than giving a wrong picture. Pure standard C++ over stb_image and
// zlib: every length is checked against the bytes given, so any input at
// all is safe to pass. Nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cbf/cbf.h"

namespace tools {

enum class PngResult {
  Ok,
  NotPng,          // does not start with the PNG signature
  Truncated,       // a chunk or the end marker (IEND) is missing
  BadChecksum,     // a chunk's stored checksum does not match its bytes
  BadHeader,       // IHDR missing, misplaced or holding impossible values
  BadPixels,       // the compressed pixels cannot be decoded or are too few
  BadPalette,      // a palette picture without PLTE, or an index past its entries
  TooLarge,        // bigger than a CBF picture can be, or than 1 GiB of RGBA
  OutOfMemory,
};

// A sentence fragment for messages, e.g. "the PNG file is damaged (...)".
const char* PngResultText(PngResult result);

// True when `bytes` begin with the PNG signature.
bool LooksLikePng(const uint8_t* bytes, size_t length);

// Reads the PNG file in `bytes`. On Ok `*out` holds the picture as a 24-bit
// bottom-up DIB (rows zero-filled to DibStride(width)) and `*transparent`
// tells whether any pixel was less than fully opaque; otherwise `*out` is
// left empty.
PngResult ReadPng(const uint8_t* bytes, size_t length, cbf::DibImage* out, bool* transparent);

}  // namespace tools
