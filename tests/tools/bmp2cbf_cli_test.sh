#!/usr/bin/env bash
# cbf2bmp, then bmp2cbf, then cbf2bmp again must give back the first BMP
# byte for byte, whichever variant bmp2cbf writes; cbf2bmp --png must give
# the same pixels; and bmp2cbf's choices, refusals and exit status.
#   bmp2cbf_cli_test.sh WORKDIR "EMULATOR" CBF2BMP BMP2CBF WRITE_TEST_CBFS SAMPLES_DIR
# EMULATOR is empty natively and the Wine runner for Windows programs.
set -euo pipefail
work=$1
read -r -a emulator <<<"$2"
cbf2bmp=$3 bmp2cbf=$4 write_test_cbfs=$5 samples=$6

rm -rf "$work"
mkdir -p "$work"/{orig,first,default,cbf1,cbf3,second,like,png}
cd "$work"
run() { "${emulator[@]}" "$@"; }
fail() { echo "FAIL: $*" >&2; exit 1; }
size() { stat -c %s "$1"; }
field() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }  # 32-bit field at offset $2
aligned() { [ $(( $(field "$1" 4) % 8 )) -eq 0 ] && [ $(( $(field "$1" 8) % 8 )) -eq 0 ]; }

run "$write_test_cbfs" orig
cp "$samples"/*.cbf orig/
run "$cbf2bmp" -o first orig/*.cbf
names=()
for f in orig/*.cbf; do names+=("$(basename "$f" .cbf)"); done

# Every variant that the size allows, and the default.
aligned_bmps=()
for n in "${names[@]}"; do aligned "orig/$n.cbf" && aligned_bmps+=("first/$n.bmp"); done
run "$bmp2cbf" -o default first/*.bmp
run "$bmp2cbf" --cbf3 -o cbf3 first/*.bmp
run "$bmp2cbf" --cbf1 -o cbf1 "${aligned_bmps[@]}"
for dir in default cbf1 cbf3; do
  mkdir -p "second/$dir"
  run "$cbf2bmp" -o "second/$dir" "$dir"/*.cbf
done
for n in "${names[@]}"; do
  for dir in default cbf3 cbf1; do
    [ "$dir" = cbf1 ] && ! aligned "orig/$n.cbf" && continue
    cmp -s "first/$n.bmp" "second/$dir/$n.bmp" || fail "$n: the BMP from $dir/$n.cbf differs from the first one"
  done
  # The default is the smaller of the two.
  best=$(size "cbf3/$n.cbf")
  if aligned "orig/$n.cbf" && [ "$(size "cbf1/$n.cbf")" -lt "$best" ]; then best=$(size "cbf1/$n.cbf"); fi
  [ "$(size "default/$n.cbf")" -eq "$best" ] || fail "$n: the default is not the smaller variant"
  [ "$(field "default/$n.cbf" 12)" = 0 ] && [ "$(field "default/$n.cbf" 16)" = 0 ] || fail "$n: aux fields not 0"
done

# cbf2bmp --png: the same pixels as the BMP files, read by Pillow.
run "$cbf2bmp" --png -o png orig/*.cbf
/usr/bin/python3 - "${names[@]}" <<'PY' || fail "the PNG files differ from the BMP files"
import sys
from PIL import Image
for name in sys.argv[1:]:
    with Image.open(f"first/{name}.bmp") as bmp, Image.open(f"png/{name}.png") as png:
        if png.size != bmp.size or png.convert("RGB").tobytes() != bmp.convert("RGB").tobytes():
            sys.exit(f"{name}: the PNG file's pixels differ")
PY

# --like copies aux1 and aux2 from the original.
like=orig/flat-333x77-cbf3.cbf
run "$bmp2cbf" --like "$like" -o like first/flat-333x77-cbf3.bmp
for offset in 12 16; do
  [ "$(field like/flat-333x77-cbf3.cbf $offset)" = "$(field "$like" $offset)" ] || fail "--like: field at $offset"
done
[ "$(field "$like" 12)" != 0 ] || fail "the test picture should have aux1 set"
# Only the header counts: a --like file whose picture cannot be decoded (its
# stream cut off, its width past what a bitmap holds) still gives its fields.
mkdir -p damaged-like
head -c 28 "$like" >damaged.cbf
printf '\xff\xff\xff\xff' | dd of=damaged.cbf bs=1 seek=4 conv=notrunc status=none
run "$bmp2cbf" --like damaged.cbf -o damaged-like first/flat-333x77-cbf3.bmp
for offset in 12 16; do
  [ "$(field damaged-like/flat-333x77-cbf3.cbf $offset)" = "$(field "$like" $offset)" ] ||
    fail "--like a damaged picture: field at $offset"
done
# A --like file that is not CBF stops the run before any file is written.
mkdir -p unlike
set +e
run "$bmp2cbf" --like first/photo-8x8-cbf1.bmp -o unlike first/photo-8x8-cbf1.bmp 2>err.txt
status=$?
set -e
[ $status -eq 1 ] && grep -q "not a CBF picture" err.txt || fail "--like a BMP: status $status, $(cat err.txt)"
[ -z "$(ls unlike)" ] || fail "--like a BMP: a file was written"

# CBF1 for a size that is not a multiple of 8 is refused, saying so.
set +e
run "$bmp2cbf" --cbf1 -o like first/flat-333x77-cbf3.bmp first/photo-8x8-cbf1.bmp 2>err.txt
status=$?
set -e
[ $status -eq 1 ] || fail "--cbf1 on 333 x 77: exit status $status"
[ "$(wc -l <err.txt)" -eq 1 ] && grep -q "multiples of 8" err.txt || fail "--cbf1 on 333 x 77: $(cat err.txt)"
[ -f like/photo-8x8-cbf1.cbf ] || fail "the good file of the batch was not written"

# Files that are neither BMP nor PNG: one line each, status 1; usage errors: status 2.
set +e
run "$bmp2cbf" -o like orig/photo-8x8-cbf1.cbf missing.bmp 2>err.txt
status=$?
run "$bmp2cbf" 2>/dev/null
usage=$?
run "$bmp2cbf" --cbf9 first/photo-8x8-cbf1.bmp 2>/dev/null
unknown=$?
set -e
[ $status -eq 1 ] && [ "$(wc -l <err.txt)" -eq 2 ] || fail "bad inputs: status $status, $(cat err.txt)"
grep -q "neither a BMP nor a PNG file" err.txt || fail "bad inputs: $(cat err.txt)"
[ $usage -eq 2 ] && [ $unknown -eq 2 ] || fail "usage errors: status $usage and $unknown"
ls like/*.tmp-* 2>/dev/null && fail "a temporary file was left behind"
echo "bmp2cbf round trip: ${#names[@]} pictures, every variant, byte for byte"
