#!/usr/bin/env bash
# Takes a screenshot of picconv's window under Xvfb and Wine, for the README:
#   scripts/picconv-screenshot.sh [OUTPUT.png]     (default: docs/picconv.png)
# Needs a built win32 preset (scripts/build.sh win32). Uses a Wine prefix of
# its own, made in a temporary folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
output=$(realpath -m "${1:-$root/docs/picconv.png}")
picconv=$root/build/win32/converter/picconv.exe
[ -f "$picconv" ] || { echo "build the win32 preset first: scripts/build.sh win32" >&2; exit 1; }

work=$(mktemp -d /tmp/picconv-shot-XXXXXX)
export WINEPREFIX=$work/prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
export LANG=ja_JP.UTF-8
display=:$((100 + RANDOM % 400))
xvfb_pid= picconv_pid=
cleanup() {
  [ -z "$picconv_pid" ] || kill "$picconv_pid" 2>/dev/null || true
  timeout 20 wineserver -k >/dev/null 2>&1 || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

timeout 120 wineboot -i >/dev/null 2>&1
fonts=$WINEPREFIX/drive_c/windows/Fonts
mkdir -p "$fonts"
cp /usr/share/fonts/opentype/ipafont-gothic/*.ttf /usr/share/wine/fonts/* "$fonts/"
reg() { timeout 30 wine reg add "$@" /f >/dev/null 2>&1; }
# Wine draws the window frame itself, so the caption is in the picture too.
reg 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N
reg 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N
# The form's proportional Gothic face, as the closest font at hand.
reg 'HKCU\Software\Wine\Fonts\Replacements' /v 'ＭＳ Ｐゴシック' /t REG_SZ /d IPAPGothic

Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
sleep 1
cp "$picconv" "$work/picconv.exe"
DISPLAY=$display timeout 120 wine "$work/picconv.exe" >/dev/null 2>&1 &
picconv_pid=$!
window_geometry() {
  # The main window's line: 0x800001 "「Velmora」変換プログラム": ("picconv.exe" ...)  363x188+138+86  +138+86
  DISPLAY=$display xwininfo -root -tree 2>/dev/null | grep 'Velmora' | grep -o '[0-9]*x[0-9]*+[0-9]*+[0-9]*' | head -1 || true
}
for _ in $(seq 100); do
  [ -z "$(window_geometry)" ] || break
  sleep 0.2
done
sleep 2  # let it take its size and paint
geometry=$(window_geometry)
[ -n "$geometry" ] || { echo "the window did not appear" >&2; exit 1; }
mkdir -p "$(dirname "$output")"
DISPLAY=$display import -window root "$work/root.png"
convert "$work/root.png" -crop "$geometry" +repage "$output"
echo "wrote $output"
