// LZSS compression for the decoder in lzss_expand.cpp: the longest match at every
// position over the whole window (binary search trees and a hash chain),
// then the parse that costs the fewest bits.
//
// Window positions. The decoder's window starts as 4096 zeros and its write
// position at 4078, so the first output byte lands at window position 4078.
// The encoder therefore works on a text of 4078 zeros followed by the input:
// text index t is window position t & 0xFFF, the zeros stand for window
// positions 0..4077 that have not been written yet (and hold zeros), and
// positions 4078..4095 are never referred to before they are written,
// because nothing lies in front of the zeros.
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "cbf/allocate.h"
#include "cbf/cbf_encode.h"
#include "cbf/encode_steps.h"
#include "cbf/format.h"
#include "endian/le.h"

namespace cbf {

namespace {

// The zeros in front of the input: window positions 0..kWindowStart-1.
constexpr size_t kZeroPrefix = kWindowStart;
// The decoder would take 4096 too (the window position about to be
// overwritten still holds the byte written 4096 bytes ago), but a tree node
// must not share its slot with one still in reach.
constexpr uint32_t kMaxDistance = kWindowSize - 1;
// CommonLength reads up to 7 bytes past where it stops.
constexpr size_t kTextPadding = 8;

// Bits per item: the flag bit, then one byte or two.
constexpr uint32_t kLiteralBits = 9;
constexpr uint32_t kReferenceBits = 17;

struct Match {
  size_t length = 0;
  size_t from = 0;  // text index of the earlier copy
};

// Finds, for each position in turn, the longest earlier string within
// kMaxDistance that equals it (up to kMaxMatch bytes).
//
// Matches of four bytes or more: the positions whose first four bytes hash
// alike form one binary search tree, ordered by their next kMaxMatch bytes,
// with the newest position at the root, so that every node is newer than the
// nodes below it: a walk down the tree can stop at the first node that has
// left the window, since all below it have too.
//
// Matches of exactly three bytes: any earlier position with the same first
// three bytes will do, so the newest is taken from a hash chain; trees keyed
// on four bytes stay smaller, and the walks down them shorter, than trees
// keyed on three.
//
// Its tables are fixed in size and live in the object, so that a finder
// takes one allocation.
class MatchFinder {
 public:
  // `text` must hold kTextPadding readable bytes past `size`.
  MatchFinder(const uint8_t* text, size_t size) : text_(text), size_(size), children_(), chainNext_() {
    std::fill(std::begin(treeRoot_), std::end(treeRoot_), kNone);
    std::fill(std::begin(chainHead_), std::end(chainHead_), kNone);
  }

  // Adds position `pos` (positions must come in increasing order, and below
  // 2^32) and returns its longest match.
  Match Insert(size_t pos) {
    Match best;
    const size_t limit = std::min(size_t{kMaxMatch}, size_ - pos);
    if (limit < kMinMatch) return best;  // too near the end to start a match
    const uint8_t* cur = text_ + pos;
    const uint32_t here = static_cast<uint32_t>(pos);
    const uint32_t three = NewestWithSameThreeBytes(cur, here);
    if (three != kNone) best = {kMinMatch, three};
    if (limit > kMinMatch) WalkTree(cur, here, limit, &best);
    return best;
  }

 private:
  static constexpr uint32_t kNone = ~uint32_t{0};
  static constexpr unsigned kHashBits = 16;
  static constexpr size_t kHashSize = size_t{1} << kHashBits;

  bool InReach(uint32_t candidate, uint32_t here) const {
    return candidate != kNone && here - candidate <= kMaxDistance;
  }

  uint32_t NewestWithSameThreeBytes(const uint8_t* cur, uint32_t here) {
    uint32_t& head = chainHead_[Hash(LoadLe32(cur) & 0xFFFFFF)];
    uint32_t candidate = head;
    head = here;
    chainNext_[here % kWindowSize] = candidate;
    // Other strings that hash alike are skipped.
    while (InReach(candidate, here)) {
      const uint8_t* old = text_ + candidate;
      if (old[0] == cur[0] && old[1] == cur[1] && old[2] == cur[2]) return candidate;
      candidate = chainNext_[candidate % kWindowSize];
    }
    return kNone;
  }

  // Inserts `cur` as the new root of its tree, splitting the old tree into
  // the two subtrees of strings below and above it, and notes the longest
  // match met on the way.
  void WalkTree(const uint8_t* cur, uint32_t here, size_t limit, Match* best) {
    uint32_t& root = treeRoot_[Hash(LoadLe32(cur))];
    uint32_t candidate = root;
    root = here;
    // Where the next candidate that sorts below (above) `cur` gets hooked in:
    // first the new node's own two child links.
    uint32_t* hookSmaller = Children(here);
    uint32_t* hookLarger = hookSmaller + 1;
    // Every string in the subtree still to be walked shares at least
    // min(commonSmaller, commonLarger) leading bytes with `cur`.
    size_t commonSmaller = 0, commonLarger = 0;
    for (;;) {
      if (!InReach(candidate, here)) {
        *hookSmaller = *hookLarger = kNone;
        return;
      }
      const uint8_t* old = text_ + candidate;
      const size_t length = CommonLength(old, cur, std::min(commonSmaller, commonLarger), limit);
      if (length > best->length) *best = {length, candidate};
      uint32_t* children = Children(candidate);
      if (length == limit) {
        // As far as a match can reach the two are the same: the new
        // position takes the old one's place, and the old one is dropped.
        *hookSmaller = children[0];
        *hookLarger = children[1];
        return;
      }
      if (old[length] < cur[length]) {
        *hookSmaller = candidate;
        hookSmaller = children + 1;
        candidate = *hookSmaller;
        commonSmaller = length;
      } else {
        *hookLarger = candidate;
        hookLarger = children;
        candidate = *hookLarger;
        commonLarger = length;
      }
    }
  }

  static size_t Hash(uint32_t bytes) { return (bytes * 2654435761u) >> (32 - kHashBits); }

  // How many leading bytes a and b share, counting on from `length` (which
  // they are known to share), at most `limit`. Eight bytes at a time; the
  // lowest set byte of the difference is the first that differs.
  static size_t CommonLength(const uint8_t* a, const uint8_t* b, size_t length, size_t limit) {
    for (;;) {
      uint64_t diff = LoadLe64(a + length) ^ LoadLe64(b + length);
      if (diff != 0) {
#if defined(__GNUC__)
        length += static_cast<size_t>(__builtin_ctzll(diff)) / 8;
#else
        for (; (diff & 0xFF) == 0; diff >>= 8) ++length;
#endif
        return std::min(length, limit);
      }
      length += 8;
      if (length >= limit) return limit;
    }
  }

  // A node's two child links (smaller, larger). A node's slot is its
  // position modulo the window, which no other position within reach
  // shares; the same goes for the chain links.
  uint32_t* Children(uint32_t pos) { return &children_[2 * (pos % kWindowSize)]; }

  const uint8_t* text_;
  size_t size_;
  uint32_t treeRoot_[kHashSize];
  uint32_t children_[2 * kWindowSize];
  uint32_t chainHead_[kHashSize];
  uint32_t chainNext_[kWindowSize];
};

// The longest stream the parser writes for `srcSize` bytes. Each piece's
// parse costs at most 9 bits per byte, all literals being one of the parses
// it weighs; a stream of items that cost B bits in all (8 per byte written,
// 1 per item for its flag) takes ceil(B / 8) bytes.
uint64_t LzssMaximumSize(uint64_t srcSize) { return srcSize + (srcSize + 7) / 8; }

// Writes items into a buffer of LzssMaximumSize bytes, a flag byte in front
// of every eight.
class ItemWriter {
 public:
  explicit ItemWriter(uint8_t* stream) : stream_(stream) {}

  void Literal(uint8_t byte) {
    StartItem(true);
    stream_[size_++] = byte;
  }
  void Reference(size_t windowPosition, size_t length) {
    StartItem(false);
    stream_[size_++] = static_cast<uint8_t>(windowPosition & 0xFF);
    stream_[size_++] = static_cast<uint8_t>((windowPosition >> 4 & 0xF0) | (length - kMinMatch));
  }

  size_t size() const { return size_; }

 private:
  void StartItem(bool literal) {
    if (itemsInGroup_ == 8) itemsInGroup_ = 0;
    if (itemsInGroup_ == 0) {
      flagAt_ = size_;
      stream_[size_++] = 0;
    }
    if (literal) stream_[flagAt_] |= static_cast<uint8_t>(1u << itemsInGroup_);
    ++itemsInGroup_;
  }

  uint8_t* stream_;
  size_t size_ = 0;
  size_t flagAt_ = 0;
  unsigned itemsInGroup_ = 0;
};

// The input is parsed in pieces of this many bytes, each piece on its own:
// a reference may not reach past the piece's end, which costs next to
// nothing and bounds the parser's memory.
constexpr size_t kPieceSize = size_t{1} << 16;

// Text positions are 32-bit.
constexpr size_t kMaxInput = std::numeric_limits<uint32_t>::max() - kZeroPrefix - kTextPadding;

// Parses text[begin, end) into items with the fewest bits. Every position's
// longest match is known, and a match of length L also allows every length
// from 3 to L, so the cheapest parse of each suffix follows from the
// cheapest parses of the shorter suffixes, from the end backwards. Like the
// finder, it holds its tables itself.
class PieceParser {
 public:
  void Parse(const uint8_t* text, size_t begin, size_t end, MatchFinder& finder, ItemWriter& writer) {
    const size_t n = end - begin;
    for (size_t i = 0; i < n; ++i) {
      const Match match = finder.Insert(begin + i);
      length_[i] = static_cast<uint8_t>(std::min(match.length, n - i));
      from_[i] = match.from;
    }
    bits_[n] = 0;
    for (size_t i = n; i-- > 0;) {
      uint32_t best = bits_[i + 1] + kLiteralBits;
      uint8_t step = 1;
      for (size_t length = kMinMatch; length <= length_[i]; ++length) {
        const uint32_t bits = bits_[i + length] + kReferenceBits;
        if (bits <= best) {
          best = bits;
          step = static_cast<uint8_t>(length);
        }
      }
      bits_[i] = best;
      step_[i] = step;
    }
    for (size_t i = 0; i < n; i += step_[i]) {
      if (step_[i] == 1)
        writer.Literal(text[begin + i]);
      else
        writer.Reference(from_[i] % kWindowSize, step_[i]);
    }
  }

 private:
  uint8_t length_[kPieceSize];     // longest match at each position, cut at the piece's end
  size_t from_[kPieceSize];        // where it starts
  uint32_t bits_[kPieceSize + 1];  // cheapest cost of the rest of the piece
  uint8_t step_[kPieceSize];       // the first item of that parse: 1 literal, else a reference length
};

}  // namespace

uint64_t LzssMinimumSize(uint64_t srcSize) {
  // No item gives more than 9 bytes per stream byte (18 for 2); at least
  // one item per 18 bytes, and a flag byte per eight items.
  const uint64_t items = (srcSize + kMaxMatch - 1) / kMaxMatch;
  return (srcSize + 8) / 9 + (items + 7) / 8;
}

bool LzssEncode(const uint8_t* src, size_t srcSize, EncodedBytes* stream) {
  *stream = {};
  if (srcSize == 0) return true;
  if (srcSize > kMaxInput) return false;
  const size_t textSize = kZeroPrefix + srcSize;
  std::unique_ptr<uint8_t[]> text;
  EncodedBytes out;
  if (!AllocateArray(uint64_t{textSize} + kTextPadding, &text) || !AllocateArray(LzssMaximumSize(srcSize), &out.bytes))
    return false;
  std::unique_ptr<MatchFinder> finder(new (std::nothrow) MatchFinder(text.get(), textSize));
  std::unique_ptr<PieceParser> parser(new (std::nothrow) PieceParser);
  if (finder == nullptr || parser == nullptr) return false;
  std::memset(text.get(), 0, kZeroPrefix);
  std::memcpy(text.get() + kZeroPrefix, src, srcSize);
  std::memset(text.get() + textSize, 0, kTextPadding);

  for (size_t pos = 0; pos < kZeroPrefix; ++pos) finder->Insert(pos);
  ItemWriter writer(out.bytes.get());
  for (size_t begin = kZeroPrefix; begin < textSize; begin += kPieceSize)
    parser->Parse(text.get(), begin, std::min(begin + kPieceSize, textSize), *finder, writer);
  out.size = writer.size();
  *stream = std::move(out);
  return true;
}

}  // namespace cbf
