#!/usr/bin/env bash
# Installs what is missing, builds everything, and converts the pictures in
# samples/ into out/samples-bmp/ with cbf2bmp.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh native win32 win64
out=out/samples-bmp
mkdir -p "$out"
build/native/tools/cbf2bmp -o "$out" samples/*.cbf
echo
echo "Converted $(ls samples/*.cbf | wc -l) samples; the BMP files are in $(pwd)/$out:"
ls -l "$out"
echo
echo "Windows programs:"
for f in build/win32/tools/cbf2bmp.exe build/win32/converter/picconv.exe build/win32/plugin/picfilter.spi \
         build/win64/plugin/picfilter.sph; do
  if [ -f "$f" ]; then echo "  $(pwd)/$f"; fi
done
