// pixel_fill.h — n copies of one pixel, as run records ask; internal to cbf/.
//
// The pattern is built in registers and stored from them: a pattern put
// together in memory by narrow stores and read back in wide pieces would
// stall every run on the store buffer. Where the compiler offers vector
// types, whole stretches go out in 16-byte stores, or 32-byte ones on x86
// processors that have them (the Avx2 code path, chosen at run time, so the
// programs still run on any x86). FillRun writes exactly 3n bytes, nothing after them;
// FillRunLoose may write up to kLooseOverrun bytes more, in whole stores,
// where a later run writes those bytes again anyway.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cbf/code_paths.h"
#include "cbf/format.h"
#include "endian/le.h"

#if defined(__GNUC__)
#define CBF_VECTOR_TYPES 1
#endif

namespace cbf {
namespace fill {

constexpr size_t kLooseOverrun = 96;

// Eight pixels are 24 bytes, three words; word k starts (8k mod 3) bytes
// into a pixel.
struct PixelWords {
  uint64_t w0, w1, w2;
};

inline PixelWords WordsOf(const uint8_t* pixel) {
  uint32_t record;
  std::memcpy(&record, pixel, 4);
  const uint64_t one = record & 0xFFFFFFu;
  const uint64_t two = one | one << 24;
  return {two | two << 48, two >> 16 | two << 32, two >> 8 | two << 40};
}

// `bytes` (a multiple of 3) of the pattern, starting at its first byte.
inline void FillWords(uint8_t* dst, size_t bytes, const PixelWords& p) {
  for (; bytes >= 24; bytes -= 24, dst += 24) {
    std::memcpy(dst, &p.w0, 8);
    std::memcpy(dst + 8, &p.w1, 8);
    std::memcpy(dst + 16, &p.w2, 8);
  }
  // Fewer than eight pixels left: the words in turn, the last in part.
  uint64_t word = p.w0;
  if (bytes >= 8) {
    std::memcpy(dst, &p.w0, 8);
    dst += 8;
    bytes -= 8;
    word = p.w1;
    if (bytes >= 8) {
      std::memcpy(dst, &p.w1, 8);
      dst += 8;
      bytes -= 8;
      word = p.w2;
    }
  }
  if (bytes >= 4) {
    const uint32_t low = static_cast<uint32_t>(word);
    std::memcpy(dst, &low, 4);
    dst += 4;
    bytes -= 4;
    word >>= 32;
  }
  if (bytes >= 2) {
    const uint16_t low = static_cast<uint16_t>(word);
    std::memcpy(dst, &low, 2);
    dst += 2;
    bytes -= 2;
    word >>= 16;
  }
  if (bytes != 0) *dst = static_cast<uint8_t>(word);
}

#if CBF_VECTOR_TYPES
typedef uint64_t Words2 __attribute__((vector_size(16)));
#endif

// `n` copies of the pixel at `pixel`, a whole run record (four bytes are read).
inline void FillPixels(uint8_t* dst, const uint8_t* pixel, size_t n) {
  size_t bytes = n * kPixelSize;
  const PixelWords p = WordsOf(pixel);
#if CBF_VECTOR_TYPES
  const Words2 a = {p.w0, p.w1}, b = {p.w2, p.w0}, c = {p.w1, p.w2};
  for (; bytes >= 48; bytes -= 48, dst += 48) {
    std::memcpy(dst, &a, 16);
    std::memcpy(dst + 16, &b, 16);
    std::memcpy(dst + 32, &c, 16);
  }
#endif
  FillWords(dst, bytes, p);
}

// `n` >= 1 copies, in whole 48-byte pieces where vector types exist.
inline void FillPixelsLoose(uint8_t* dst, const uint8_t* pixel, size_t n) {
#if CBF_VECTOR_TYPES
  const PixelWords p = WordsOf(pixel);
  const Words2 a = {p.w0, p.w1}, b = {p.w2, p.w0}, c = {p.w1, p.w2};
  const uint8_t* const end = dst + n * kPixelSize;
  do {
    std::memcpy(dst, &a, 16);
    std::memcpy(dst + 16, &b, 16);
    std::memcpy(dst + 32, &c, 16);
    dst += 48;
  } while (dst < end);
  return;
#endif
  FillPixels(dst, pixel, n);
}

#if CBF_AVX2
typedef uint64_t Words4 __attribute__((vector_size(32)));

#define CBF_WIDE_PATTERN(pixel)        \
  const PixelWords p = WordsOf(pixel); \
  const Words4 a = {p.w0, p.w1, p.w2, p.w0}, b = {p.w1, p.w2, p.w0, p.w1}, c = {p.w2, p.w0, p.w1, p.w2}

// FillPixels in 32-byte stores; only on the Avx2 path and after.
CBF_AVX2_TARGET __attribute__((noinline)) inline void FillPixelsWide(uint8_t* dst, const uint8_t* pixel, size_t n) {
  size_t bytes = n * kPixelSize;
  CBF_WIDE_PATTERN(pixel);
  for (; bytes >= 96; bytes -= 96, dst += 96) {
    std::memcpy(dst, &a, 32);
    std::memcpy(dst + 32, &b, 32);
    std::memcpy(dst + 64, &c, 32);
  }
  FillWords(dst, bytes, p);
}

// FillPixelsLoose in whole 96-byte pieces of 32-byte stores.
CBF_AVX2_TARGET __attribute__((noinline)) inline void FillPixelsWideLoose(uint8_t* dst, const uint8_t* pixel,
                                                                          size_t n) {
  CBF_WIDE_PATTERN(pixel);
  const uint8_t* const end = dst + n * kPixelSize;
  do {
    std::memcpy(dst, &a, 32);
    std::memcpy(dst + 32, &b, 32);
    std::memcpy(dst + 64, &c, 32);
    dst += 96;
  } while (dst < end);
}
#undef CBF_WIDE_PATTERN

inline bool HasWideStores() { return ActiveCodePath() >= CodePath::Avx2; }
#endif

// Pixels: below this a call to the wide stores costs more than it saves.
constexpr size_t kWideRun = 64;

// FillPixels, with the widest stores the processor has for long runs.
inline void FillRun(uint8_t* dst, const uint8_t* pixel, size_t n) {
#if CBF_AVX2
  if (n >= kWideRun && HasWideStores()) return FillPixelsWide(dst, pixel, n);
#endif
  FillPixels(dst, pixel, n);
}

// FillPixelsLoose, likewise.
inline void FillRunLoose(uint8_t* dst, const uint8_t* pixel, size_t n) {
#if CBF_AVX2
  if (n >= kWideRun && HasWideStores()) return FillPixelsWideLoose(dst, pixel, n);
#endif
  FillPixelsLoose(dst, pixel, n);
}

}  // namespace fill
}  // namespace cbf
