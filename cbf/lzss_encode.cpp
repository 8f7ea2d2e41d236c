// LZSS compression for the decoder in lzss.cpp: the longest match at every
// position from binary search trees over the whole window, then the parse
// that costs the fewest bits.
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
#include <new>

#include "cbf_encode.h"

namespace cbf {

namespace {

constexpr size_t kWindowSize = 4096;
constexpr size_t kZeroPrefix = 4096 - 18;
constexpr size_t kMinMatch = 3;
constexpr size_t kMaxMatch = 18;
// A reference to the window position that is about to be overwritten reads
// the byte written 4096 bytes ago, so every distance from 1 to 4096 works.
constexpr size_t kMaxDistance = kWindowSize;

// Bits per item: the flag bit, then one byte or two.
constexpr uint32_t kLiteralBits = 9;
constexpr uint32_t kReferenceBits = 17;

struct Match {
  size_t length = 0;
  size_t from = 0;  // text index of the earlier copy
};

// Finds, for each position in turn, the longest earlier string within
// kMaxDistance that equals it (up to kMaxMatch bytes). The positions whose
// first three bytes hash alike form one binary search tree, ordered by their
// next kMaxMatch bytes, with the newest position at the root, so that every
// node is newer than the nodes below it: a walk down the tree can stop at the
// first node that has left the window, since all below it have too.
class MatchFinder {
 public:
  MatchFinder(const uint8_t* text, size_t size)
      : text_(text), size_(size), head_(kHashSize, kNone), smaller_(kTreeSlots), larger_(kTreeSlots) {}

  // Adds position `pos` (positions must come in increasing order) and
  // returns its longest match.
  Match Insert(size_t pos) {
    Match best;
    const size_t limit = std::min(kMaxMatch, size_ - pos);
    if (limit < kMinMatch) return best;  // too near the end to start a match
    const uint8_t* cur = text_ + pos;
    size_t& root = head_[Hash(cur)];
    size_t candidate = root;
    root = pos;
    // Where the next candidate that sorts below (above) `cur` gets hooked in.
    size_t* hookSmaller = &smaller_[pos % kTreeSlots];
    size_t* hookLarger = &larger_[pos % kTreeSlots];
    // Every string in the subtree still to be walked shares at least
    // min(commonSmaller, commonLarger) leading bytes with `cur`.
    size_t commonSmaller = 0, commonLarger = 0;
    for (;;) {
      if (candidate == kNone || pos - candidate > kMaxDistance) {
        *hookSmaller = *hookLarger = kNone;
        return best;
      }
      const uint8_t* old = text_ + candidate;
      size_t length = std::min(commonSmaller, commonLarger);
      while (length < limit && old[length] == cur[length]) ++length;
      if (length > best.length) best = {length, candidate};
      const size_t slot = candidate % kTreeSlots;
      if (length == limit) {
        // As far as a match can reach the two are the same: the new
        // position takes the old one's place, and the old one is dropped.
        *hookSmaller = smaller_[slot];
        *hookLarger = larger_[slot];
        return best;
      }
      if (old[length] < cur[length]) {
        *hookSmaller = candidate;
        hookSmaller = &larger_[slot];
        candidate = *hookSmaller;
        commonSmaller = length;
      } else {
        *hookLarger = candidate;
        hookLarger = &smaller_[slot];
        candidate = *hookLarger;
        commonLarger = length;
      }
    }
  }

 private:
  static constexpr size_t kNone = ~size_t{0};
  static constexpr unsigned kHashBits = 16;
  static constexpr size_t kHashSize = size_t{1} << kHashBits;
  // Tree nodes live in slots indexed by position; twice the window keeps
  // every node still in reach in its own slot.
  static constexpr size_t kTreeSlots = 2 * kWindowSize;

  static size_t Hash(const uint8_t* p) {
    const uint32_t three = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
    return (three * 2654435761u) >> (32 - kHashBits);
  }

  const uint8_t* text_;
  size_t size_;
  std::vector<size_t> head_;
  std::vector<size_t> smaller_;
  std::vector<size_t> larger_;
};

// Appends items to the stream, a flag byte in front of every eight.
class ItemWriter {
 public:
  explicit ItemWriter(std::vector<uint8_t>* stream) : stream_(stream) {}

  void Literal(uint8_t byte) {
    StartItem(true);
    stream_->push_back(byte);
  }
  void Reference(size_t windowPosition, size_t length) {
    StartItem(false);
    stream_->push_back(static_cast<uint8_t>(windowPosition & 0xFF));
    stream_->push_back(static_cast<uint8_t>((windowPosition >> 4 & 0xF0) | (length - kMinMatch)));
  }

 private:
  void StartItem(bool literal) {
    if (itemsInGroup_ == 8) itemsInGroup_ = 0;
    if (itemsInGroup_ == 0) {
      flagAt_ = stream_->size();
      stream_->push_back(0);
    }
    if (literal) (*stream_)[flagAt_] |= static_cast<uint8_t>(1u << itemsInGroup_);
    ++itemsInGroup_;
  }

  std::vector<uint8_t>* stream_;
  size_t flagAt_ = 0;
  unsigned itemsInGroup_ = 0;
};

// The input is parsed in pieces of this many bytes, each piece on its own:
// a reference may not reach past the piece's end, which costs next to
// nothing and bounds the parser's memory.
constexpr size_t kPieceSize = size_t{1} << 16;

// Parses text[begin, end) into items with the fewest bits. Every position's
// longest match is known, and a match of length L also allows every length
// from 3 to L, so the cheapest parse of each suffix follows from the
// cheapest parses of the shorter suffixes, from the end backwards.
class PieceParser {
 public:
  PieceParser() : length_(kPieceSize), from_(kPieceSize), bits_(kPieceSize + 1), step_(kPieceSize) {}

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
  std::vector<uint8_t> length_;  // longest match at each position, cut at the piece's end
  std::vector<size_t> from_;     // where it starts
  std::vector<uint32_t> bits_;   // cheapest cost of the rest of the piece
  std::vector<uint8_t> step_;    // the first item of that parse: 1 literal, else a reference length
};

}  // namespace

bool LzssEncode(const uint8_t* src, size_t srcSize, std::vector<uint8_t>* stream) try {
  stream->clear();
  if (srcSize == 0) return true;
  std::vector<uint8_t> text(kZeroPrefix + srcSize);
  std::memcpy(text.data() + kZeroPrefix, src, srcSize);
  stream->reserve(srcSize + srcSize / 8 + 1);

  MatchFinder finder(text.data(), text.size());
  for (size_t pos = 0; pos < kZeroPrefix; ++pos) finder.Insert(pos);
  PieceParser parser;
  ItemWriter writer(stream);
  for (size_t begin = kZeroPrefix; begin < text.size(); begin += kPieceSize)
    parser.Parse(text.data(), begin, std::min(begin + kPieceSize, text.size()), finder, writer);
  return true;
} catch (const std::bad_alloc&) {
  return false;
}

}  // namespace cbf
