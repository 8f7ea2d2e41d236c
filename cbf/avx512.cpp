// The decoder's AVX-512 code (see avx512.h).
#include "cbf/avx512.h"

#if CBF_AVX512
// GCC 12's AVX-512 intrinsics start some results from a register they
// leave undefined on purpose, and warn about it where they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#pragma GCC diagnostic pop

#include <algorithm>
#include <array>
#include <cstring>

#include "cbf/format.h"
#include "cbf/zigzag.h"

namespace cbf {

namespace {

// Pixels a register holds once each takes four bytes.
constexpr size_t kLanePixels = 16;

// Spreads 16 pixels of 3 bytes (48 bytes) over 16 four-byte lanes; the
// fourth byte of each lane is masked to zero, so that it stays zero
// through the sums.
constexpr std::array<uint8_t, 64> SpreadIndex() {
  std::array<uint8_t, 64> index{};
  for (size_t lane = 0; lane < kLanePixels; ++lane)
    for (size_t c = 0; c < 4; ++c) index[4 * lane + c] = static_cast<uint8_t>(3 * lane + (c < 3 ? c : 0));
  return index;
}
constexpr uint64_t kPixelBytes = 0x7777777777777777u;  // bytes 0-2 of every lane

// The 64 summed pixels are 256 bytes in four registers, pixel k at byte
// 4k. Each output register holds two rows of the block, rows 2r and 2r+1 at
// bytes 0-23 and 32-55; its bytes are picked from the pair of registers
// with the first 128 bytes or from the pair with the last (`kFromHigh`),
// at `index` within the pair.
struct RowPick {
  std::array<uint8_t, 64> index{};
  uint64_t fromHigh = 0;
};
constexpr std::array<RowPick, 4> RowPicks() {
  constexpr std::array<uint8_t, 64> zigZagIndex = ZigZagIndexOfPoint();
  std::array<RowPick, 4> picks{};
  for (size_t r = 0; r < 4; ++r) {
    for (size_t half = 0; half < 2; ++half) {
      const size_t y = 2 * r + half;
      for (size_t at = 0; at < 24; ++at) {
        const size_t k = zigZagIndex[y * kBlockSide + at / kPixelSize];
        const size_t byte = 4 * k + at % kPixelSize;
        picks[r].index[32 * half + at] = static_cast<uint8_t>(byte % 128);
        if (byte >= 128) picks[r].fromHigh |= uint64_t{1} << (32 * half + at);
      }
    }
  }
  return picks;
}

constexpr std::array<uint8_t, 64> kSpreadIndex = SpreadIndex();
constexpr std::array<RowPick, 4> kRowPicks = RowPicks();

// Every lane the sum of itself and the lanes before it, byte by byte.
CBF_AVX512_TARGET inline __m512i LaneSums(__m512i v) {
  const __m512i zero = _mm512_setzero_si512();
  v = _mm512_add_epi8(v, _mm512_alignr_epi32(v, zero, 15));
  v = _mm512_add_epi8(v, _mm512_alignr_epi32(v, zero, 14));
  v = _mm512_add_epi8(v, _mm512_alignr_epi32(v, zero, 12));
  return _mm512_add_epi8(v, _mm512_alignr_epi32(v, zero, 8));
}

}  // namespace

CBF_AVX512_TARGET void PutBlocksAvx512(const uint8_t* stored, size_t blocks, uint8_t* topLeft, ptrdiff_t rowStep,
                                       uint8_t* sum) {
  const __m512i spread = _mm512_loadu_si512(kSpreadIndex.data());
  const __m512i last = _mm512_set1_epi32(kLanePixels - 1);
  __m512i rowIndex[4];
  for (size_t r = 0; r < 4; ++r) rowIndex[r] = _mm512_loadu_si512(kRowPicks[r].index.data());
  uint32_t start;
  std::memcpy(&start, sum, 4);
  __m512i carry = _mm512_set1_epi32(static_cast<int>(start & 0xFFFFFFu));
  for (; blocks != 0; --blocks, stored += kBlockBytes, topLeft += kBlockSide * kPixelSize) {
    __m512i pixels[4];
    for (size_t i = 0; i < 4; ++i) {
      // 48 bytes; the masked load reads nothing past the block.
      const __m512i bytes = _mm512_maskz_loadu_epi8(0xFFFFFFFFFFFFu, stored + 48 * i);
      const __m512i lanes = _mm512_maskz_permutexvar_epi8(kPixelBytes, spread, bytes);
      pixels[i] = _mm512_add_epi8(LaneSums(lanes), carry);
      carry = _mm512_permutexvar_epi32(last, pixels[i]);
    }
    uint8_t* row = topLeft;
    for (size_t r = 0; r < 4; ++r, row += 2 * rowStep) {
      const __m512i low = _mm512_permutex2var_epi8(pixels[0], rowIndex[r], pixels[1]);
      const __m512i high = _mm512_permutex2var_epi8(pixels[2], rowIndex[r], pixels[3]);
      const __m512i two = _mm512_mask_blend_epi8(kRowPicks[r].fromHigh, low, high);
      _mm256_mask_storeu_epi8(row, 0xFFFFFFu, _mm512_castsi512_si256(two));
      _mm256_mask_storeu_epi8(row + rowStep, 0xFFFFFFu, _mm512_extracti64x4_epi64(two, 1));
    }
  }
  const uint32_t end = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm512_castsi512_si128(carry)));
  std::memcpy(sum, &end, 4);
}

namespace {

constexpr size_t kLiteralGroupBytes = 1 + kItemsPerFlagByte;  // a flag byte 0xFF and eight literals
constexpr size_t kLiteralGroupsAtOnce = 7;                    // 63 bytes of input, 56 of output

// The literals of seven such groups, their flag bytes left out.
constexpr std::array<uint8_t, 64> LiteralIndex() {
  std::array<uint8_t, 64> index{};
  for (size_t at = 0; at < 64; ++at)
    index[at] = static_cast<uint8_t>(at / kItemsPerFlagByte * kLiteralGroupBytes + 1 + at % kItemsPerFlagByte);
  return index;
}
constexpr std::array<uint8_t, 64> kLiteralIndex = LiteralIndex();

constexpr uint64_t FlagBytes() {
  uint64_t mask = 0;
  for (size_t g = 0; g < kLiteralGroupsAtOnce; ++g) mask |= uint64_t{1} << (g * kLiteralGroupBytes);
  return mask;
}
constexpr uint64_t kFlagBytes = FlagBytes();

}  // namespace

CBF_AVX512_TARGET size_t LiteralGroupsAvx512(const uint8_t** group, uint8_t** out, size_t groups) {
  const __m512i index = _mm512_loadu_si512(kLiteralIndex.data());
  const __m512i allSet = _mm512_set1_epi8(-1);
  const uint8_t* in = *group;
  uint8_t* to = *out;
  size_t taken = 0;
  while (groups - taken >= kLiteralGroupsMinimum) {
    const __m512i bytes = _mm512_loadu_si512(in);
    // The groups of eight literals in a row from here, up to seven: what
    // the bytes after them hold is stored as well, and written over later.
    const uint64_t otherFlags = kFlagBytes & ~_mm512_mask_cmpeq_epi8_mask(kFlagBytes, bytes, allSet);
    const size_t inRow =
        otherFlags == 0 ? kLiteralGroupsAtOnce : static_cast<size_t>(__builtin_ctzll(otherFlags)) / kLiteralGroupBytes;
    const size_t n = std::min(inRow, groups - taken);
    _mm512_storeu_si512(to, _mm512_permutexvar_epi8(index, bytes));
    in += n * kLiteralGroupBytes;
    to += n * kItemsPerFlagByte;
    taken += n;
    if (n != kLiteralGroupsAtOnce) break;
  }
  *group = in;
  *out = to;
  return taken;
}

}  // namespace cbf
#endif
