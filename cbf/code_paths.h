// code_paths.h — the processor-specific code the decoder may run, internal
// to cbf/.
//
// Every stage with code for particular processors also has a portable form
// that gives the same bytes for every input. The decoder takes the best
// path this build and processor offer; UseCodePath() narrows that, so that
// the tests and the fuzz target can run each path the machine can run
// against the textbook decoder. The choice is one relaxed atomic, read once
// per block or run: threads that decode side by side may read it freely.
#pragma once

#include <atomic>

// Each macro is named after the code path whose code it compiles in; the
// path itself is taken only when the processor has it (BestCodePath).
#if defined(__SSE2__)
#define CBF_SSE2 1
#endif
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define CBF_AVX2 1
#define CBF_AVX2_TARGET __attribute__((target("avx2")))
#endif
// Not for Windows: there the compiler keeps the stack 16-byte aligned and
// may spill 64-byte registers with aligned moves.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
#define CBF_AVX512 1
#define CBF_AVX512_TARGET __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi")))
#endif

namespace cbf {

// Ordered: each path may use what the ones before it use, as far as the
// build has it.
enum class CodePath {
  Portable,  // standard C++ and the compiler's generic vector types only
  Sse2,      // 16-byte SSE2 integer operations, in builds for processors with SSE2
  Avx2,      // 32-byte stores, on x86 processors with AVX2 (found at run time)
  Avx512,    // 64-byte registers and byte permutes, on x86-64 processors with AVX-512 VBMI
};

constexpr CodePath kCodePaths[] = {CodePath::Portable, CodePath::Sse2, CodePath::Avx2, CodePath::Avx512};

inline const char* CodePathName(CodePath path) {
  switch (path) {
    case CodePath::Portable: return "portable";
    case CodePath::Sse2: return "SSE2";
    case CodePath::Avx2: return "AVX2";
    case CodePath::Avx512: return "AVX-512";
  }
  return "?";
}

namespace paths_detail {
// The processor's best path, found on first use. Not a function-local
// static: its locked first-time initialisation keeps a lock object per load
// in the Windows DLLs. Threads that find it unset both store the same value.
inline std::atomic<int> best{-1};
inline std::atomic<int> chosen{-1};  // UseCodePath's; -1: BestCodePath()

inline CodePath FindBestCodePath() {
#if CBF_AVX2
  __builtin_cpu_init();
#if CBF_AVX512
  if (__builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl"))
    return CodePath::Avx512;
#endif
  if (__builtin_cpu_supports("avx2")) return CodePath::Avx2;
#endif
#if CBF_SSE2
  return CodePath::Sse2;
#else
  return CodePath::Portable;
#endif
}
}  // namespace paths_detail

// The best path of this build on this processor.
inline CodePath BestCodePath() {
  int best = paths_detail::best.load(std::memory_order_relaxed);
  if (best < 0) {
    best = static_cast<int>(paths_detail::FindBestCodePath());
    paths_detail::best.store(best, std::memory_order_relaxed);
  }
  return static_cast<CodePath>(best);
}

inline CodePath ActiveCodePath() {
  const int chosen = paths_detail::chosen.load(std::memory_order_relaxed);
  return chosen < 0 ? BestCodePath() : static_cast<CodePath>(chosen);
}

// Makes the decoder take `path` from now on; false, and nothing changes,
// when it is better than BestCodePath().
inline bool UseCodePath(CodePath path) {
  if (static_cast<int>(path) > static_cast<int>(BestCodePath())) return false;
  paths_detail::chosen.store(static_cast<int>(path), std::memory_order_relaxed);
  return true;
}

}  // namespace cbf
