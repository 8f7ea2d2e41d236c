#!/usr/bin/env bash
# The WebAssembly decoder beside the native one in one run: builds
# bench/web_decode_bench.cpp natively (the release preset) and with
# emscripten twice (preset "web", on the library's SIMD and portable builds,
# as the module's), runs all three, and prints each
# figure and each WebAssembly build's fastest against the native portable
# path's and the native fastest.
#   bench/web_bench.sh [SECONDS_PER_CASE]   (default 2)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-2}
out=build/web/bench
mkdir -p "$out"
[ -f build/release/build.ninja ] || cmake --preset release >/dev/null
cmake --build --preset release --target web_decode_bench
[ -f build/web/cmake/build.ninja ] || cmake --preset web >/dev/null
cmake --build --preset web --target web_decode_bench_simd128 web_decode_bench_portable
wasm=build/web/cmake/web
{ build/release/bench/web_decode_bench "$seconds"
  for build in simd128 portable; do node --no-experimental-fetch "$wasm/web_decode_bench_$build.js" "$seconds"; done; } |
  tee "$out/figures.txt"
echo
awk '$1 == "native" { if ($2 == "portable") portable[$4] = $5; if ($5 > best[$4]) best[$4] = $5 }
     $1 ~ /^wasm/ && $5 > fastest[$1 " " $4] { fastest[$1 " " $4] = $5 }
     END { for (key in fastest) { split(key, k, " ")
             printf "%s %s: %.2fx the native portable path, %.2fx the native best\n", k[1], k[2],
                    fastest[key] / portable[k[2]], fastest[key] / best[k[2]] } }' "$out/figures.txt" | sort
