#!/usr/bin/env bash
# The WebAssembly decoder beside the native one in one run: builds
# bench/web_decode_bench.cpp natively (-O3, as the release preset) and with
# emscripten twice (the flags of web/emscripten.sh, as web/build.sh builds
# the module's SIMD and portable builds), runs all three, and prints each
# figure and each WebAssembly build's fastest against the native portable
# path's and the native fastest.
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
for build in simd128 portable; do
  flags=("${wasm_flags[@]}")
  [ "$build" = portable ] || flags+=("${simd_flags[@]}")
  em++ "${flags[@]}" -DCBF_WASM_BUILD="\"wasm-$build\"" "${cbf_includes[@]}" "${program[@]}" "${cbf_sources[@]}" \
    -sALLOW_MEMORY_GROWTH=1 -sENVIRONMENT=node -o "$out/wasm-$build.js"
done
{ "$out/native" "$seconds"; for build in simd128 portable; do node --no-experimental-fetch "$out/wasm-$build.js" "$seconds"; done; } |
  tee "$out/figures.txt"
echo
awk '$1 == "native" { if ($2 == "portable") portable[$4] = $5; best[$4] = $5 }
     $1 ~ /^wasm/ && $5 > fastest[$1 " " $4] { fastest[$1 " " $4] = $5 }
     END { for (key in fastest) { split(key, k, " ")
             printf "%s %s: %.2fx the native portable path, %.2fx the native best\n", k[1], k[2],
                    fastest[key] / portable[k[2]], fastest[key] / best[k[2]] } }' "$out/figures.txt" | sort
