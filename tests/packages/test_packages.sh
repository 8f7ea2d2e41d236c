#!/usr/bin/env bash
# The release packages in DIST, as users install them.
#   test_packages.sh DIST WIN32_BUILD WIN64_BUILD SAMPLES
# WIN32_BUILD and WIN64_BUILD are the test builds whose test programs
# (install component package_tests) are run on the packages' files.
#
# Windows zip, unpacked: its files checked (check_windows_zip.py); in a fresh
# Wine prefix each tool answers --version and converts a sample, the plug-in
# host test loads the plug-ins beside it, the codec (when the zip has it) is
# registered and unregistered by its scripts as a standard user and as an
# administrator, and opens a sample while registered, and picconv.exe runs
# the window test (which makes its own fresh prefix).
# Debian package: lintian reports nothing; unpacked with dpkg-deb -x, the
# tools convert the samples there and back, their manual pages pass
# man --warnings and the desktop's image loader (when the package has it)
# opens the samples; installed into and purged from a throwaway dpkg database.
# The Qt plug-in packages: lintian, and Qt 5 and Qt 6 programs reading the
# samples through the unpacked plug-ins and through those dpkg installed.
set -euo pipefail
dist=$(realpath "$1") build32=$(realpath "$2") build64=$(realpath "$3") samples=$(realpath "$4")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
python=/usr/bin/python3

zip=$(ls "$dist"/cbfconv-*-windows.zip)
deb=$(ls "$dist"/cbfconv_*_amd64.deb)
version=${zip##*/cbfconv-}
version=${version%-windows.zip}

work=$(mktemp -d /tmp/cbfconv-packages-XXXXXX)
export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
unset DISPLAY
cleanup() {
  timeout 20 wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

echo "=== $(basename "$zip")"
$python "$here/check_windows_zip.py" "$zip" "$version"
unpacked=$work/zip
$python -m zipfile -e "$zip" "$unpacked"
for bits in 32 64; do
  build=build$bits
  cmake --install "${!build}" --component package_tests --prefix "$work/helpers$bits" >/dev/null
done

# Wine's services inherit the standard streams of the program that starts
# them: every Wine program here writes to a file, so none holds our pipe.
wine_logged() {
  local log=$work/wine.log status=0
  timeout 120 wine "$@" </dev/null >"$log" 2>&1 || status=$?
  tr -d '\r' <"$log"
  return $status
}
timeout 120 wineboot -i >/dev/null 2>&1
timeout 30 wineserver -p60 >/dev/null 2>&1 || true

mkdir -p "$work/bmp/x86" "$work/bmp/x64"
for folder in x86 x64; do
  for tool in cbf2bmp bmp2cbf; do
    said=$(wine_logged "$unpacked/$folder/$tool.exe" --version) || fail "$folder/$tool.exe --version: $said"
    [ "$said" = "$tool $version" ] || fail "$folder/$tool.exe --version said: $said"
  done
  said=$(wine_logged "$unpacked/$folder/cbf2bmp.exe" -o "$(winepath -w "$work/bmp/$folder")" \
    "$(winepath -w "$samples/gradient-cbf1.cbf")") || fail "$folder/cbf2bmp.exe did not convert: $said"
  echo "ok: $folder tools answer --version with $version and convert"
done
cmp "$work/bmp/x86/gradient-cbf1.bmp" "$work/bmp/x64/gradient-cbf1.bmp" || fail "x86 and x64 cbf2bmp differ"

# The commands of the zip's texts (check_windows_zip.py finds the same ones in
# both), typed one after the other in a folder of pictures as the texts say:
# the zip's folder at C:\cbfconv, once by full path and once through PATH,
# the folder holding only title.cbf and logo.cbf, pictures at
# C:\Velmora\Resource in folders with Japanese names.
drive_c=$WINEPREFIX/drive_c
cp -r "$unpacked" "$drive_c/cbfconv"
mkdir -p "$drive_c/Velmora/Resource/背景/夜" "$work/pictures"
cp "$samples"/*-cbf1.cbf "$drive_c/Velmora/Resource/背景/"
cp "$samples"/*-cbf3.cbf "$drive_c/Velmora/Resource/背景/夜/"
cp "$samples/gradient-cbf1.cbf" "$work/pictures/title.cbf"
cp "$samples/photo-cbf1.cbf" "$work/pictures/logo.cbf"
$python -c 'import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2])' \
  "$work/bmp/x86/gradient-cbf1.bmp" "$work/title.png"
mapfile -t commands < <(sed -n 's/^  *\(\(cbf2bmp \|bmp2cbf \|"C:\).*\)\r$/\1/p' "$unpacked/README.txt")
for command in "${commands[@]}"; do
  printf '@echo off\r\n%s\r\n' "$command" >"$work/pictures/typed.cmd"
  said=$(cd "$work/pictures" && WINEPATH='C:\cbfconv\x64' wine_logged cmd /c typed.cmd) ||
    fail "typed as the texts say, $command: $said"
done
grep -q ' converted, 0 failed' "$work/pictures/log.txt" || fail "log.txt: $(cat "$work/pictures/log.txt")"
for picture in 背景/gradient-cbf1 背景/夜/bands-cbf3; do
  [ -f "$drive_c/pictures/bmp/$picture.bmp" ] || fail "cbf2bmp -r did not write C:\\pictures\\bmp\\$picture.bmp"
done
echo "ok: the ${#commands[@]} commands of the zip's texts run as typed there"

cp "$work/helpers32/picfilter_host_test.exe" "$unpacked/x86/"
cp "$work/helpers64/picfilter_host_test.exe" "$unpacked/x64/"
for folder in x86 x64; do
  wine_logged "$unpacked/$folder/picfilter_host_test.exe" | tail -n 3 || fail "$folder plug-in host test"
  rm "$unpacked/$folder/picfilter_host_test.exe"
done

timeout 200 bash "$work/helpers32/picconv_window_test.sh" "$unpacked/x86/picconv.exe" \
  "$work/helpers32/picconv_driver.exe" "$unpacked/x86/cbf2bmp.exe" "$samples"

if [ -f "$unpacked/x64/cbfwic.dll" ]; then
  # The codec scripts run as a standard user runs them, in a copy of the zip's
  # folder whose name holds a quote, an ampersand and brackets: stand-ins for
  # net.exe and powershell.exe first on the PATH (admin_standin.exe) record
  # their calls, and Windows' question for administrator rights is refused
  # or granted; as an administrator no question is asked. Each runs either
  # from a command prompt or in a window of its own (as when double-clicked,
  # its command line naming the script), where it waits for a key at the
  # end; the copy with the rights always does. After each run a
  # program of each bitness opens a sample through WIC and gets cbf2bmp's
  # pixels while the codec is registered, and fails to open it when not.
  folder="$work/O'Neil & Co (cbfconv)"
  cp -r "$unpacked" "$folder"
  standins=$work/standins
  mkdir "$standins"
  cp "$work/helpers64/admin_standin.exe" "$standins/net.exe"
  cp "$work/helpers64/admin_standin.exe" "$standins/powershell.exe"
  folder_w=$(winepath -w "$folder")
  export WINEPATH=$(winepath -w "$standins") STANDIN_LOG=$(winepath -w "$work/standins.log")
  powershell_call='powershell -NoProfile -NonInteractive -Command "try { $p = Start-Process -FilePath $env:CBFCODEC_SCRIPT -ArgumentList $env:CBFCODEC_ARGUMENTS -Verb RunAs -Wait -PassThru -ErrorAction Stop; exit $p.ExitCode } catch { exit 1223 }"'
  while read -r script answer window expected_status registered; do
    run="$script.cmd, $answer, $window window"
    verb=register done_word=Registered unchanged="the codec was not registered"
    if [ $script = uninstall-codec ]; then
      verb=unregister done_word=Unregistered unchanged="the codec stays registered"
    fi
    asked="Administrator rights are needed to $verb the codec; Windows asks for them.
The window that opens with them shows what was done."
    results="$done_word: \"$folder_w\\x64\\cbfwic.dll\"
$done_word: \"$folder_w\\x86\\cbfwic.dll\""
    prompt="Press any key to continue... "
    own_prompt=
    [ $window = own ] && own_prompt=$'\n'$prompt
    case $answer in
      refuse) expected_said="$asked
Administrator rights were not granted, so $unchanged.$own_prompt" expected_calls="net session
$powershell_call" ;;
      grant) expected_said="$asked
$results
$prompt" expected_calls="net session
$powershell_call" ;;
      admin) expected_said=$results$own_prompt expected_calls="net session" ;;
    esac
    # Wine's cmd.exe has no %cmdcmdline% of its own: a variable of that
    # name stands in, as Windows' cmd.exe takes one that is set.
    command_line='C:\windows\system32\cmd.exe'
    [ $window = own ] && command_line="C:\windows\system32\cmd.exe /c \"\"$folder_w\\$script.cmd\" \""
    rm -f "$work/standins.log"
    status=0
    said=$(cd "$folder" && STANDIN_RUNAS=$answer STANDIN_ADMIN=$([ $answer = admin ] && echo 1) \
      cmdcmdline=$command_line wine_logged cmd /c $script.cmd) || status=$?
    [ "$status" = "$expected_status" ] || fail "$run: exit status $status: $said"
    [ "$said" = "$expected_said" ] || fail "$run said:
$said
instead of:
$expected_said"
    calls=$(tr -d '\r' <"$work/standins.log")
    [ "$calls" = "$expected_calls" ] || fail "$run called:
$calls"
    for bits in 32 64; do
      opened=0
      wine_logged "$work/helpers$bits/wic_open_test.exe" "$(winepath -w "$samples/gradient-cbf1.cbf")" \
        "$(winepath -w "$work/wic$bits.raw")" >"$work/wic.log" && opened=1
      if [ $registered = yes ]; then
        [ $opened = 1 ] || fail "$run: $bits-bit WIC did not open a sample: $(cat "$work/wic.log")"
        $python "$here/same_pixels.py" "$work/wic$bits.raw" "$work/bmp/x86/gradient-cbf1.bmp" ||
          fail "$run: $bits-bit WIC's pixels are not cbf2bmp's"
      else
        [ $opened = 0 ] || fail "$run: $bits-bit WIC opens CBF with the codec not registered"
      fi
    done
    echo "ok: $run: exit status $status, $(wc -l <<<"$calls") calls, codec registered: $registered"
  done <<'CASES'
install-codec   refuse prompt 1 no
install-codec   grant  prompt 0 yes
uninstall-codec refuse own    1 yes
uninstall-codec grant  own    0 no
install-codec   admin  own    0 yes
uninstall-codec admin  prompt 0 no
CASES
  rm -f "$work/standins.log"
  status=0
  said=$(cd "$folder" && wine_logged cmd /c install-codec.cmd /x) || status=$?
  [ $status = 2 ] && [ "$said" = 'Unknown argument "/x". Usage: install-codec.cmd [/u]' ] &&
    [ ! -e "$work/standins.log" ] || fail "install-codec.cmd /x: exit status $status: $said"
  echo "ok: install-codec.cmd /x: exit status 2 before anything is called"
  # Started from the zip file's window: Windows unpacks the script alone into
  # a folder named for the zip file under Temp.
  inside=$work/Temp/Temp1_cbfconv-$version-windows.zip
  mkdir -p "$inside"
  cp "$folder/install-codec.cmd" "$inside/"
  status=0
  said=$(cd "$inside" && cmdcmdline='C:\windows\system32\cmd.exe' wine_logged cmd /c install-codec.cmd) ||
    status=$?
  expected_said="This script was started from inside the zip file, so Windows unpacked it
alone into a temporary folder, without the codec:
  \"$(winepath -w "$inside")\\\"
Unpack the zip file first: right-click it, choose \"Extract All...\", and
press Extract. Then run install-codec.cmd in the unpacked folder."
  [ $status = 1 ] && [ "$said" = "$expected_said" ] && [ ! -e "$work/standins.log" ] ||
    fail "install-codec.cmd inside the zip's window: exit status $status: $said"
  echo "ok: install-codec.cmd started inside the zip's window says to unpack first"
  cp "$folder/uninstall-codec.cmd" "$inside/"
  rm "$inside/install-codec.cmd"
  status=0
  said=$(cd "$inside" && cmdcmdline='C:\windows\system32\cmd.exe' wine_logged cmd /c uninstall-codec.cmd) ||
    status=$?
  [ $status = 1 ] && [ "$said" = "${expected_said/install-codec.cmd/uninstall-codec.cmd}" ] &&
    [ ! -e "$work/standins.log" ] || fail "uninstall-codec.cmd inside the zip's window: exit status $status: $said"
  echo "ok: uninstall-codec.cmd started inside the zip's window says to unpack first"
  unset WINEPATH STANDIN_LOG
fi

echo "=== $(basename "$deb")"
lintian --fail-on error,warning "$deb" 2>/dev/null || fail "lintian: $(lintian "$deb" 2>/dev/null)"
echo "ok: lintian reports nothing"

root=$work/deb
dpkg-deb -x "$deb" "$root"
for page in "$root"/usr/share/man/man1/*.1.gz; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man --warnings $(basename "$page"): $warnings"
done
for tool in cbf2bmp bmp2cbf; do
  page=$root/usr/share/man/ja/man1/$tool.1.gz
  [ -f "$page" ] || fail "no Japanese manual page usr/share/man/ja/man1/$tool.1.gz"
  warnings=$(LC_ALL=ja_JP.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man --warnings ja/$tool.1.gz: $warnings"
  LC_ALL=ja_JP.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q '^オプション' ||
    fail "ja/$tool.1.gz has no section オプション"
done
echo "ok: the manual pages, English and Japanese, pass man --warnings"
# The catalogue gettext reads, and the packaged tools in Japanese with it.
[ -f "$root/usr/share/locale/ja/LC_MESSAGES/cbfconv.mo" ] || fail "no usr/share/locale/ja/LC_MESSAGES/cbfconv.mo"
said=$(LANG=ja_JP.UTF-8 CBFCONV_LOCALEDIR=$root/usr/share/locale "$root/usr/bin/cbf2bmp" --help)
grep -q '^使い方: cbf2bmp' <<<"$said" || fail "cbf2bmp --help under ja_JP.UTF-8: $said"
echo "ok: the Japanese catalogue is packaged and read"
# The manual pages' examples, run as printed in a folder holding what they name.
examples=$work/examples
mkdir -p "$examples/pictures" "$examples/original" "$examples/Resource/sub" "$examples/edited/sub"
cp "$samples"/*.cbf "$examples/pictures/"
cp "$samples"/*-cbf3.cbf "$examples/Resource/sub/"
cp "$samples/gradient-cbf1.cbf" "$examples/original/title.cbf"
cp "$work/bmp/x86/gradient-cbf1.bmp" "$examples/title.bmp"
cp "$work/title.png" "$examples/title.png"
cp "$work/bmp/x86/gradient-cbf1.bmp" "$examples/edited/sub/picture.bmp"
cp "$work/title.png" "$examples/edited/picture.png"
examples_run=0
for page in "$root"/usr/share/man/man1/*.1.gz; do
  tool=$(basename "$page" .1.gz)
  mapfile -t commands < <(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$page" 2>/dev/null |
    sed -n '/^EXAMPLES/,/^SEE ALSO/s/^ *\('"$tool"' .*\)$/\1/p')
  for command in "${commands[@]}"; do
    said=$(cd "$examples" && PATH=$root/usr/bin:$PATH bash -c "$command" 2>&1) ||
      fail "the example of $tool(1), $command: $said"
    examples_run=$((examples_run + 1))
  done
done
[ $examples_run -ge 4 ] || fail "only $examples_run examples found in the manual pages"
echo "ok: the $examples_run examples of the manual pages run as printed"
# There and back: the CBF files bmp2cbf writes give cbf2bmp the same pictures.
mkdir "$work/linux-bmp" "$work/linux-cbf" "$work/linux-again"
"$root/usr/bin/cbf2bmp" -o "$work/linux-bmp" "$samples"/*.cbf
"$root/usr/bin/bmp2cbf" -o "$work/linux-cbf" "$work/linux-bmp"/*.bmp
"$root/usr/bin/cbf2bmp" -o "$work/linux-again" "$work/linux-cbf"/*.cbf
for picture in "$work/linux-bmp"/*.bmp; do
  cmp "$picture" "$work/linux-again/$(basename "$picture")"
done
cmp "$work/bmp/x86/gradient-cbf1.bmp" "$work/linux-bmp/gradient-cbf1.bmp" || fail "Linux and Windows cbf2bmp differ"
echo "ok: the unpacked tools convert $(ls "$samples"/*.cbf | wc -l) samples there and back"

loader=$(find "$root" -name 'libpixbufloader-*.so' -print -quit)
if [ -n "$loader" ]; then
  # The desktop's loader from the unpacked package, in a loader cache and a
  # MIME database of its own, run by the thumbnailer entry's own command
  # line at the picture's size: its pixels must be cbf2bmp's.
  data=$work/desktop
  mkdir -p "$data"
  cp -r "$root/usr/share/mime" "$data/mime"
  update-mime-database "$data/mime" >/dev/null 2>&1
  "$(pkg-config --variable=gdk_pixbuf_query_loaders gdk-pixbuf-2.0)" "$loader" >"$work/loaders.cache"
  read -r -a command <<<"$(sed -n 's/^Exec=//p' "$root"/usr/share/thumbnailers/*.thumbnailer)"
  for sample in "$samples"/*.cbf; do
    bmp=$work/linux-bmp/$(basename "${sample%.cbf}").bmp
    size=$($python -c 'import sys; from PIL import Image; print(max(Image.open(sys.argv[1]).size))' "$bmp")
    words=("${command[@]//%s/$size}")
    words=("${words[@]//%u/$sample}")
    words=("${words[@]//%o/$work/thumbnail.png}")
    rm -f "$work/thumbnail.png"
    GDK_PIXBUF_MODULE_FILE=$work/loaders.cache XDG_DATA_HOME=$data "${words[@]}" ||
      fail "the thumbnailer entry did not open $(basename "$sample")"
    $python "$here/same_pixels.py" "$work/thumbnail.png" "$bmp" ||
      fail "the loader's picture of $(basename "$sample") is not cbf2bmp's"
  done
  echo "ok: the unpacked loader, MIME type and thumbnailer entry give cbf2bmp's pixels"
fi

# The Qt image-format plug-ins, a package per Qt: lintian reports nothing;
# unpacked beside cbfconv, a Qt program of that Qt finds the plug-in there
# through QT_PLUGIN_PATH and reads the samples with cbf2bmp's pixels.
# Qt's own plug-in folder (as qmake tells it) is where the package puts it.
mapfile -t qt_debs < <(ls "$dist"/qt[56]-image-formats-plugin-cbf_*_amd64.deb)
[ ${#qt_debs[@]} = 2 ] || fail "expected the two Qt plug-in packages, found: ${qt_debs[*]}"
declare -A qt_plugin_dirs=([5]=$(qmake -query QT_INSTALL_PLUGINS) [6]=$(qmake6 -query QT_INSTALL_PLUGINS))
for qt_deb in "${qt_debs[@]}"; do
  lintian --fail-on error,warning "$qt_deb" 2>/dev/null || fail "lintian: $(lintian "$qt_deb" 2>/dev/null)"
  dpkg-deb -x "$qt_deb" "$root"
done
for qt in 5 6; do
  $python "$here/qt_reads.py" $qt "$root${qt_plugin_dirs[$qt]}" "$work/linux-bmp" "$samples"/*.cbf ||
    fail "the unpacked Qt $qt plug-in"
done
echo "ok: lintian passes the Qt plug-in packages; unpacked, Qt 5 and Qt 6 read the samples with cbf2bmp's pixels"

# dpkg with a database of its own: nothing of this machine's changes.
db=$work/dpkg-root
mkdir -p "$db/var/lib/dpkg/info" "$db/var/lib/dpkg/updates"
touch "$db/var/lib/dpkg/status"
# The libraries it depends on are not in that database: dpkg warns of
# them, and its output is shown only when it fails.
dpkg_root() {
  local log=$work/dpkg.log
  dpkg --root="$db" --force-depends --force-script-chrootless "$@" >"$log" 2>&1 || { cat "$log"; fail "dpkg $*"; }
}
dpkg_root --install "$deb"
[ -x "$db/usr/bin/cbf2bmp" ] && [ -x "$db/usr/bin/bmp2cbf" ] || fail "dpkg did not install the tools"
# The Qt plug-ins installed there: each in its Qt's plug-in folder below
# the root, where a Qt program of that Qt finds it; purged again first.
dpkg_root --install "${qt_debs[@]}"
for qt in 5 6; do
  $python "$here/qt_reads.py" $qt "$db${qt_plugin_dirs[$qt]}" "$work/linux-bmp" "$samples"/*.cbf ||
    fail "the Qt $qt plug-in installed by dpkg"
done
dpkg_root --purge qt5-image-formats-plugin-cbf qt6-image-formats-plugin-cbf
echo "ok: dpkg installs the Qt plug-ins into the plug-in folders of Qt 5 and Qt 6, where Qt programs read the samples"
dpkg_root --purge cbfconv
leftovers=$(find "$db" -path "$db/var" -prune -o -type f -print)
[ -z "$leftovers" ] || fail "left after dpkg --purge: $leftovers"
echo "ok: dpkg installs and purges the package in a throwaway root"
# The web zip: its page unzips readable by everyone, as the user's own files are.
web_zip=$(ls "$dist"/cbfconv-*-web.zip)
unzip -q "$web_zip" -d "$work/web"
[ "$(stat -c %a "$work/web/cbfconv.html")" = 644 ] || fail "cbfconv.html unzips with mode $(stat -c %a "$work/web/cbfconv.html")"
echo "ok: the web zip's page unzips with mode 0644"
echo "packages passed"
