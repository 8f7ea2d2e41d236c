// fuzz_check.h — what the fuzz targets share.
//
// FUZZ_REQUIRE states a property the code under test must keep for every
// input. A broken one prints where and aborts, which libFuzzer records as a
// crash and the replay program (replay_main.cpp) as a failed test.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "cbf/cbf.h"

#define FUZZ_REQUIRE(condition)                                                             \
  do {                                                                                      \
    if (!(condition)) {                                                                     \
      std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                         \
    }                                                                                       \
  } while (0)

// A header may rightly claim gigabytes of pixels in a few megabytes of runs
// (the probe bounds a picture by what its stream could give, up to 4 GiB).
// The CBF targets decode several copies of each picture: one of more than
// this many pixel bytes would count as out of memory in libFuzzer and take
// seconds, so it is left out.
constexpr uint64_t kMostFuzzedPixelBytes = uint64_t{32} << 20;

// True when the header in `data` describes a picture of more pixel bytes
// than kMostFuzzedPixelBytes.
inline bool TooBigToFuzz(const uint8_t* data, size_t size) {
  cbf::CbfPicture picture;
  return cbf::ProbeCbf(data, size, &picture) == cbf::CbfResult::Ok && picture.bitsSize > kMostFuzzedPixelBytes;
}
