#!/usr/bin/env bash
# Installs the Debian packages the project needs, once. Idempotent: when
# everything is present it only checks and returns within seconds.
set -euo pipefail

native_packages=(
  cmake ninja-build g++ make
  googletest libgtest-dev libgmock-dev libbenchmark-dev liblz4-dev
  python3 python3-pil
  zlib1g-dev pngcheck
  clang-14 libfuzzer-14-dev libclang-rt-14-dev
  locales gettext po4a
  pkg-config libgdk-pixbuf-2.0-dev libgdk-pixbuf2.0-bin shared-mime-info python3-gi gir1.2-gdkpixbuf-2.0
  dpkg-dev lintian man-db python3-pefile
  clang-format
  qtbase5-dev qt6-base-dev qt6-base-dev-tools python3-pyqt5 python3-pyqt6
)
# The Python package: its build (setuptools, wheel, build, pybind11, the
# headers), its tests (pytest in a venv, numpy; Pillow is above).
native_packages+=(
  python3-dev python3-venv python3-setuptools python3-wheel python3-build pybind11-dev python3-pybind11
  python3-numpy python3-pytest
)
cross_packages=(
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 libz-mingw-w64-dev
  wine wine32:i386 wine64
  fonts-ipafont-gothic fonts-wine
  xvfb imagemagick x11-utils
  gwenview dolphin kio-extras dbus-daemon
)
# The WebAssembly build and the browser its page is tested in; npm
# installs the web part's own packages (web/package-lock.json) in
# web/build.sh.
web_packages=(
  emscripten node-acorn binaryen chromium nodejs node-typescript esbuild
  unzip
)
# Debian's nodejs comes without npm, which is a package of its own there; a
# nodejs that carries npm (NodeSource's) provides npm and conflicts with
# Debian's, which is then left out.
command -v npm >/dev/null || web_packages+=(npm)

missing=()
for pkg in "${native_packages[@]}" "${cross_packages[@]}" "${web_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    as_root dpkg --add-architecture i386
  fi
  as_root apt-get update -q
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Japanese texts in the converter window need a ja_JP locale for the tests that
# pass non-ASCII file names to Wine.
if ! locale -a 2>/dev/null | grep -qi '^ja_JP.utf8$'; then
  as_root sed -i 's/^# *ja_JP.UTF-8 UTF-8/ja_JP.UTF-8 UTF-8/' /etc/locale.gen
  grep -q '^ja_JP.UTF-8 UTF-8' /etc/locale.gen || echo 'ja_JP.UTF-8 UTF-8' | as_root tee -a /etc/locale.gen >/dev/null
  as_root locale-gen >/dev/null
fi
