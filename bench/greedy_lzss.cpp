// Greedy longest-match LZSS over hash chains, searched to their end.
#include "bench/greedy_lzss.h"

#include <algorithm>
#include <cstring>

#include "cbf/format.h"

namespace bench {

namespace {

using cbf::kMaxMatch;
using cbf::kMinMatch;
using cbf::kWindowSize;
constexpr size_t kZeroPrefix = cbf::kWindowStart;  // text index t is window position t & 0xFFF
// Marks the end of a chain; 0 cannot, being a real text position.
constexpr size_t kNone = ~size_t{0};
constexpr unsigned kHashBits = 16;

// Mixes three bytes by a multiplication modulo 2^32 and keeps the top 16 bits as an index into
// `head`. The caller must have three bytes left at `p`.
size_t Hash(const uint8_t* p) {
  const uint32_t three = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
  return (three * 2654435761u) >> (32 - kHashBits);
}

}  // namespace

void GreedyLzssEncode(const uint8_t* src, size_t srcSize, std::vector<uint8_t>* stream) {
  stream->clear();
  // The zeros in front of the source stand for the window's starting contents, so the first
  // matches can reach back into them.
  std::vector<uint8_t> text(kZeroPrefix + srcSize);
  if (srcSize != 0) std::memcpy(text.data() + kZeroPrefix, src, srcSize);
  std::vector<size_t> head(size_t{1} << kHashBits, kNone);
  // With two windows of slots, a link is overwritten only by a position two windows later, so
  // candidates within reach still have their own.
  std::vector<size_t> previous(2 * kWindowSize, kNone);  // chain link of each position, by slot

  auto insert = [&](size_t pos) {
    if (text.size() - pos < kMinMatch) return;
    size_t& first = head[Hash(&text[pos])];
    previous[pos % previous.size()] = first;
    first = pos;
  };
  for (size_t pos = 0; pos < kZeroPrefix; ++pos) insert(pos);

  size_t flagAt = 0;
  unsigned items = 0;
  for (size_t pos = kZeroPrefix; pos < text.size();) {
    const size_t limit = std::min<size_t>(kMaxMatch, text.size() - pos);
    size_t bestLength = 0, bestFrom = 0;
    if (limit >= kMinMatch) {
      for (size_t candidate = head[Hash(&text[pos])]; candidate != kNone && pos - candidate <= kWindowSize;
           candidate = previous[candidate % previous.size()]) {
        size_t length = 0;
        while (length < limit && text[candidate + length] == text[pos + length]) ++length;
        // Candidates come nearest first, and the strict comparison keeps the nearest of equal
        // length.
        if (length > bestLength) {
          bestLength = length;
          bestFrom = candidate;
          if (length == limit) break;
        }
      }
    }
    // One flag byte goes ahead of each group of eight items; a set bit marks a literal, a clear
    // one a match.
    if (items % 8 == 0) {
      flagAt = stream->size();
      stream->push_back(0);
    }
    size_t advance = 1;
    if (bestLength >= kMinMatch) {
      const size_t at = bestFrom % kWindowSize;
      stream->push_back(static_cast<uint8_t>(at & 0xFF));
      // Window position 0xABC with length 5 and a minimum of 3 is written as BC A2.
      stream->push_back(static_cast<uint8_t>((at >> 4 & 0xF0) | (bestLength - kMinMatch)));
      advance = bestLength;
    } else {
      (*stream)[flagAt] |= static_cast<uint8_t>(1u << (items % 8));
      stream->push_back(text[pos]);
    }
    ++items;
    // Positions inside a match are inserted too, so later matches can start there.
    for (size_t k = 0; k < advance; ++k) insert(pos + k);
    pos += advance;
  }
}

}  // namespace bench
