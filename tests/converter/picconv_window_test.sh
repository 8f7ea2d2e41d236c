#!/usr/bin/env bash
# The real picconv.exe under Wine, driven by picconv_driver in a hidden
# window station, in a fresh Wine prefix of its own (the open-file dialog
# remembers its last folder in the prefix, and the start folder comes from
# the registry).
#   picconv_window_test.sh PICCONV.EXE PICCONV_DRIVER.EXE CBF2BMP.EXE SAMPLES_DIR
set -euo pipefail
picconv=$(realpath "$1") driver=$(realpath "$2") cbf2bmp=$(realpath "$3") samples=$(realpath "$4")

work=$(mktemp -d /tmp/picconv-window-XXXXXX)
export WINEPREFIX=$work/prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
export LANG=ja_JP.UTF-8  # non-ASCII arguments pass to Wine only under UTF-8
unset DISPLAY
full=$work/full  # a small filesystem, filled up
cleanup() {
  timeout 20 wineserver -k >/dev/null 2>&1 || true
  ! mountpoint -q "$full" || umount "$full"
  rm -rf "$work"
}
trap cleanup EXIT
# Nothing to choose here: the dialog must find the samples in the folder
# from the registry.
cd "$work"

# Wine's services inherit the standard streams of the program that starts
# them: every Wine program here writes to a file, so none holds ctest's pipe.
wine_logged() {
  local log=$work/wine.log status=0
  timeout 120 wine "$@" >"$log" 2>&1 || status=$?
  cat "$log"
  return $status
}

timeout 120 wineboot -i >/dev/null 2>&1
timeout 30 wineserver -p60 >/dev/null 2>&1 || true
# The fonts for the Japanese texts and the captions.
fonts=$WINEPREFIX/drive_c/windows/Fonts
mkdir -p "$fonts"
cp /usr/share/fonts/opentype/ipafont-gothic/*.ttf /usr/share/wine/fonts/* "$fonts/"

# Velmora's install folder, recorded where picconv looks for it.
install=$work/Velmora
mkdir -p "$install/Resource" "$work/app" "$work/reference" "$work/fatal"
cp "$samples"/*.cbf "$install/Resource/"
wide_name=絵그림  # outside every ANSI code page
cp "$samples/gradient-cbf3.cbf" "$install/Resource/$wide_name.cbf"
printf 'not a picture\n' >"$install/Resource/notes.txt"
head -c 100 "$samples/photo-cbf1.cbf" >"$install/Resource/cut.cbf"  # its stream cut off
long_name=イベントCG_第03章_夜の港で再会する二人_差分A_高解像度版_0001
cp "$samples/flat-cbf3.cbf" "$install/Resource/$long_name.cbf"
cp "$picconv" "$work/app/picconv.exe"
wine_logged reg add 'HKCU\Software\Kestrune\Sorvik' /v INSTALLPATH /t REG_SZ /d "$(winepath -w "$install")" /f >/dev/null

wine_logged "$cbf2bmp" -o "$(winepath -w "$work/reference")" \
  "$(winepath -w "$install/Resource/gradient-cbf1.cbf")" "$(winepath -w "$install/Resource/$wide_name.cbf")" \
  "$(winepath -w "$install/Resource/bands-cbf3.cbf")" "$(winepath -w "$install/Resource/checker-cbf1.cbf")" \
  "$(winepath -w "$install/Resource/$long_name.cbf")"

wine_logged "$driver" batch "$(winepath -w "$work/app/picconv.exe")" cut.cbf
wine_logged "$driver" status "$(winepath -w "$work/app/picconv.exe")" "$(winepath -w "$install/Resource/$long_name.cbf")" 96
for name in gradient-cbf1 "$wide_name" bands-cbf3 checker-cbf1 "$long_name"; do
  cmp "$work/reference/$name.bmp" "$work/app/$name.bmp"
done
echo "ok: the BMP files are byte-identical to cbf2bmp's"
leftovers=$(ls "$work/app" | grep -v -e '^picconv\.exe$' -e '\.bmp$' || true)
[ -z "$leftovers" ] || { echo "FAIL: left in the program's folder: $leftovers"; exit 1; }

# The output name taken by a folder: the BMP cannot be written
# (ERROR_ACCESS_DENIED).
cp "$picconv" "$work/fatal/picconv.exe"
mkdir "$work/fatal/gradient-cbf3.bmp"
wine_logged "$driver" fatal "$(winepath -w "$work/fatal/picconv.exe")" \
  "$(winepath -w "$install/Resource/gradient-cbf3.cbf")" "$(winepath -w "$work/fatal")\\gradient-cbf3.bmp" 5
[ "$(ls "$work/fatal")" = "$(printf 'gradient-cbf3.bmp\npicconv.exe')" ] || { echo "FAIL: a file was left behind"; exit 1; }

# The program's folder on a full filesystem (ERROR_DISK_FULL).
mkdir "$full"
if mount -t tmpfs -o size=4m tmpfs "$full" 2>"$work/mount.log"; then
  cp "$picconv" "$full/picconv.exe"
  dd if=/dev/zero of="$full/filler" bs=4096 >/dev/null 2>&1 || true  # until no room is left
  wine_logged "$driver" fatal "$(winepath -w "$full/picconv.exe")" \
    "$(winepath -w "$install/Resource/photo-cbf1.cbf")" "$(winepath -w "$full")\\photo-cbf1.bmp" 112
  [ "$(ls "$full")" = "$(printf 'filler\npicconv.exe')" ] || { echo "FAIL: left on the full filesystem: $(ls "$full")"; exit 1; }
  echo "ok: full filesystem: no partial file left"
  # Room for the file to be made and for most of its 18 KB, not for all:
  # the disk fills during the write, its last part held in a buffer until
  # the file is closed.
  truncate -s -12288 "$full/filler"
  wine_logged "$driver" fatal "$(winepath -w "$full/picconv.exe")" \
    "$(winepath -w "$install/Resource/photo-cbf1.cbf")" "$(winepath -w "$full")\\photo-cbf1.bmp" 112
  [ "$(ls "$full")" = "$(printf 'filler\npicconv.exe')" ] || { echo "FAIL: left on the full filesystem: $(ls "$full")"; exit 1; }
  echo "ok: a filesystem that fills during the write: the system's reason, no partial file left"
else
  echo "skipped: the full-filesystem case, since no small tmpfs can be mounted here: $(cat "$work/mount.log")"
fi

# A screen of 144 dpi.
wine_logged reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >/dev/null
wine_logged "$driver" status "$(winepath -w "$work/app/picconv.exe")" "$(winepath -w "$install/Resource/$long_name.cbf")" 144
echo "1 passed, 0 failed"
