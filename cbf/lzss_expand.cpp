// LZSS expansion with the output as its own window (see lzss_expand.h).
#include <algorithm>
#include <array>
#include <cstring>

#include "cbf/avx512.h"
#include "cbf/debug_check.h"
#include "cbf/lzss_expand.h"
#include "cbf/stages.h"
#include "endian/le.h"

// Groups read in vector registers, on the Avx2 path and after.
#if CBF_AVX2
#include <immintrin.h>
#endif

namespace cbf {
namespace lzss {

namespace {

// Input a fast group may touch: a flag byte, eight items, and the eight
// bytes copied for a run of literals at the last of them.
constexpr size_t kFastGroupInput = 32;
// A group's input at most: a flag byte and eight references.
constexpr size_t kMaxGroupInput = 17;
// Groups of eight literals in a row after which the rest of the run is
// taken in 64-byte steps, where the processor has them.
constexpr size_t kLongLiteralRun = 16;

// The runs of literals of a group, for each flag byte: the run before each
// of its references in order, then the run after the last one, four bits
// each (run k in bits 4k..4k+3; with eight references the ninth run is
// empty and needs no bits). The group's input is then walked in order: a
// run, the reference after it, the next run.
struct GroupPlan {
  uint32_t runs;
  uint8_t references;
};

constexpr std::array<GroupPlan, 256> MakeGroupPlans() {
  std::array<GroupPlan, 256> plans{};
  for (unsigned flags = 0; flags < 256; ++flags) {
    GroupPlan& plan = plans[flags];
    uint32_t run = 0;
    for (unsigned k = 0; k < 8; ++k) {
      if (flags >> k & 1) {
        ++run;
        continue;
      }
      plan.runs |= run << (4 * plan.references++);
      run = 0;
    }
    if (run != 0) plan.runs |= run << (4 * plan.references);
  }
  return plans;
}
constexpr std::array<GroupPlan, 256> kGroupPlans = MakeGroupPlans();

inline void Copy8(uint8_t* to, const uint8_t* from) { std::memcpy(to, from, 8); }
// Through a local copy: a reference closer than 16 bytes overlaps its
// source, which memcpy does not allow. Compilers make plain loads, then
// stores, of it.
inline void Copy16(uint8_t* to, const uint8_t* from) {
  uint8_t bytes[16];
  std::memcpy(bytes, from, 16);
  std::memcpy(to, bytes, 16);
}

struct Reference {
  size_t distance;  // 1..4096
  unsigned length;  // 3..18
};

inline unsigned OffsetOf(const uint8_t* item) { return item[0] | (item[1] & 0xF0u) << 4; }

// Minus the reference's distance: -4096..-1, ready to add to the write
// position; a reference to the write position itself reaches a whole window
// back. The bits above the window's are all set, which takes one step less
// than masking and negating.
inline ptrdiff_t BackOf(const uint8_t* item, unsigned ring) {
  return (static_cast<ptrdiff_t>(OffsetOf(item)) - static_cast<ptrdiff_t>(ring & kWindowMask)) |
         ~static_cast<ptrdiff_t>(kWindowMask);
}

inline size_t DistanceOf(const uint8_t* item, unsigned ring) { return static_cast<size_t>(-BackOf(item, ring)); }

inline unsigned LengthOf(const uint8_t* item) { return (item[1] & 0x0Fu) + kMinMatch; }

inline Reference ReadReference(const uint8_t* item, unsigned ring) { return {DistanceOf(item, ring), LengthOf(item)}; }

// A reference shorter than its distance, source in the window memory: its
// bytes repeat with a period of `distance`. Copying it in wide pieces would
// read bytes just stored, a store-forwarding stall, so a short period is
// put together once. Writes up to kCopyOverrun bytes past the reference.
inline void CopyOverlapping(uint8_t* out, size_t distance, unsigned length) {
  const uint8_t* const from = out - distance;
  if (distance >= 8) {
    Copy8(out, from);
    Copy8(out + 8, from + 8);
    if (length > 16) Copy8(out + 16, from + 16);
    return;
  }
  const unsigned period = static_cast<unsigned>(distance);
  if (period == 1) {
    // One byte repeated, as flat areas give one reference after another:
    // each waits for the byte the one before wrote, so the fewer steps
    // between that load and the stores the better.
    const uint64_t chunk = from[0] * uint64_t{0x0101010101010101u};
    for (unsigned at = 0; at < length; at += 8) std::memcpy(out + at, &chunk, 8);
    return;
  }
  uint64_t chunk = 0;
  for (unsigned k = 0; k < period; ++k) chunk |= uint64_t{from[k]} << (8 * k);
  for (unsigned filled = period; filled < 8; filled *= 2) chunk |= chunk << (8 * filled);
  // Each next eight bytes start (8 mod period) bytes further into the
  // period; from a table, as a division would take longer than the copy.
  constexpr uint8_t kEightModPeriod[8] = {0, 0, 0, 2, 0, 3, 2, 1};
  const unsigned shift = kEightModPeriod[period];
  for (unsigned at = 0; at < length; at += 8) {
    std::memcpy(out + at, &chunk, 8);
    chunk = chunk >> (8 * shift) | chunk << (8 * (period - shift));
  }
}

// The general case, byte by byte: positions before origin read as zeros.
inline uint8_t NextByte(const uint8_t* out, const uint8_t* origin, size_t distance) {
  return static_cast<size_t>(out - origin) >= distance ? *(out - distance) : 0;
}

// Where the window's history starts, by value: the group loops keep it in
// registers, where a member would be loaded again after every byte store
// (those may alias anything, the expander included).
struct History {
  const uint8_t* origin;
  unsigned ringAtOrigin;  // ring position of the byte at origin
  // The ring position of `out`, plus some multiple of 4096.
  unsigned RingAt(const uint8_t* out) const { return ringAtOrigin + static_cast<unsigned>(out - origin); }
  // How far into the window that ends at `out` the reference `item`, made
  // there, starts to read: 0..4095, its distance being 4096 minus that.
  unsigned IntoWindow(const uint8_t* item, const uint8_t* out) const {
    return (OffsetOf(item) - RingAt(out)) & kWindowMask;
  }
};

// A reference that overlaps its own output or reaches before origin.
// Returns the new write position. Up to kCopyOverrun more bytes are written.
inline uint8_t* OverlappingOrOutside(uint8_t* out, size_t distance, unsigned length, const uint8_t* origin) {
  if (distance <= static_cast<size_t>(out - origin)) {
    CopyOverlapping(out, distance, length);
    return out + length;
  }
  for (unsigned k = 0; k < length; ++k, ++out) *out = NextByte(out, origin, distance);
  return out;
}

// No bound is checked inside: the caller made sure that the group's input,
// output memory and allowed output are all there. The group is taken as
// runs of literals, each copied in one piece of eight bytes however long
// it is, and the reference after each: fewer, longer steps than one per
// item, which matters most for literals (most items of a photo's runs).
// Once 4096 bytes have been written no reference can reach before origin,
// and that check drops out of the loop. Moves `group` past the group's
// input and returns the new write position.
template <bool kWindowFull>
inline uint8_t* FastGroup(const uint8_t*& group, uint8_t* out, const History history) {
  CBF_DEBUG_CHECK(!kWindowFull || static_cast<size_t>(out - history.origin) >= kWindowSize);
  const GroupPlan plan = kGroupPlans[*group];
  const uint8_t* in = group + 1;
  uint32_t runs = plan.runs;
  for (unsigned left = plan.references; left != 0; --left) {
    const unsigned literals = runs & 15;
    runs >>= 4;
    Copy8(out, in);
    out += literals;
    in += literals;
    const unsigned intoWindow = history.IntoWindow(in, out);
    const unsigned length = LengthOf(in);
    in += 2;
    const size_t distance = kWindowSize - intoWindow;
    const bool outside = !kWindowFull && distance > static_cast<size_t>(out - history.origin);
    if ((intoWindow + length > kWindowSize) | outside) {
      out = OverlappingOrOutside(out, distance, length, history.origin);
    } else {
      const uint8_t* const from = out - kWindowSize + intoWindow;
      Copy16(out, from);
      if (length > 16) Copy16(out + 16, from + 16);
      out += length;
    }
  }
  // What is left of the runs is the one after the last reference.
  Copy8(out, in);
  group = in + runs;
  return out + runs;
}

// The output length of a group of eight references, each to the byte just
// before its own first byte, or 0 if the group is anything else. Flat areas
// give group after group of these, the whole group one byte repeated: as
// references each would wait for the byte the one before it stored.
// Everything here comes from the group's input and the write position.
template <bool kWindowFull>
inline size_t RepeatedByteGroup(const uint8_t* group, const uint8_t* out, const History history) {
  if (*group != 0x00 || (!kWindowFull && out == history.origin)) return 0;
  unsigned ring = history.RingAt(out);
  // Most groups of eight references are something else, which the first
  // of them tells.
  if (BackOf(group + 1, ring) != -1) return 0;
  ptrdiff_t notOne = 0;
  for (unsigned k = 0; k < 8; ++k) {
    const uint8_t* const item = group + 1 + 2 * k;
    notOne |= BackOf(item, ring) + 1;
    ring += LengthOf(item);
  }
  return notOne == 0 ? ring - history.RingAt(out) : 0;
}

#if CBF_AVX2
// Where the references of a group lie, for each flag byte, for the vector
// form below: the input offsets (after the flag byte) of each reference's
// two bytes in order, 0x80 past the last reference (a shuffle makes those
// lanes zero); for each step, the literals before its reference and the
// input they and the reference take (0 and 0 past the last reference).
struct GroupGather {
  alignas(16) uint8_t referenceBytes[16];
  uint8_t stepLiterals[8];
  uint8_t stepInput[8];
};

constexpr std::array<GroupGather, 256> MakeGroupGathers() {
  std::array<GroupGather, 256> gathers{};
  for (unsigned flags = 0; flags < 256; ++flags) {
    GroupGather& gather = gathers[flags];
    unsigned at = 0, references = 0, literals = 0;
    for (unsigned k = 0; k < 8; ++k) {
      if (flags >> k & 1) {
        ++at;
        ++literals;
        continue;
      }
      gather.referenceBytes[2 * references] = static_cast<uint8_t>(at);
      gather.referenceBytes[2 * references + 1] = static_cast<uint8_t>(at + 1);
      gather.stepLiterals[references] = static_cast<uint8_t>(literals);
      gather.stepInput[references++] = static_cast<uint8_t>(literals + 2);
      at += 2;
      literals = 0;
    }
    for (unsigned j = references; j < 8; ++j) gather.referenceBytes[2 * j] = gather.referenceBytes[2 * j + 1] = 0x80;
  }
  return gathers;
}
constexpr std::array<GroupGather, 256> kGroupGathers = MakeGroupGathers();

// A group of one reference among literals, for PlannedGroup: in straight
// code, as the vector work costs more than it saves for one reference
// (noise gives such groups between runs of literal groups). Returns
// nullptr, having moved nothing, where the reference overlaps its own
// output or is longer than 16 bytes.
inline uint8_t* OneReferenceGroup(const uint8_t*& group, uint8_t* out, const History history, const GroupPlan plan) {
  const unsigned before = plan.runs & 15, after = plan.runs >> 4;
  const uint8_t* const item = group + 1 + before;
  const unsigned intoWindow = history.IntoWindow(item, out + before);
  const unsigned length = LengthOf(item);
  if (intoWindow + length > kWindowSize || length > 16) return nullptr;
  Copy8(out, group + 1);
  out += before;
  Copy16(out, out - kWindowSize + intoWindow);
  out += length;
  Copy8(out, item + 2);
  group = item + 2 + after;
  return out + after;
}

// FastGroup once the window is full, with every reference of the group
// read at once in vector registers: its length, its place in the group's
// output (a prefix sum of the output before it) and from that where it
// reads. What is left per reference is its copies, in steps of fixed form
// with no test: four steps, and four more for a group of more than four
// references, each step past the last reference copying nothing that
// stays. The loop over a group's references ended at a different step
// from group to group: a branch misprediction for most groups. Returns
// nullptr, having moved nothing, for a group with a reference that overlaps
// its own output or is longer than 16 bytes: FastGroup takes those.
CBF_AVX2_TARGET inline uint8_t* PlannedGroup(const uint8_t*& group, uint8_t* out, const History history) {
  // Every reference it copies reads within the last 4096 bytes written.
  CBF_DEBUG_CHECK(static_cast<size_t>(out - history.origin) >= kWindowSize);
  const GroupPlan plan = kGroupPlans[*group];
  if (plan.references == 1) return OneReferenceGroup(group, out, history, plan);
  const GroupGather& gather = kGroupGathers[*group];
  const __m128i items = _mm_loadu_si128(reinterpret_cast<const __m128i*>(group + 1));
  const __m128i gatherBytes = _mm_load_si128(reinterpret_cast<const __m128i*>(gather.referenceBytes));
  // Lane j: the two bytes of reference j, the first in the low half; all
  // set in pastLast for the lanes after the last reference (their 0x80).
  const __m128i words = _mm_shuffle_epi8(items, gatherBytes);
  const __m128i pastLast = _mm_srai_epi16(gatherBytes, 15);
  // Shifts, not masks: fewer constants to keep at hand. Lengths are 0 past
  // the last reference, so that those steps write nothing that stays and
  // pass the test below.
  const __m128i length = _mm_andnot_si128(
      pastLast, _mm_add_epi16(_mm_srli_epi16(_mm_slli_epi16(words, 4), 12), _mm_set1_epi16(kMinMatch)));
  const __m128i offset =
      _mm_or_si128(_mm_srli_epi16(_mm_slli_epi16(words, 8), 8), _mm_slli_epi16(_mm_srli_epi16(words, 12), 8));
  // The group's output to the end of each step, then where its reference starts.
  const __m128i literals = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(gather.stepLiterals)));
  __m128i through = _mm_add_epi16(literals, length);
  through = _mm_add_epi16(through, _mm_slli_si128(through, 2));
  through = _mm_add_epi16(through, _mm_slli_si128(through, 4));
  through = _mm_add_epi16(through, _mm_slli_si128(through, 8));
  const __m128i position = _mm_sub_epi16(through, length);
  // Ring positions in 16 bits: only their value mod 4096 counts.
  const __m128i ring = _mm_add_epi16(_mm_set1_epi16(static_cast<int16_t>(history.RingAt(out))), position);
  const __m128i intoWindow = _mm_and_si128(_mm_sub_epi16(offset, ring), _mm_set1_epi16(kWindowMask));
  // Past 4096 where a reference overlaps its output (intoWindow + length)
  // or is longer than 16 bytes (length << 8).
  const __m128i windowSize = _mm_set1_epi16(kWindowSize);
  const __m128i reach = _mm_max_epu16(_mm_add_epi16(intoWindow, length), _mm_slli_epi16(length, 8));
  const __m128i careful = _mm_cmpgt_epi16(reach, windowSize);
  if (!_mm_testz_si128(careful, careful)) return nullptr;
  alignas(16) int16_t back[8];  // -4096..-1: within the full window
  alignas(16) uint16_t lengths[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(back), _mm_sub_epi16(intoWindow, windowSize));
  _mm_store_si128(reinterpret_cast<__m128i*>(lengths), length);
  const uint8_t* in = group + 1;
#pragma GCC unroll 8
  for (unsigned j = 0; j < 8; ++j) {
    if (j == 4 && plan.references <= 4) break;
    Copy8(out, in);
    out += gather.stepLiterals[j];
    in += gather.stepInput[j];
    Copy16(out, out + back[j]);
    out += lengths[j];
  }
  // The literals after the last reference; with eight references, none.
  const unsigned tail = static_cast<unsigned>(uint64_t{plan.runs} >> (4 * plan.references));
  Copy8(out, in);
  group = in + tail;
  return out + tail;
}
#endif

class Expander {
 public:
  // The state is taken from `in` and `o` and handed back when the expander
  // ends; the loops that matter keep their part of it in locals.
  Expander(Input& in, Output& o)
      : in_(in),
        o_(o),
        src_(in.bytes),
        size_(in.size),
        history_{o.origin, o.ringAtOrigin},
        writableEnd_(o.writableEnd),
        p_(in.pos),
        out_(o.out),
        allowed_(o.allowed) {}
  ~Expander() {
    in_.pos = p_;
    o_.out = out_;
    o_.allowed = allowed_;
  }

  Stop Run(const uint8_t* pauseAt) {
    while (p_ < size_) {
      if (out_ > pauseAt) return Stop::Paused;
      const size_t groups = UncheckedGroups(pauseAt);
      if (groups == 0) {
        const Stop stop = CheckedGroup();
        if (stop != Stop::InputEnd) return stop;
      } else if (const size_t written = static_cast<size_t>(out_ - history_.origin); written >= kWindowSize) {
        FastGroupsOnPath<true>(groups);
      } else {
        // No further than the window may fill, so that the rest of the
        // stream is taken without the check for references before origin.
        FastGroupsOnPath<false>(std::min(groups, 1 + (kWindowSize - written) / kMaxGroupOutput));
      }
    }
    return Stop::InputEnd;
  }

 private:
  // How many groups in a row every bound allows with no check inside them
  // (their input, the output memory, the allowed output, the pause), each
  // counted at its largest; 0 when even one group may not be.
  size_t UncheckedGroups(const uint8_t* pauseAt) const {
    const size_t input = size_ - p_;
    const size_t room = static_cast<size_t>(writableEnd_ - out_);
    if (input < kFastGroupInput || allowed_ < kMaxGroupOutput || room < kGroupRoom) return 0;
    return 1 + std::min({(input - kFastGroupInput) / kMaxGroupInput, (allowed_ - kMaxGroupOutput) / kMaxGroupOutput,
                         (room - kGroupRoom) / kMaxGroupOutput, static_cast<size_t>(pauseAt - out_) / kMaxGroupOutput});
  }

  // What `groups` fast groups in a row take at most must be there, whatever
  // form takes them: their input, room for their output and its overrun,
  // and as much allowed output. Stated from the groups' needs, apart from
  // UncheckedGroups, which counts the groups from the bounds.
  void CheckFastGroupsEntry(size_t groups) const {
    CBF_DEBUG_CHECK(groups == 0 || size_ - p_ >= kFastGroupInput + (groups - 1) * kMaxGroupInput);
    CBF_DEBUG_CHECK(groups == 0 ||
                    static_cast<size_t>(writableEnd_ - out_) >= kGroupRoom + (groups - 1) * kMaxGroupOutput);
    CBF_DEBUG_CHECK(allowed_ >= groups * kMaxGroupOutput);
  }

  // FastGroups, with the code of the processor's path.
  template <bool kWindowFull>
  void FastGroupsOnPath(size_t groups) {
#if CBF_AVX512
    if (ActiveCodePath() == CodePath::Avx512) {
      // The long runs of literal groups are taken here, between two loops
      // of the other groups: a call inside that loop made every value it
      // holds go through memory around it, which slowed the other groups.
      while ((groups = PlannedFastGroups<kWindowFull, true>(groups)) != 0) {
        const uint8_t* group = src_ + p_;
        uint8_t* out = out_;
        CheckFastGroupsEntry(groups);
        groups -= LiteralGroupsAvx512(&group, &out, groups);
        p_ = static_cast<size_t>(group - src_);
        allowed_ -= static_cast<size_t>(out - out_);
        out_ = out;
      }
      return;
    }
#endif
#if CBF_AVX2
    if (ActiveCodePath() >= CodePath::Avx2) {
      PlannedFastGroups<kWindowFull, false>(groups);
      return;
    }
#endif
    FastGroups<kWindowFull, false, false>(groups);
  }

#if CBF_AVX2
  // FastGroups with the planned groups, compiled for the processor's vector
  // instructions. Everything it calls is inlined (flatten): left to itself
  // the compiler called PlannedGroup once per group, which cost all it gains.
  template <bool kWindowFull, bool kStopAtLongLiterals>
  CBF_AVX2_TARGET __attribute__((flatten)) size_t PlannedFastGroups(size_t groups) {
    return FastGroups<kWindowFull, kStopAtLongLiterals, true>(groups);
  }
#endif

  // Fast groups, `groups` of them (see UncheckedGroups). With
  // kStopAtLongLiterals it stops at the start of what is left of a long
  // run of literal groups and returns the groups left; 0 once all are taken.
  // kPlanned takes the groups with PlannedGroup where it can.
  template <bool kWindowFull, bool kStopAtLongLiterals, bool kPlanned>
  size_t FastGroups(size_t groups) {
    CheckFastGroupsEntry(groups);
    CBF_DEBUG_CHECK(!kWindowFull || static_cast<size_t>(out_ - history_.origin) >= kWindowSize);
    const History history = history_;  // a local copy stays in registers
    uint8_t* out = out_;
    const uint8_t* group = src_ + p_;
    while (groups != 0) {
      if (*group == 0xFF) {
        // Eight literals, as incompressible data gives group after group.
        const size_t stopAt = kStopAtLongLiterals && groups > kLongLiteralRun ? groups - kLongLiteralRun : 0;
        do {
          Copy8(out, group + 1);
          out += 8;
          group += 9;
        } while (--groups != stopAt && *group == 0xFF);
        if (kStopAtLongLiterals && groups == stopAt && groups >= kLiteralGroupsMinimum && *group == 0xFF) break;
      } else if (const size_t repeated = RepeatedByteGroup<kWindowFull>(group, out, history)) {
        // A whole group's room is there: one fill of constant size, in wide stores.
        std::memset(out, out[-1], kMaxGroupOutput);
        out += repeated;
        group += kMaxGroupInput;
        --groups;
      } else {
#if CBF_AVX2
        if constexpr (kPlanned && kWindowFull) {
          if (uint8_t* const next = PlannedGroup(group, out, history)) {
            out = next;
            --groups;
            continue;
          }
        }
#endif
        out = FastGroup<kWindowFull>(group, out, history);
        --groups;
      }
    }
    p_ = static_cast<size_t>(group - src_);
    allowed_ -= static_cast<size_t>(out - out_);
    out_ = out;
    return groups;
  }

  // Item by item, every bound checked before it is used but the room: what
  // `allowed` lets through of one group must fit, which the pause leaves
  // room for (lzss_expand.h).
  Stop CheckedGroup() {
    CBF_DEBUG_CHECK(p_ < size_);
    CBF_DEBUG_CHECK(static_cast<size_t>(writableEnd_ - out_) >= std::min(allowed_, kMaxGroupOutput));
    const uint8_t* const src = src_;
    unsigned flags = src[p_++];
    for (int item = 0; item < 8 && p_ < size_; ++item, flags >>= 1) {
      if (flags & 1) {
        if (allowed_ == 0) return Stop::OutputOverflow;
        *out_++ = src[p_++];
        --allowed_;
        continue;
      }
      if (size_ - p_ < 2) return Stop::TruncatedReference;
      const Reference ref = ReadReference(src + p_, history_.RingAt(out_));
      p_ += 2;
      for (unsigned k = 0; k < ref.length; ++k, ++out_, --allowed_) {
        if (allowed_ == 0) return Stop::OutputOverflow;
        *out_ = NextByte(out_, history_.origin, ref.distance);
      }
    }
    return Stop::InputEnd;
  }

  Input& in_;
  Output& o_;
  const uint8_t* const src_;
  const size_t size_;
  const History history_;
  const uint8_t* const writableEnd_;
  size_t p_;
  uint8_t* out_;
  size_t allowed_;
};

}  // namespace

Stop Expand(Input& in, Output& o, const uint8_t* pauseAt) { return Expander(in, o).Run(pauseAt); }

}  // namespace lzss

LzssResult LzssDecode(const uint8_t* src, size_t srcSize, uint8_t* dst, size_t dstCapacity, size_t* written) {
  lzss::Input in{src, srcSize};
  lzss::Output o{dst, dst, dst + dstCapacity, dstCapacity, kWindowStart};
  // The output ends where the memory does, so the expansion never pauses.
  const lzss::Stop stop = lzss::Expand(in, o, o.writableEnd);
  *written = static_cast<size_t>(o.out - dst);
  switch (stop) {
    case lzss::Stop::TruncatedReference: return LzssResult::TruncatedReference;
    case lzss::Stop::OutputOverflow: return LzssResult::OutputOverflow;
    case lzss::Stop::Paused:
    case lzss::Stop::InputEnd: break;
  }
  return LzssResult::Ok;
}

}  // namespace cbf
