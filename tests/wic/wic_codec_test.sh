#!/usr/bin/env bash
# The real cbfwic.dll under Wine, in a fresh prefix of its own: registered
# with regsvr32, used by the host program, removed with regsvr32 /u.
#   wic_codec_test.sh WINE_RUN ARCH DLL HOST WORK_DIR
# WINE_RUN is cmake/wine-run.sh, ARCH win32 or win64.
set -euo pipefail
wine_run=$1 arch=$2 dll=$3 host=$4 work=$5

# Statically linked: nothing but system DLLs, and the four COM server entries.
imports=$(objdump -p "$dll" | sed -n 's/^\s*DLL Name: //p' | tr '[:upper:]' '[:lower:]' | sort -u)
for name in $imports; do
  case $name in
    kernel32.dll | msvcrt.dll | ole32.dll | oleaut32.dll | advapi32.dll) ;;
    *) echo "cbfwic.dll imports $name"; exit 1 ;;
  esac
done
exports=$(objdump -p "$dll" | sed -En 's/^\s*\[ *[0-9]+\] ([A-Za-z_][A-Za-z0-9_@]*)$/\1/p' | sort | tr '\n' ' ')
if [ "$exports" != "DllCanUnloadNow DllGetClassObject DllRegisterServer DllUnregisterServer " ]; then
  echo "cbfwic.dll exports: $exports"
  exit 1
fi

rm -rf "$work"
mkdir -p "$work"
export WINEPREFIX=$work/prefix
# The DLL stays where regsvr32 registered it, in the test's own folder.
cp "$dll" "$work/cbfwic.dll"
dll_path="Z:$(echo "$work/cbfwic.dll" | tr / '\\')"
run() { "$wine_run" "$arch" "$@"; }
stop() { WINEPREFIX=$WINEPREFIX wineserver -k 2>/dev/null || true; }
trap stop EXIT

run regsvr32 /s "$dll_path"
run "$host" --gtest_filter='Registered.*' --gtest_brief=1
run regsvr32 /s /u "$dll_path"
run "$host" --gtest_filter='Unregistered.*' --gtest_brief=1
echo "cbfwic.dll ($arch): registered, used and removed"

# The extension's Content Type: the codec's own where there was none, and
# removed with it; another program's kept through registering and removing.
# The extension's keys live in the 64-bit view, where Explorer looks.
view=
[ "$arch" = win64 ] && view=/reg:64
content_type() {
  { run reg query 'HKCR\.cbf' /v 'Content Type' $view 2>/dev/null || true; } | tr -d '\r' |
    sed -n 's/^ *Content Type *REG_SZ *//p'
}
expect_content_type() {
  local got
  got=$(content_type)
  [ "$got" = "$1" ] || { echo "after $2, the Content Type of .cbf is '$got', not '$1'"; exit 1; }
}
run regsvr32 /s "$dll_path"
expect_content_type image/x-cbf "registering with none there"
run regsvr32 /s /u "$dll_path"
expect_content_type "" "removing the codec's own"
run reg add 'HKCR\.cbf' /v 'Content Type' /t REG_SZ /d application/x-velmora-picture /f $view >/dev/null
run regsvr32 /s "$dll_path"
expect_content_type application/x-velmora-picture "registering over another program's"
run "$host" --gtest_filter='Registered.EverySampleOpens*' --gtest_brief=1 >/dev/null
run regsvr32 /s /u "$dll_path"
expect_content_type application/x-velmora-picture "removing the codec"
echo "cbfwic.dll ($arch): the .cbf Content Type of another program kept and left in place"
