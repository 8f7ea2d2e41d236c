// The pixel stages after LZSS: run expansion (CBF3), and channel sums with
// 8x8 zig-zag block placement (CBF1), each straight into their rows.
#include <algorithm>
#include <cstring>
#include <utility>

#include "cbf/avx512.h"
#include "cbf/code_paths.h"
#include "cbf/format.h"
#include "cbf/pixel_fill.h"
#include "cbf/pixel_writers.h"
#include "cbf/stages.h"
#include "cbf/zigzag.h"
#include "endian/le.h"

#if CBF_SSE2
#include <emmintrin.h>
#endif
#if CBF_AVX2
#include <immintrin.h>
#endif

namespace cbf {

const std::array<ZigZagPoint, 64> ZigZagOrder = MakeZigZagOrder();

RunWriter::RunWriter(uint8_t* firstRow, ptrdiff_t rowStep, size_t rowPixels, size_t rows)
    : row_(firstRow),
      rowStep_(rowStep),
      rowPixels_(rowPixels),
      rows_(rows),
      rowsLeft_(rows),
      pixelsLeft_(rowPixels * rows) {}

namespace {

constexpr size_t kShortRun = 4;

// Up to kShortRun pixels, with room for kShortRun and one byte more.
inline void PutShortRun(uint8_t* dst, const uint8_t* pixel, size_t count) {
  // Eight bytes hold two pixels and two bytes of a third: fewer stores.
  uint32_t record;
  std::memcpy(&record, pixel, 4);
  const uint64_t one = record & 0xFFFFFFu;
  const uint64_t pattern = one | one << 24 | one << 48;
  std::memcpy(dst, &pattern, 8);
  if (count > 2) std::memcpy(dst + 2 * kPixelSize, &pattern, 8);
}

// Whether the four records at `records` are single pixels; if so, their 12
// bytes of pixels in `*low` (bytes 0-7) and `*high` (bytes 6-13, the last
// two spare).
inline bool FourSinglePixels(const uint8_t* records, uint64_t* low, uint64_t* high) {
  uint64_t first, second;
  std::memcpy(&first, records, 8);
  std::memcpy(&second, records + 8, 8);
  constexpr uint64_t kCounts = 0xFF000000FF000000u, kOnes = 0x0100000001000000u;
  if ((((first & kCounts) ^ kOnes) | ((second & kCounts) ^ kOnes)) != 0) return false;
  *low = (first & 0xFFFFFFu) | (first >> 8 & 0xFFFFFF000000u) | second << 48;
  *high = (second & 0xFFFFFFu) | (second >> 8 & 0xFFFFFF000000u);
  return true;
}

#if CBF_AVX2
// Single-pixel records eight at a time, on the Avx2 path and after: each
// four give their 12 bytes by one shuffle and one 16-byte store, whose last
// 4 bytes the next store or later pixels of the row write again. Takes up
// to `steps` steps while the records are single pixels and returns how many
// it took; writes up to 24 * steps + 4 bytes.
CBF_AVX2_TARGET size_t EightSinglePixels(const uint8_t* records, size_t steps, uint8_t* dst) {
  const __m128i countBytes = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  const __m128i countsOfOne = _mm_set1_epi32(0x01000000);
  const __m128i pixelBytes = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  size_t taken = 0;
  for (; taken < steps; ++taken, records += 8 * kRunRecordSize, dst += 8 * kPixelSize) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(records));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(records + 16));
    const __m128i notOne = _mm_or_si128(_mm_xor_si128(_mm_and_si128(first, countBytes), countsOfOne),
                                        _mm_xor_si128(_mm_and_si128(second, countBytes), countsOfOne));
    if (!_mm_testz_si128(notOne, notOne)) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_shuffle_epi8(first, pixelBytes));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * kPixelSize), _mm_shuffle_epi8(second, pixelBytes));
  }
  return taken;
}
#endif

}  // namespace

// A run that reaches the end of its row, or goes on past it.
void RunWriter::Append(const uint8_t* record, size_t count) {
  for (;;) {
    const size_t room = rowPixels_ - x_;
    const size_t n = count < room ? count : room;
    uint8_t* const dst = row_ + x_ * kPixelSize;
    // Pixels of this row after the run are written later, so the run may
    // spill over them.
    if ((room - n) * kPixelSize >= fill::kLooseOverrun) {
      fill::FillRunLoose(dst, record, n);
    } else {
      fill::FillRun(dst, record, n);
    }
    x_ += n;
    count -= n;
    if (x_ == rowPixels_) {
      x_ = 0;
      if (--rowsLeft_ != 0) row_ += rowStep_;
    }
    if (count == 0) return;
  }
}

const uint8_t* RunWriter::Take(const uint8_t* begin, const uint8_t* end) {
  const size_t records = static_cast<size_t>(end - begin) / kRunRecordSize;
  const uint8_t* const stop = begin + records * kRunRecordSize;
  while (begin != stop && !overflowed_) begin = TakeInRow(begin, stop);
  return stop;
}

const uint8_t* RunWriter::TakeInRow(const uint8_t* begin, const uint8_t* stop) {
  // Held in locals: the byte stores could otherwise alias the members.
  uint8_t* const row = row_;
  size_t x = x_;
  const size_t rows = rowsLeft_;
  const size_t rowEnd = rows != 0 ? rowPixels_ : 0;
  while (begin != stop) {
    // Single pixels four at a time, as the records of a noisy picture
    // mostly are. Once four have come, the bounds for as many more as
    // may follow are counted once.
    constexpr size_t kFour = 4 * kRunRecordSize;
    uint64_t low, high;
    if (stop - begin >= static_cast<ptrdiff_t>(kFour) && rowEnd - x > 4 && FourSinglePixels(begin, &low, &high)) {
#if CBF_AVX2
      // Tried once four single pixels have come, so that mixed runs do not
      // pay for the call. Room for the last step's 4 spare bytes: two
      // more pixels.
      const size_t eights = std::min(static_cast<size_t>(stop - begin) / (2 * kFour), (rowEnd - x - 2) / 8);
      if (eights != 0 && fill::HasWideStores()) {
        if (const size_t taken = EightSinglePixels(begin, eights, row + x * kPixelSize)) {
          begin += taken * 2 * kFour;
          x += taken * 8;
          continue;
        }
      }
#endif
      size_t more = std::min(static_cast<size_t>(stop - begin) / kFour, (rowEnd - x - 1) / 4) - 1;
      uint8_t* dst = row + x * kPixelSize;
      const uint8_t* const start = begin;
      for (;;) {
        std::memcpy(dst, &low, 8);
        std::memcpy(dst + 2 * kPixelSize, &high, 8);
        dst += 4 * kPixelSize;
        begin += kFour;
        if (more-- == 0 || !FourSinglePixels(begin, &low, &high)) break;
      }
      x += static_cast<size_t>(begin - start) / kRunRecordSize;
      continue;
    }
    const uint8_t* const record = begin;
    size_t count = record[3];
    begin += kRunRecordSize;
    // The common case needs no check for overflow: the row itself still has
    // more pixels than the run.
    if (count <= kShortRun && rowEnd - x > kShortRun) {
      PutShortRun(row + x * kPixelSize, record, count);
      x += count;
      continue;
    }
    pixelsLeft_ -= x - x_;
    x_ = x;
    if (count == 0) continue;
    if (count > pixelsLeft_) {
      overflowed_ = true;
      return begin;
    }
    // Records of the same colour after it (a flat area wider than 255
    // pixels) make one longer run, as far as the picture has room for them.
    while (begin != stop && std::memcmp(begin, record, kPixelSize) == 0 && begin[3] <= pixelsLeft_ - count) {
      count += begin[3];
      begin += kRunRecordSize;
    }
    pixelsLeft_ -= count;
    Append(record, count);
    if (rowsLeft_ != rows) return begin;  // the run finished the row
    x = x_;
  }
  pixelsLeft_ -= x - x_;
  x_ = x;
  return begin;
}

RunsResult ExpandRuns(const uint8_t* runs, size_t runSize, uint8_t* dst, size_t dstCapacity, size_t* written) {
  // The output is one long row: records run on across the picture's rows.
  const size_t pixels = dstCapacity / kPixelSize;
  RunWriter writer(dst, 0, pixels, 1);
  writer.Take(runs, runs + runSize);
  *written = (pixels - writer.pixelsLeft()) * kPixelSize;
  if (writer.overflowed()) return RunsResult::TooManyPixels;
  return runSize % kRunRecordSize == 0 ? RunsResult::Ok : RunsResult::PartialRecord;
}

BlockWriter::BlockWriter(uint8_t* firstRow, ptrdiff_t rowStep, size_t rowPixels, size_t rows)
    : band_(firstRow),
      rowStep_(rowStep),
      rowPixels_(rowPixels),
      blocks_(rowPixels / kBlockSide * (rows / kBlockSide)),
      blocksLeft_(blocks_) {}

size_t BlockWriter::rowsDone() const {
  const size_t blocksPerBand = rowPixels_ / kBlockSide;
  return blocksPerBand == 0 ? 0 : (blocks_ - blocksLeft_) / blocksPerBand * kBlockSide;
}

namespace {

// From MakeZigZagOrder, not ZigZagOrder: a const object that is not
// constexpr may not be read in a constant expression (clang refuses it).
constexpr std::array<uint8_t, 64> ZigZagColumnBytes() {
  constexpr std::array<ZigZagPoint, 64> order = MakeZigZagOrder();
  std::array<uint8_t, 64> bytes{};
  for (size_t k = 0; k < 64; ++k) bytes[k] = static_cast<uint8_t>(order[k].x * kPixelSize);
  return bytes;
}
constexpr std::array<uint8_t, 64> ZigZagRows() {
  constexpr std::array<ZigZagPoint, 64> order = MakeZigZagOrder();
  std::array<uint8_t, 64> rows{};
  for (size_t k = 0; k < 64; ++k) rows[k] = static_cast<uint8_t>(order[k].y);
  return rows;
}
constexpr std::array<uint8_t, 64> kZigZagColumnBytes = ZigZagColumnBytes();
constexpr std::array<uint8_t, 64> kZigZagRows = ZigZagRows();

// A block is put as its 64 pixels from `stored`, each channel summed on
// from `sum`. The forms unroll the block, so that every pixel's place is a
// row pointer plus a constant; they take the rows by value, as byte stores
// through a reference could change them for all the compiler knows.
struct BlockRows {
  uint8_t* row[8];
  BlockRows(uint8_t* topLeft, ptrdiff_t rowStep) {
    for (size_t y = 0; y < 8; ++y) row[y] = topLeft + static_cast<ptrdiff_t>(y) * rowStep;
  }
  uint8_t* PixelAt(size_t k) const { return row[kZigZagRows[k]] + kZigZagColumnBytes[k]; }
};

// The portable form: three byte sums, each pixel stored exactly.
inline void PutBlockPortable(const uint8_t* stored, const BlockRows rows, uint8_t* sum) {
  uint8_t s0 = sum[0], s1 = sum[1], s2 = sum[2];
#if defined(__GNUC__)
#pragma GCC unroll 64
#endif
  for (size_t k = 0; k < 64; ++k) {
    uint8_t* const pixel = rows.PixelAt(k);
    s0 = static_cast<uint8_t>(s0 + stored[k * kPixelSize]);
    s1 = static_cast<uint8_t>(s1 + stored[k * kPixelSize + 1]);
    s2 = static_cast<uint8_t>(s2 + stored[k * kPixelSize + 2]);
    const uint16_t low = static_cast<uint16_t>(s0 | s1 << 8);
    std::memcpy(pixel, &low, 2);
    pixel[2] = s2;
  }
  sum[0] = s0;
  sum[1] = s1;
  sum[2] = s2;
}

#if CBF_SSE2
inline bool InRightColumn(size_t k) { return kZigZagColumnBytes[k] == 7 * kPixelSize; }

// The three sums are the low lanes of one vector register, added lane by
// lane in one step per pixel; each pixel goes out in one 4-byte store. The
// fourth byte lands on the pixel's right neighbour, which lies on the next
// anti-diagonal, so the zig-zag order writes it later. Only the block's
// right column has no neighbour in the block: with kSpillRight the next
// block (also written later) is there, otherwise the row's end, and that
// column is stored exactly.
template <bool kSpillRight>
inline void PutBlockSse2(const uint8_t* stored, const BlockRows rows, uint8_t* sum) {
  uint32_t start;
  std::memcpy(&start, sum, 4);
  __m128i acc = _mm_cvtsi32_si128(static_cast<int>(start));
#if defined(__GNUC__)
#pragma GCC unroll 64
#endif
  for (size_t k = 0; k < 64; ++k) {
    uint8_t* const pixel = rows.PixelAt(k);
    uint32_t delta;
    // The last pixel's 4-byte load ends with it: the byte after the block may not be there.
    if (k == 63) {
      std::memcpy(&delta, stored + k * kPixelSize - 1, 4);
      delta >>= 8;
    } else {
      std::memcpy(&delta, stored + k * kPixelSize, 4);
    }
    acc = _mm_add_epi8(acc, _mm_cvtsi32_si128(static_cast<int>(delta)));
    const uint32_t value = static_cast<uint32_t>(_mm_cvtsi128_si32(acc));
    if (kSpillRight || !InRightColumn(k)) {
      std::memcpy(pixel, &value, 4);
    } else {
      std::memcpy(pixel, &value, 2);
      pixel[2] = static_cast<uint8_t>(value >> 16);
    }
  }
  const uint32_t end = static_cast<uint32_t>(_mm_cvtsi128_si32(acc));
  std::memcpy(sum, &end, 4);  // whole, so that the next block's load comes straight from this store
}
#endif

template <bool kSpillRight>
inline void PutBlock(const uint8_t* stored, uint8_t* topLeft, ptrdiff_t rowStep, uint8_t* sum) {
  const BlockRows rows(topLeft, rowStep);
#if CBF_SSE2
  if (ActiveCodePath() != CodePath::Portable) return PutBlockSse2<kSpillRight>(stored, rows, sum);
#endif
  PutBlockPortable(stored, rows, sum);
}

}  // namespace

void BlockWriter::Advance(size_t blocks) {
  blocksLeft_ -= blocks;
  bx_ += blocks * kBlockSide;
  if (bx_ != rowPixels_) return;
  bx_ = 0;
  if (blocksLeft_ != 0) band_ += rowStep_ * static_cast<ptrdiff_t>(kBlockSide);
}

const uint8_t* BlockWriter::Take(const uint8_t* begin, const uint8_t* end) {
  size_t available = std::min(static_cast<size_t>(end - begin) / kBlockBytes, blocksLeft_);
#if CBF_AVX512
  if (ActiveCodePath() == CodePath::Avx512) {
    // The blocks of the band at once, so that the registers set up for
    // them serve a whole row of blocks.
    while (available != 0) {
      const size_t blocks = std::min(available, (rowPixels_ - bx_) / kBlockSide);
      PutBlocksAvx512(begin, blocks, band_ + bx_ * kPixelSize, rowStep_, sum_);
      Advance(blocks);
      available -= blocks;
      begin += blocks * kBlockBytes;
    }
    return begin;
  }
#endif
  for (; available != 0; --available, begin += kBlockBytes) {
    uint8_t* const topLeft = band_ + bx_ * kPixelSize;
    if (bx_ + kBlockSide != rowPixels_) {
      PutBlock<true>(begin, topLeft, rowStep_, sum_);
    } else {
      PutBlock<false>(begin, topLeft, rowStep_, sum_);
    }
    Advance(1);
  }
  return begin;
}

namespace {

#if CBF_AVX2
// Sixteen pixels a step, on the Avx2 path and after: three 16-byte loads,
// each shuffled within itself, and three stores; the two pixels that
// straddle two vectors (the 6th and the 11th) are swapped byte by byte
// after the stores, from bytes those stores hold whole. Returns how many
// pixels it swapped: a multiple of 16, no more than `count`.
CBF_AVX2_TARGET size_t SwapRedAndBlueSsse3(uint8_t* pixels, size_t count) {
  // Byte i of each vector takes byte order[i]; the straddling bytes stay.
  const __m128i first = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
  const __m128i second = _mm_setr_epi8(0, 1, 4, 3, 2, 7, 6, 5, 10, 9, 8, 13, 12, 11, 14, 15);
  const __m128i third = _mm_setr_epi8(0, 3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10, 15, 14, 13);
  size_t done = 0;
  for (; count - done >= 16; done += 16) {
    uint8_t* const p = pixels + done * kPixelSize;
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_shuffle_epi8(a, first));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16), _mm_shuffle_epi8(b, second));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 32), _mm_shuffle_epi8(c, third));
    std::swap(p[15], p[17]);
    std::swap(p[30], p[32]);
  }
  return done;
}
#endif

}  // namespace

void SwapRedAndBlue(uint8_t* pixels, size_t count) {
  size_t done = 0;
#if CBF_AVX2
  if (fill::HasWideStores()) done = SwapRedAndBlueSsse3(pixels, count);
#endif
  for (uint8_t* p = pixels + done * kPixelSize; done < count; ++done, p += kPixelSize) std::swap(p[0], p[2]);
}

}  // namespace cbf
