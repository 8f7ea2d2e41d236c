// format.h — the constants of the CBF format, internal to cbf/ and shared
// by the decoder, the encoder, the reference decoder and the tests, which
// must all agree on them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cbf/cbf.h"

namespace cbf {

// --- Header -----------------------------------------------------------------

constexpr uint32_t kMagicCbf1 = 0x31464243;  // "CBF1" read little-endian
constexpr uint32_t kMagicCbf3 = 0x33464243;  // "CBF3"
constexpr size_t kCbf1HeaderSize = 24;       // magic, width, height, aux1, aux2, packedSize
constexpr size_t kCbf3HeaderSize = 28;       // and runSize
static_assert(kProbeSize == kCbf3HeaderSize, "a probe reads the longest header");

// --- LZSS stream --------------------------------------------------------------

constexpr unsigned kWindowSize = 4096;
constexpr unsigned kWindowMask = kWindowSize - 1;
constexpr unsigned kMinMatch = 3;
constexpr unsigned kMaxMatch = 18;  // (hi & 15) + kMinMatch
// The ring position of the first output byte; positions before it hold zeros.
constexpr unsigned kWindowStart = kWindowSize - kMaxMatch;
constexpr unsigned kItemsPerFlagByte = 8;
// A flag byte and eight 2-byte references of kMaxMatch bytes each: 17 input
// bytes give at most 144 output bytes, so no stream yields as much as nine
// times its own length.
constexpr uint64_t kMaxLzssExpansion = 9;

// --- Pixels ----------------------------------------------------------------

constexpr size_t kPixelSize = 3;  // blue, green, red
// CBF3: run records (b0, b1, b2, count).
constexpr size_t kRunRecordSize = 4;
constexpr unsigned kMaxRunCount = 255;
// CBF1: blocks of 8x8 pixels.
constexpr uint32_t kBlockSide = 8;
constexpr size_t kBlockPixels = kBlockSide * kBlockSide;
constexpr size_t kBlockBytes = kBlockPixels * kPixelSize;  // of the stream, in zig-zag order

}  // namespace cbf
