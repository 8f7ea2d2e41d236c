// fuzz_check.h — what the fuzz targets share.
//
// FUZZ_REQUIRE states a property the code under test must keep for every
// input. A broken one prints where and aborts, which libFuzzer records as a
// crash and the replay program (replay_main.cpp) as a failed test.
#pragma once

#include <cstdio>
#include <cstdlib>

#define FUZZ_REQUIRE(condition)                                                            \
  do {                                                                                     \
    if (!(condition)) {                                                                    \
      std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                        \
    }                                                                                      \
  } while (0)
