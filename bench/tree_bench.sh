#!/usr/bin/env bash
# A whole installation's tree: 2000 small pictures in 20 folders that reuse
# the same names, converted with cbf2bmp -r, against the same 2000 pictures
# under names of their own given as a list. Prints the best of five runs of
# each, in seconds. Input and output live in /dev/shm.
#   bench/tree_bench.sh [BUILD_DIR]   (default: build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
samples=(samples/*.cbf)
work=$(mktemp -d /dev/shm/tree-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree" "$work/list"
for d in $(seq -w 0 19); do
  mkdir -p "$work/tree/d$d"
  for s in $(seq -w 0 99); do
    sample=${samples[$(( (10#$d * 100 + 10#$s) % ${#samples[@]} ))]}
    cp "$sample" "$work/tree/d$d/s00$s.cbf"
    cp "$sample" "$work/list/d$d-s00$s.cbf"
  done
done

best_of_five() {
  local best=
  for _ in 1 2 3 4 5; do
    rm -rf "$work/out"
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    best=$(echo "$start $end $best" | awk '{t = $2 - $1; if ($3 == "" || t < $3) print t; else print $3}')
  done
  echo "$best"
}

tree=$(best_of_five "$build/tools/cbf2bmp" -q -r -o "$work/out" "$work/tree")
list=$(best_of_five "$build/tools/cbf2bmp" -q -o "$work/out" "$work"/list/*.cbf)
echo
echo "cbf2bmp on 2000 small pictures, $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| input | seconds |"
echo "|---|--:|"
echo "| 20 folders with -r | $tree |"
echo "| 2000 files as a list | $list |"
