// decode_bench_lz4.h — the library's LZSS stage beside LZ4, an outside
// reference for what a fast LZ decoder does with the same output. Native
// benchmark only: the programs never link LZ4.
//
// For every benchmark case, the LZSS stage's own output (what LzssDecode
// makes of the file's stream) is compressed once with LZ4HC at its highest
// level; then the stage is timed expanding the file's stream, and LZ4 with
// LZ4_decompress_safe expanding its own, into the same output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bench/decode_cases.h"

namespace bench {

struct LzssBeside {
  const DecodeCase* input;
  const uint8_t* stream;  // the file's LZSS stream
  size_t streamBytes;
  size_t outputBytes;        // what the stream expands to
  std::vector<uint8_t> lz4;  // the same output, LZ4HC at its highest level
};

// One per case whose stream expands without error.
std::vector<LzssBeside> MakeLzssBeside(const std::vector<DecodeCase>& cases);

// Expand into `to` (outputBytes); false when the result is not whole.
bool ExpandWithLzssStage(const LzssBeside& c, uint8_t* to);
bool ExpandWithLz4(const LzssBeside& c, uint8_t* to);

struct LzssBesideRow {
  const LzssBeside* input;
  double lzssSeconds;
  double lz4Seconds;
};

// Per case: bytes of the output and of both streams; milliseconds and MB/s of
// output of each, and the stage's time over LZ4's.
void PrintLzssBesideTable(const std::vector<LzssBesideRow>& rows, const char* title);

}  // namespace bench
