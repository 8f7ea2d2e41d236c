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
// The file is read as a stream, one chunk after the other, each chunk's
// checksum compared, so a damaged or cut-off file is refused with the
// reason rather than giving a wrong picture. The compressed pixels are
// inflated (by zlib) a row at a time straight into the picture: memory is
// the picture plus two rows, whatever the file holds. Inflation stops once
// the picture's rows (and their filter bytes) are all there; compressed
// data that would go on past them is ignored and reported, since the
// picture itself is whole. Nothing after the end chunk (IEND) is read.
// Every length is checked against the bytes given, so any input at all is
// safe to pass. Nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "cbf/cbf.h"

namespace tools {

enum class PngResult {
  Ok,
  NotPng,            // does not start with the PNG signature
  Truncated,         // a chunk or the end marker (IEND) is missing
  BadChecksum,       // a chunk's stored checksum does not match its bytes
  BadLength,         // a chunk's length is past the largest a chunk may have
  BadHeader,         // IHDR missing, misplaced or holding impossible values
  BadPixels,         // the compressed pixels cannot be decoded or are too few
  SplitPixels,       // IDAT chunks with another chunk between them
  BadPalette,        // a palette picture without PLTE, or an index past its entries
  PaletteTooLong,    // PLTE of more entries than the bit depth (or 256) allows
  PalettePartEntry,  // PLTE whose length is not a multiple of 3
  TooLarge,          // bigger than a CBF picture can be
  OutOfMemory,
};

// A sentence fragment for messages, e.g. "the PNG file is damaged (...)".
const char* PngResultText(PngResult result);

constexpr size_t kPngSignatureSize = 8;

// True when `bytes` begin with the PNG signature.
bool LooksLikePng(const uint8_t* bytes, size_t length);

// What a reader may want to tell the user about a picture it read.
struct PngNotes {
  bool transparent = false;  // some pixel was less than fully opaque
  bool pixelsGoOn = false;   // compressed pixel data went on past the picture; ignored
};

// Where the file's bytes come from: reads up to `count` bytes into `into`
// and answers how many; fewer only at the end of the file.
using PngSource = std::function<size_t(uint8_t* into, size_t count)>;

// Reads the PNG file that `source` gives; `fileSize` is the most it can
// hold, so that a few bytes that claim a huge picture are refused before
// its memory is taken. On Ok `*out` holds the
// picture as a 24-bit bottom-up DIB (rows zero-filled to DibStride(width));
// otherwise `*out` is left empty.
PngResult ReadPng(const PngSource& source, uint64_t fileSize, cbf::DibImage* out, PngNotes* notes);

// The same for a file in memory.
PngResult ReadPng(const uint8_t* bytes, size_t length, cbf::DibImage* out, PngNotes* notes);

}  // namespace tools
