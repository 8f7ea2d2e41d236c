// png_writer.h — a decoded picture as a PNG file: 24-bit RGB, no alpha,
// not interlaced, the same pixels as the BMP file cbf2bmp writes.
//
// The filter of every row is chosen for that row (the one whose bytes sum
// smallest), so that flat pictures shrink to little; the zlib level trades
// speed for size. Pure standard C++ over stb_image_write and zlib, the same
// bytes on every platform. Safe to call from several threads at a time.
// Nothing throws.
#pragma once

#include <cstdint>
#include <vector>

#include "cbf/cbf.h"

namespace tools {

// zlib levels: 0 stores, 9 compresses most.
constexpr int kMinPngLevel = 0;
constexpr int kMaxPngLevel = 9;
// Measured on the benchmark pictures (README, "PNG output"): the fastest
// level whose files are within a few percent of the smallest.
constexpr int kDefaultPngLevel = 2;

enum class PngWriteResult {
  Ok,
  NoPixels,     // a width or height of 0, which PNG has no form for
  TooLarge,     // the filtered rows would exceed 2^31 - 1 bytes
  OutOfMemory,
};

// A sentence fragment for messages, e.g. "the picture is too large for a PNG file".
const char* PngWriteResultText(PngWriteResult result);

// Encodes the bottom-up 24-bit DIB `bits` (rows of DibStride(width) bytes,
// blue-green-red) that `info` describes. On Ok `*png` holds the whole file;
// otherwise it is left empty.
PngWriteResult EncodePng(const cbf::BitmapInfoHeader& info, const uint8_t* bits, int level, std::vector<uint8_t>* png);

}  // namespace tools
