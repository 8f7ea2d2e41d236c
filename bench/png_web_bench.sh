#!/usr/bin/env bash
# The page's PNG files: Chromium's own encoder (OffscreenCanvas
# convertToBlob, what web/page/worker.js uses) against cbf2bmp's PNG writer
# compiled to WebAssembly, on the pictures of bench/png_corpus.py (made by
# bench/png_bench.py into build/png-bench): bytes and seconds by kind.
#   bench/png_web_bench.sh [LEVEL]   (default: cbf2bmp's default level)
# zlib for WebAssembly is built from Debian's source package of the zlib
# that the native and Windows builds link (the version of zlib1g-dev),
# fetched with apt-get source through a private list of Debian's source
# indices made from the system's own apt sources; nothing of the system's
# apt state changes. Emscripten's own ports cannot be downloaded here.
set -euo pipefail
cd "$(dirname "$0")/.."
out=build/web/png-bench
mkdir -p "$out"
[ -d build/png-bench/bmp ] || { echo "run bench/png_bench.py first (it makes build/png-bench)" >&2; exit 2; }

# Debian's zlib source, unpacked with its patches, once.
zlib=$out/zlib
if [ ! -f "$zlib/deflate.c" ]; then
  apt=$out/apt
  rm -rf "$apt" "$zlib"
  mkdir -p "$apt/sources" "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/source"
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] && sed 's/^Types: deb$/Types: deb-src/' "$file" >"$apt/sources/$(basename "$file")"
  done
  [ -f /etc/apt/sources.list ] && sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >"$apt/sources/system.list"
  private=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$PWD/$apt/sources"
           -o "Dir::State::Lists=$PWD/$apt/lists" -o "Dir::Cache=$PWD/$apt/cache")
  apt-get "${private[@]}" -qq update
  version=$(dpkg-query -W -f='${Version}' zlib1g-dev)
  (cd "$apt/source" && apt-get "${private[@]}" -qq source --download-only "zlib=$version" &&
     dpkg-source -x --skip-debianization ./*.dsc unpacked >/dev/null)
  mv "$apt/source/unpacked" "$zlib"
fi

# The writer and zlib as one WebAssembly module, on one thread.
# Emscripten's system libraries, built once for the web build (CMakePresets.json, preset "web").
export EM_CACHE=$PWD/build/web/cache EM_FROZEN_CACHE= NODE_PATH=/usr/share/nodejs
wasm=$out/png_web.wasm
objects=()
for part in adler32 crc32 deflate trees zutil; do
  emcc -O3 -DNDEBUG -msimd128 -c "$zlib/$part.c" -o "$out/zlib-$part.o"
  objects+=("$out/zlib-$part.o")
done
emcc -O3 -DNDEBUG -msimd128 -std=c++17 -Icbf/include -I. -I"$zlib" \
  bench/png_web_encode.cpp formats/png_writer.cpp formats/png_colours.cpp cbf/header.cpp "${objects[@]}" \
  -o "$wasm" --no-entry -sSTANDALONE_WASM -sALLOW_MEMORY_GROWTH=1 \
  -sEXPORTED_FUNCTIONS=_malloc,_free,_png_encode
[ -d web/node_modules/puppeteer-core ] || (cd web && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
[ "${PNG_WEB_BUILD_ONLY:-}" ] && exit 0
exec node bench/png_web_bench.mjs "$wasm" "${1:-}"
