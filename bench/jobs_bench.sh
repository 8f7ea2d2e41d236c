#!/usr/bin/env bash
# Batch conversion at scale: 64 full-HD pictures converted by cbf2bmp with
# 1, 2, 4, ... threads up to the number of cores; prints files per second,
# the speed-up over one thread, and that speed-up per thread. Input and output
# live in /dev/shm, so that the disk does not set the pace.
#   bench/jobs_bench.sh [BUILD_DIR]   (default: build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
files=64
cores=$(nproc)
work=$(mktemp -d /dev/shm/jobs-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in" "$work/out"
timeout 600 "$build/bench/make_batch" "$work/in" "$files"

# Best of three runs, in seconds.
best_time() {
  local best=
  for _ in 1 2 3; do
    rm -f "$work"/out/*
    local start end
    start=$(date +%s.%N)
    timeout 600 "$build/tools/cbf2bmp" -q -o "$work/out" --jobs "$1" "$work"/in/*.cbf >/dev/null
    end=$(date +%s.%N)
    best=$(echo "$start $end $best" | awk '{t = $2 - $1; if ($3 == "" || t < $3) print t; else print $3}')
  done
  echo "$best"
}

threads=(1)
for n in 2 4 8; do [ "$n" -lt "$cores" ] && threads+=("$n"); done
threads+=("$cores")
echo
echo "cbf2bmp on $files pictures of 1920x1080, $cores cores, load average before the runs $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| threads | seconds | files/s | speed-up | speed-up per thread |"
echo "|--:|--:|--:|--:|--:|"
one=
for n in "${threads[@]}"; do
  t=$(best_time "$n")
  [ -n "$one" ] || one=$t
  awk -v n="$n" -v t="$t" -v one="$one" -v files="$files" \
    'BEGIN { printf "| %d | %.3f | %.1f | %.2f | %.2f |\n", n, t, files / t, one / t, one / t / n }'
done
