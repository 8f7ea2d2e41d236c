#!/usr/bin/env bash
# A host's whole life: each DLL of the 32- and 64-bit Windows builds loaded,
# used and unloaded CYCLES times under Wine (the plug-in through its
# exports, the codec through DllGetClassObject, by one thread and by four),
# and the codec COM_CYCLES times through COM; tests/dlls/dll_cycles_test.sh
# with more cycles. Prints, per run, the next free TLS index, the next
# handle value and the committed memory after the first cycle, the
# thousandth, and nine more times up to the last.
#   bench/dll_cycles.sh [CYCLES [COM_CYCLES [BUILD...]]]
#   (default: 100000 10000 build/win32 build/win64)
set -euo pipefail
cd "$(dirname "$0")/.."
cycles=${1:-100000}
com_cycles=${2:-10000}
shift $(($# < 2 ? $# : 2))
builds=("$@")
[ ${#builds[@]} -gt 0 ] || builds=(build/win32 build/win64)
status=0
for build in "${builds[@]}"; do
  arch=win32
  [ -f "$build/plugin/picfilter.sph" ] && arch=win64
  echo "=== $build ($arch): $cycles cycles of each DLL, $com_cycles through COM"
  tests/dlls/dll_cycles_test.sh "$(pwd)/cmake/wine-run.sh" $arch "$build/tests/dlls/dll_cycle_host.exe" \
    "$build"/plugin/picfilter.sp? "$build/wic/cbfwic.dll" "$(pwd)/$build/tests/dlls/bench-cycles" \
    "$cycles" "$com_cycles" || status=1
done
exit $status
