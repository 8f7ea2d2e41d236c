#!/usr/bin/env bash
# The WebAssembly decoder beside the native one in one run: builds
# bench/web_decode_bench.cpp natively (-O3, as the release preset) and with
# emscripten (the flags of web/emscripten.sh, as web/build.sh builds the
# module), runs both, and prints each figure and the WebAssembly's against
# the native portable path's.
#   bench/web_bench.sh [SECONDS_PER_CASE]   (default 2)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-2}
out=build/web/bench
mkdir -p "$out"
source web/emscripten.sh
program=(bench/web_decode_bench.cpp testsupport/pictures.cpp)
g++ -O3 -DNDEBUG -std=c++17 "${cbf_includes[@]}" "${program[@]}" "${cbf_sources[@]}" cbf/avx512.cpp \
  -o "$out/native"
em++ "${wasm_flags[@]}" "${cbf_includes[@]}" "${program[@]}" "${cbf_sources[@]}" \
  -sALLOW_MEMORY_GROWTH=1 -sENVIRONMENT=node -o "$out/wasm.js"
{ "$out/native" "$seconds"; node --no-experimental-fetch "$out/wasm.js" "$seconds"; } | tee "$out/figures.txt"
echo
awk '$1 == "native" && $2 == "portable" { portable[$4] = $5 }
     $1 == "wasm" && $2 != "portable" { printf "wasm %s: %.2fx the native portable path\n", $4, $5 / portable[$4] }' "$out/figures.txt"
