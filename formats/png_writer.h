// png_writer.h — a decoded picture as a PNG file: no alpha, not interlaced,
// the same pixels as the BMP file cbf2bmp writes, in the smallest colour
// type that holds them exactly (grey, a palette, or RGB; png_colours.h) or
// in 24-bit RGB when asked.
//
// How a file is made (docs/png.md has the measurements behind each step):
// - Every row gets the filter whose bytes, taken as signed, sum smallest
//   among the filters the way of compressing allows; level 0 stores the
//   rows unfiltered.
// - zlib compresses the filtered rows at the level asked for, in one of
//   four ways: runs only (Z_RLE: fast, and smallest on photographs), runs
//   over rows filtered without Average (smooth renders), its ordinary
//   search, or its search without the shortest matches over rows filtered
//   without Average (flat art and renders; from level 4, where zlib looks
//   for longer matches before it takes one). Each way is tried on
//   a sample of the rows (four bands, an eighth of the picture; every row
//   of a small picture) and the picture is compressed the way that made the
//   sample smallest. A palette picture is also tried unfiltered with zlib's
//   search, from level 6 on among these ways, below it with the flat-art way
//   at level 6 that a picture that looks drawn is also tried.
// - The picture is compressed in parts of 1 MiB of filtered rows, each
//   given the 32 KiB of rows before it as zlib's dictionary, so that threads
//   can share a large picture; the parts are the same for any number of
//   threads, and so is the file.
// - The stream goes into IDAT chunks of 1 MiB.
// The same input and level give the same bytes on every platform: the
// choices are made in integers, and zlib is the same version everywhere.
// Safe to call from several threads at a time. Nothing throws.
#pragma once

#include <cstdint>
#include <vector>

#include "cbf/cbf.h"
#include "formats/png_colours.h"

namespace tools {

// 0 stores, 9 compresses most.
constexpr int kMinPngLevel = 0;
constexpr int kMaxPngLevel = 9;
// Measured on the benchmark pictures (docs/performance.md, "PNG files"):
// the fastest level whose files are no larger than Pillow's at its default
// level 6, on photographs and on other pictures alike.
constexpr int kDefaultPngLevel = 3;

enum class PngWriteResult {
  Ok,
  NoPixels,  // a width or height of 0, which PNG has no form for
  OutOfMemory,
};

enum class PngColourChoice {
  Smallest,  // grey or a palette when the pixels allow it, else RGB
  Rgb,       // always 24-bit RGB, for tools that expect it
};

// A sentence fragment for messages, e.g. "not enough memory to write the PNG file".
const char* PngWriteResultText(PngWriteResult result);

// Encodes the bottom-up 24-bit DIB `bits` (rows of DibStride(width) bytes,
// blue-green-red) that `info` describes, at `level` (kMinPngLevel to
// kMaxPngLevel), on up to `threads` threads (0 counts as 1), in the colour
// type `choice` gives. On Ok `*png` holds the whole file; otherwise it is
// left empty. Memory beyond the file: the compressed stream (twice while
// the ways are compared) and a few rows.
PngWriteResult EncodePng(const cbf::BitmapInfoHeader& info, const uint8_t* bits, int level, unsigned threads,
                         std::vector<uint8_t>* png, PngColourChoice choice = PngColourChoice::Smallest);

}  // namespace tools
