#!/usr/bin/env bash
# The plug-in and the codec of one bitness loaded, used and unloaded CYCLES
# times each by dll_cycle_host under Wine, in a fresh prefix of its own:
# the plug-in through its exports, the codec through DllGetClassObject, each
# by one thread and by four at once; then the codec registered with
# regsvr32 and cycled COM_CYCLES times through CoCreateInstance and
# CoFreeUnusedLibrariesEx, and removed again.
#   dll_cycles_test.sh WINE_RUN ARCH HOST PLUGIN CODEC WORK_DIR CYCLES COM_CYCLES
# WINE_RUN is cmake/wine-run.sh, ARCH win32 or win64. Prints the host's
# figures; exits 1 when any run failed.
set -euo pipefail
wine_run=$1 arch=$2 host=$3 plugin=$4 codec=$5 work=$6 cycles=$7 com_cycles=$8

rm -rf "$work"
mkdir -p "$work"
export WINEPREFIX=$work/prefix
cp "$plugin" "$codec" "$work/"
windows_path() { echo "Z:$(echo "$1" | tr / '\\')"; }
plugin_path=$(windows_path "$work/$(basename "$plugin")")
codec_path=$(windows_path "$work/$(basename "$codec")")
run() { "$wine_run" "$arch" "$@"; }
stop() { WINEPREFIX=$WINEPREFIX wineserver -k 2>/dev/null || true; }
trap stop EXIT

failed=0
cycle() {
  local status=0
  run "$host" "$@" || status=$?
  [ $status = 0 ] || { echo "dll_cycle_host $* exited with $status"; failed=1; }
  echo
}
cycle plugin "$plugin_path" "$cycles"
cycle plugin "$plugin_path" "$cycles" 4
cycle codec "$codec_path" "$cycles"
cycle codec "$codec_path" "$cycles" 4
run regsvr32 /s "$codec_path"
cycle com "$codec_path" "$com_cycles"
run regsvr32 /s /u "$codec_path"
exit $failed
