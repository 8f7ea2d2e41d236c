# Sourced by web/build.sh and bench/web_bench.sh: emscripten's settings and
# the library's sources, for every WebAssembly build of this tree.
#   cbf_sources  the library without its x86-only code-path file
#   cbf_includes where the library's headers are: its public API as "cbf/cbf.h",
#                its own as "cbf/format.h", "endian/le.h" (cbf/endian/)
#   wasm_flags   compiler flags of the portable build, for every engine
#   simd_flags   added for the SIMD build: -msse2 has emscripten map SSE2's
#                intrinsics onto WebAssembly's 128-bit SIMD, so the decoder
#                takes its SSE2 path (see docs/web.md for the figures)
# Emscripten's system libraries are built once into build/web/cache.
export EM_CACHE=$PWD/build/web/cache EM_FROZEN_CACHE= NODE_PATH=/usr/share/nodejs
cbf_sources=(cbf/header.cpp cbf/lzss_expand.cpp cbf/pixel_writers.cpp cbf/decode.cpp cbf/bmp.cpp cbf/encode.cpp cbf/lzss_encode.cpp)
cbf_includes=(-Icbf/include -I. -Icbf)
wasm_flags=(-O3 -DNDEBUG -std=c++17 -fno-exceptions)
simd_flags=(-msimd128 -msse2)
