// greedy_lzss.h — the plainest LZSS writer worth comparing against: at each
// position it takes the longest match in the whole window (3 bytes or
// more), otherwise a literal. Same stream format and window rules as
// cbf::LzssEncode, so cbf::LzssDecode reads it; it exists only to show what
// the real encoder's parse gains.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench {

// Replaces `*stream` with the LZSS stream of `srcSize` bytes.
void GreedyLzssEncode(const uint8_t* src, size_t srcSize, std::vector<uint8_t>* stream);

}  // namespace bench
