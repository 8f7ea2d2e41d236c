#!/usr/bin/env bash
# The WebAssembly decoder beside the native one in one run: builds
# bench/web_decode_bench.cpp natively (-O3, as the release preset) and with
# emscripten (-O3 -msimd128 -msse2, as web/build.sh builds the module), runs both,
# and prints each figure and the WebAssembly's against the native portable
# path's.
#   bench/web_bench.sh [SECONDS_PER_CASE]   (default 2)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-2}
out=build/web/bench
mkdir -p "$out"
export EM_CACHE=$PWD/build/web/cache EM_FROZEN_CACHE= NODE_PATH=/usr/share/nodejs
library=(cbf/header.cpp cbf/lzss.cpp cbf/stages.cpp cbf/decode.cpp cbf/bmp.cpp cbf/encode.cpp cbf/lzss_encode.cpp)
program=(bench/web_decode_bench.cpp testsupport/pictures.cpp)
g++ -O3 -DNDEBUG -std=c++17 -Icbf -Itestsupport "${program[@]}" "${library[@]}" cbf/avx512.cpp -o "$out/native"
em++ -O3 -DNDEBUG -std=c++17 -msimd128 -msse2 -fno-exceptions -Icbf -Itestsupport "${program[@]}" "${library[@]}" \
  -sALLOW_MEMORY_GROWTH=1 -sENVIRONMENT=node -o "$out/wasm.js" 2>/dev/null
{ "$out/native" "$seconds"; node --no-experimental-fetch "$out/wasm.js" "$seconds"; } | tee "$out/figures.txt"
echo
awk '$1 == "native" && $2 == "portable" { portable[$4] = $5 }
     $1 == "wasm" && $2 != "portable" { printf "wasm %s: %.2fx the native portable path\n", $4, $5 / portable[$4] }' "$out/figures.txt"
