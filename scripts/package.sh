#!/usr/bin/env bash
# Builds the release packages from this tree into dist/:
#   cbfconv-VERSION-windows.zip   x86\ and x64\ programs and plug-ins, texts, licence
#   cbfconv_VERSION_amd64.deb     cbf2bmp, bmp2cbf and their manual pages
#   qtN-image-formats-plugin-cbf_VERSION_amd64.deb   the Qt N image-format plug-in (N: 5, 6)
#   cbfconv-VERSION.tgz           the npm package cbfconv (npm pack)
#   cbfconv-VERSION-web.zip       the page, one HTML file to open from disk
#   cbfconv-VERSION.tar.gz        the Python package's sdist (library sources inside)
#   cbfconv-VERSION-cpXY-cpXY-linux_x86_64.whl   its wheel, built from that sdist
# VERSION is the project's version (CMakeLists.txt). Each build has its own
# folder under build/package/. The same commit gives the same bytes in any
# folder: times come from the commit (SOURCE_DATE_EPOCH), paths in the
# programs are relative to the tree, PE files carry no link time, and the
# archives hold sorted members with fixed owners and times
# (packaging/make_zip.py for the zip).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/setup.sh

export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
export TZ=UTC LC_ALL=C.UTF-8
umask 022
work=build/package
dist=dist
mkdir -p "$work" "$dist"

# configure_and_build DIR CMAKE_ARGS...: a release build without tests.
configure_and_build() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCBF_BUILD_TESTS=OFF "$@" >/dev/null
  cmake --build "$dir"
}

# stage BUILD ROOT [PREFIX]: installs BUILD's deliverables into ROOT.
stage() {
  rm -rf "$2"
  DESTDIR=$root/$2 cmake --install "$1" --prefix "${3:-/}" >/dev/null
}

prefix_map="-ffile-prefix-map=$root=."
windows_link="-s -Wl,--no-insert-timestamp"  # stripped, no link time
for arch in win32 win64; do
  toolchain=cmake/mingw-i686.cmake
  [ $arch = win64 ] && toolchain=cmake/mingw-x86_64.cmake
  configure_and_build "$work/$arch" --toolchain "$toolchain" \
    -DCMAKE_C_FLAGS="$prefix_map" -DCMAKE_CXX_FLAGS="$prefix_map" \
    -DCMAKE_EXE_LINKER_FLAGS="$windows_link" -DCMAKE_MODULE_LINKER_FLAGS="$windows_link" \
    -DCMAKE_SHARED_LINKER_FLAGS="$windows_link"
done
# Debian's build flags: hardening, and paths relative to the tree.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS)
# Installed under /usr, where gettext finds the catalogue (/usr/share/locale).
configure_and_build "$work/linux" -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CFLAGS) $cppflags" \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $cppflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  -DCMAKE_SHARED_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  -DCMAKE_MODULE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)"

version=$(cat "$work/linux/package-version.txt")
changelog_version=$(dpkg-parsechangelog -l packaging/debian/changelog -S Version)
if [ "$changelog_version" != "$version" ]; then
  echo "package: packaging/debian/changelog starts with $changelog_version, the project is $version:" \
       "add an entry for $version" >&2
  exit 1
fi

# --- Windows zip -------------------------------------------------------------
zip_root=$work/zip-root
stage "$work/win32" "$zip_root/x86"
stage "$work/win64" "$zip_root/x64"
codec=no
[ -f "$zip_root/x86/cbfwic.dll" ] || [ -f "$zip_root/x64/cbfwic.dll" ] && codec=yes

# windows_text SOURCE TARGET [BOM]: CRLF line ends for Notepad, the version
# filled in, and the lines about the codec kept only when it is there.
windows_text() {
  local keep='s/^@CODEC@//' bom=${3:-yes}
  [ $codec = yes ] || keep='/^@CODEC@/d'
  { [ "$bom" = yes ] && printf '\xef\xbb\xbf'
    sed -e "$keep" -e "s/@VERSION@/$version/g" -e 's/$/\r/' "$1"; } >"$2"
}
windows_text packaging/windows/README.txt "$zip_root/README.txt"
windows_text "packaging/windows/はじめにお読みください.txt" "$zip_root/はじめにお読みください.txt"
windows_text LICENSE "$zip_root/LICENSE.txt"
if [ $codec = yes ]; then
  # No byte-order mark: cmd.exe would take it for part of the first command.
  for script in install-codec.cmd uninstall-codec.cmd; do
    windows_text "packaging/windows/$script" "$zip_root/$script" no
  done
fi
zip_file=$dist/cbfconv-$version-windows.zip
rm -f "$zip_file"
/usr/bin/python3 packaging/make_zip.py "$zip_root" "$zip_file"

# --- Debian packages ---------------------------------------------------------
# As Debian's helpers do: programs and libraries stripped, manual pages and
# changelog compressed without a name or time in the gzip header, folders
# 0755 and files 0644.
strip_binaries() { strip --remove-section=.comment --remove-section=.note --strip-unneeded "$@"; }
normal_modes() { find "$1" -type d -exec chmod 0755 {} + -o -type f -exec chmod 0644 {} +; }
# Libraries that the ELF files FILE... of PACKAGE need, as dpkg-shlibdeps
# finds them (it wants a source package's control file where it runs).
shlibs=$work/shlibs
mkdir -p "$shlibs/debian"
shlib_depends() {
  local package=$1
  shift
  printf 'Source: cbfconv\n\nPackage: %s\nArchitecture: amd64\n' "$package" >"$shlibs/debian/control"
  (cd "$shlibs" && dpkg-shlibdeps -O "$@" | sed -n 's/^shlibs:Depends=//p')
}
# The package tree ROOT as the file DEB: its control file from TEMPLATE
# through sed with SED_ARGUMENTS... and its Installed-Size, its md5sums,
# every time the commit's.
pack_deb() {
  local tree=$1 template=$2 deb=$3 size
  shift 3
  # Installed-Size as dpkg counts it: KiB per file, rounded up, and one per entry.
  size=$(find "$tree" -path "$tree/DEBIAN" -prune -o -mindepth 1 -printf '%y %s\n' |
    awk '{ total += ($1 == "f" ? int(($2 + 1023) / 1024) : 0) + 1 } END { print total }')
  sed "$@" -e "s/@INSTALLED_SIZE@/$size/" "$template" >"$tree/DEBIAN/control"
  (cd "$tree" && find . -path ./DEBIAN -prune -o -type f -printf '%P\n' | LC_ALL=C sort | xargs md5sum) \
    >"$tree/DEBIAN/md5sums"
  chmod 0644 "$tree/DEBIAN/control" "$tree/DEBIAN/md5sums"
  find "$tree" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
  rm -f "$deb"
  dpkg-deb --root-owner-group -Zxz --build "$tree" "$deb" >/dev/null
}

deb_root=$work/deb-root
stage "$work/linux" "$deb_root" /usr
doc=$deb_root/usr/share/doc/cbfconv
mkdir -p "$doc" "$deb_root/DEBIAN"
mapfile -t elves < <(find "$root/$deb_root" -type f -exec sh -c 'head -c4 "$1" | grep -q ELF' _ {} \; -print)
strip_binaries "${elves[@]}"
find "$deb_root/usr/share/man" -type f -name '*.[0-9]' -exec gzip -9n {} +
gzip -9n -c packaging/debian/changelog >"$doc/changelog.gz"
{ printf '%s\n' 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
    'Upstream-Name: cbfconv' '' 'Files: *' 'Copyright: 2026 the cbfconv developers' 'License: Expat'
  sed -n '/^Permission/,$p' LICENSE | sed 's/^$/./; s/^/ /'; } >"$doc/copyright"
normal_modes "$deb_root"
chmod 0755 "$deb_root"/usr/bin/*
# The desktop's image loader is used through gdk-pixbuf's thumbnailer and
# the MIME database; their packages' triggers pick the loader up.
recommends=
[ -d "$deb_root/usr/share/thumbnailers" ] && recommends="libgdk-pixbuf2.0-bin, shared-mime-info"
depends=$(shlib_depends cbfconv "${elves[@]}")
deb_file=$dist/cbfconv_${version}_amd64.deb
pack_deb "$deb_root" packaging/debian/control.in "$deb_file" -e "s/@VERSION@/$version/" -e "s/@DEPENDS@/$depends/" \
  -e "s/@RECOMMENDS@/$recommends/" -e '/^Recommends: $/d'

# One package per Qt image-format plug-in (qt5-image-formats-plugin-cbf,
# qt6-...), so that neither the command-line tools nor the other Qt's users
# pull a Qt in. Each holds its plug-in (install component qtN, left out of
# cbfconv's tree above) and cbfconv's copyright and changelog; it depends on
# cbfconv for the MIME type.
qt_debs=()
for qt in 5 6; do
  package=qt$qt-image-formats-plugin-cbf
  qt_root=$work/deb-root-qt$qt
  rm -rf "$qt_root"
  DESTDIR=$root/$qt_root cmake --install "$work/linux" --component qt$qt --prefix /usr >/dev/null
  qt_doc=$qt_root/usr/share/doc/$package
  mkdir -p "$qt_doc" "$qt_root/DEBIAN"
  cp "$doc/copyright" "$doc/changelog.gz" "$qt_doc/"
  mapfile -t plugins < <(find "$root/$qt_root" -type f -name '*.so')
  strip_binaries "${plugins[@]}"
  normal_modes "$qt_root"
  qt_depends=$(shlib_depends "$package" "${plugins[@]}")
  qt_deb=$dist/${package}_${version}_amd64.deb
  pack_deb "$qt_root" packaging/debian/control-qt.in "$qt_deb" -e "s/@PACKAGE@/$package/" -e "s/@QT@/$qt/g" \
    -e "s/@VERSION@/$version/g" -e "s/@DEPENDS@/$qt_depends/"
  qt_debs+=("$qt_deb")
done

# --- The web build: npm package and page --------------------------------------
bash web/build.sh
npm_file=$dist/cbfconv-$version.tgz
rm -f "$npm_file"
(cd build/web/module && npm pack --silent --pack-destination "$root/$dist" >/dev/null)
web_root=$work/web-root
rm -rf "$web_root"
mkdir -p "$web_root"
cp build/web/page/cbfconv.html "$web_root/cbfconv.html"
web_file=$dist/cbfconv-$version-web.zip
rm -f "$web_file"
/usr/bin/python3 packaging/make_zip.py --unix "$web_root" "$web_file"

# --- Python package: the sdist, and the wheel built from it --------------------
# Built offline with Debian's setuptools, wheel and pybind11; the wheel in a
# folder of its own under build/package/, so that no build path of the
# moment gets into the extension.
python_work=$work/python
rm -rf "$python_work" python/src/cbfconv.egg-info
mkdir -p "$python_work"
sdist_file=$dist/cbfconv-$version.tar.gz
python_build() { /usr/bin/python3 -m build --no-isolation "$@" >>"$root/$python_work/build.log" 2>&1 ||
  { cat "$root/$python_work/build.log"; return 1; }; }
python_build --sdist --outdir "$dist" python
tar -xzf "$sdist_file" -C "$python_work"
# Packed again as the other archives are: sorted members, the commit's time,
# no owners; setuptools keeps the checkout's times and the moment's in gzip.
tar --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner --mode=go-w \
  -C "$python_work" -cf - "cbfconv-$version" | gzip -9n >"$sdist_file"
rm -f "$dist"/cbfconv-"$version"-*.whl
(cd "$python_work/cbfconv-$version" && CFLAGS="-ffile-prefix-map=$(pwd)=." python_build --wheel --outdir "$root/$dist" .)
wheel_file=$(ls "$dist"/cbfconv-"$version"-*.whl)
rm -rf python/src/cbfconv.egg-info

ls -l "$zip_file" "$deb_file" "${qt_debs[@]}" "$npm_file" "$web_file" "$sdist_file" "$wheel_file" |
  awk '{ printf "%10d bytes  %s\n", $5, $9 }'
