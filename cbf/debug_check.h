// debug_check.h — CBF_DEBUG_CHECK(condition), internal to cbf/: what a fast
// path takes for granted on entry, checked at run time in the sanitizer
// and fuzz builds (CBF_DEBUG_CHECKS, set by cbf/CMakeLists.txt) and
// compiled away elsewhere. A condition that fails names itself and its
// place on stderr and aborts, so that a fuzzer reports the input that led
// there; a fast path entered with too little input, room or allowed output
// would otherwise read or write past its bounds without a word.
// Conditions are not evaluated in the other builds: write none with side
// effects.
#pragma once

#if CBF_DEBUG_CHECKS
#include <cstdio>
#include <cstdlib>

#define CBF_DEBUG_CHECK(condition) \
  ((condition)                     \
       ? static_cast<void>(0)      \
       : (std::fprintf(stderr, "%s:%d: CBF_DEBUG_CHECK(%s) failed\n", __FILE__, __LINE__, #condition), std::abort()))
#else
// sizeof: the names in the condition count as used, and nothing runs.
#define CBF_DEBUG_CHECK(condition) static_cast<void>(sizeof(condition))
#endif
