#!/usr/bin/env bash
# The -r scan of a big tree: 100,000 files in 1,000 folders, converted by
# cbf2bmp -r (tiny 1x1 pictures, so that the scan and the per-file work
# show), and the same tree of .txt files, which the scan lists and skips.
# Prints the seconds and the peak resident memory of each run. Input and
# output live in /dev/shm.
#   bench/scan_bench.sh [BUILD_DIR] [FILES]   (default: build/release, 100000)
# With a Windows build folder (build/win64) the program runs under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
files=${2:-100000}
program=$build/tools/cbf2bmp
runner=()
if [ -f "$program.exe" ]; then
  program=$program.exe
  runner=(cmake/wine-run.sh "$(basename "$build")")
  case $(basename "$build") in win32|win64) ;; *) runner=(cmake/wine-run.sh win64) ;; esac
fi
work=$(mktemp -d /dev/shm/scan-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
python3 - "$work" "$files" <<'EOF'
import os, struct, sys
root, count = sys.argv[1], int(sys.argv[2])
# A 1x1 CBF3 picture: a flag byte for four literals, one run record.
picture = struct.pack("<4s6I", b"CBF3", 1, 1, 0, 0, 5, 4) + bytes([0x0F, 10, 20, 30, 1])
for i in range(count):
    for tree, name, data in (("pictures", f"p{i:06d}.cbf", picture), ("text", f"t{i:06d}.txt", b"x")):
        folder = os.path.join(root, tree, f"folder{i // 100:04d}")
        if i % 100 == 0:
            os.makedirs(folder)
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
EOF

# Seconds, seconds before the first output file (the listing and planning,
# when nothing shows on a pipe) and peak resident memory in MiB of one run.
# The peak is the program's own VmHWM, read until it ends (under Wine the
# program is not the process that the wrapper's caller waits for, and it
# shows under its Windows path).
measure() {
  rm -rf "$work/out"
  local start end first= peak=0 pid hwm
  start=$(date +%s.%N)
  "${runner[@]}" "$program" -q -r -o "$work/out" "$@" >/dev/null 2>&1 &
  while kill -0 $! 2>/dev/null; do
    for pid in $(pgrep -f -- "$(basename "$program") -q -r" || true); do
      hwm=$(awk '/^VmHWM/ { print $2 }' "/proc/$pid/status" 2>/dev/null || true)
      [ -n "$hwm" ] && [ "$hwm" -gt "$peak" ] && peak=$hwm
    done
    if [ -z "$first" ] && [ -n "$(find "$work/out" -name '*.bmp' -print -quit 2>/dev/null)" ]; then
      first=$(date +%s.%N)
    fi
    sleep 0.05
  done
  wait $! || true
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" -v f="${first:-}" -v kb="$peak" \
    'BEGIN { printf "%.2f | %s | %.1f", e - s, f == "" ? "-" : sprintf("%.2f", f - s), kb / 1024 }'
}

echo
echo "cbf2bmp -r over $files files in $((files / 100)) folders${runner:+, under Wine ($(basename "$build"))}, $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| tree | seconds | seconds to the first file | peak MiB |"
echo "|---|--:|--:|--:|"
echo "| .txt files only (scanned, skipped) | $(measure "$work/text") |"
echo "| 1x1 pictures (scanned, converted) | $(measure "$work/pictures") |"
