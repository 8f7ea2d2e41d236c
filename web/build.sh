#!/usr/bin/env bash
# Builds the web part into build/web/:
#   cbfconv-simd128.wasm   the library and web/src/cbfconv_wasm.cpp, WebAssembly with SIMD
#   cbfconv-portable.wasm  the same without SIMD, for engines that have none
#   module/                the npm package cbfconv (the WebAssembly inside cbfconv.js, and
#                          both .wasm files beside it for init())
#   page/cbfconv.html      the page: one file with its scripts, workers and the module inside
# and, for the web tests (web/test/), build/native's cbf2bmp, bmp2cbf, make_batch and
# the tools' catalogues (build/native/locale).
# Emscripten's system libraries are built once into build/web/cache (85 s
# on this machine); later builds take a few seconds. The npm packages
# of web/package-lock.json are installed into web/node_modules when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
out=build/web
mkdir -p "$out/module" "$out/page"

if [ ! -d web/node_modules/puppeteer-core ] || [ web/package-lock.json -nt web/node_modules/.package-lock.json ]; then
  (cd web && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
fi

# The WebAssembly from the library's CMake target (preset "web", web/CMakeLists.txt).
[ -f build/web/cmake/build.ninja ] || cmake --preset web >/dev/null
cmake --build --preset web

# The web tests compare the module and the page with build/native's cbf2bmp
# and bmp2cbf, in English and in Japanese, and decode make_batch's
# pictures: those, built here, so that the tests never run against missing
# or stale tools.
[ -f build/native/build.ninja ] || cmake --preset native >/dev/null
cmake --build --preset native --target cbf2bmp bmp2cbf make_batch cbf_catalogues

# The page's Japanese for the library's results and the PNG reader's and
# writer's words, from the tools' catalogue (imported as "cbf-results-ja.json").
msggrep --location='cbf/*' --location='formats/png_*' po/ja.po | msgfmt --output-file="$out/cbf-results-ja.mo" -
python3 web/page_results.py "$out/cbf-results-ja.mo" "$out/cbf-results-ja.json"

version=$(sed -n 's/^project(cbfconv VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
# The module and the page's two scripts, bundled by esbuild: the module as
# an ES module with both builds inside as base64 (its imports of
# "cbfconv-simd128.wasm" and "cbfconv-portable.wasm" are found in build/web);
# the page's script and its worker as classic scripts, each with the module
# and the ZIP writer it imports. The worker goes into a
# <script type="text/plain">, from which the page makes a blob URL (a page
# opened from disk may start workers from blob URLs only).
module=$out/module
parts=$out/page/parts
mkdir -p "$parts"
bundle() { NODE_PATH=$out esbuild --bundle --loader:.wasm=base64 --charset=utf8 --log-level=warning "$@"; }
bundle --format=esm web/module/cbfconv.js --outfile="$module/cbfconv.js"
bundle --format=iife web/page/worker.js web/page/page.js --outdir="$parts"
cp web/module/cbfconv.d.ts web/module/README.md "$out"/cbfconv-{simd128,portable}.wasm "$module/"
# The declarations for TypeScript before 5.7, whose typed arrays take no
# buffer type: the same without it.
mkdir -p "$module/ts5.6"
{
  echo "// Types of cbfconv for TypeScript before 5.7: ../cbfconv.d.ts without the buffer types of its arrays."
  echo
  sed -e '1,/^$/d' -e 's/<ArrayBuffer>//g' web/module/cbfconv.d.ts
} >"$module/ts5.6/cbfconv.d.ts"
cp LICENSE "$module/LICENSE"
sed "s/@VERSION@/$version/" web/module/package.json >"$module/package.json"

if grep -qi '</script' "$parts"/*.js; then echo "web: a script holds </script" >&2; exit 1; fi
# Each placeholder of index.html by its file, in one pass.
python3 -c '
import sys
out, version, *pairs = sys.argv[1:]
page = open("web/page/index.html", encoding="utf-8").read().replace("@VERSION@", version)
for key, path in zip(pairs[::2], pairs[1::2]):
    page = page.replace(key, open(path, encoding="utf-8").read())
open(out, "w", encoding="utf-8").write(page)
' "$out/page/cbfconv.html" "$version" @STYLE@ web/page/page.css @WORKER@ "$parts/worker.js" @SCRIPT@ "$parts/page.js"
echo "web: $(stat -c %s "$out/cbfconv-simd128.wasm") + $(stat -c %s "$out/cbfconv-portable.wasm") bytes of WebAssembly (SIMD + portable), $(stat -c %s "$module/cbfconv.js") bytes of module, $(stat -c %s "$out/page/cbfconv.html") bytes of page"
