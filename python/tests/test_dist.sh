#!/usr/bin/env bash
# The Python package's release files in DIST as users install them, offline:
# the wheel into a fresh venv of Debian's python3 (with its Pillow and numpy
# through --system-site-packages), then the sdist built from source and
# installed into another; the tests beside this script run against each,
# from outside the tree.
#   python/tests/test_dist.sh DIST
# The tests compare with build/native's cbf2bmp and bmp2cbf
# (CBF_NATIVE_TOOLS; pictures from its bench/make_batch) and build/web's
# JavaScript module under Node
# (CBF_WEB_MODULE): build them first (scripts/build.sh native, web/build.sh).
set -euo pipefail
dist=$(realpath "$1")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d /tmp/cbfconv-python-XXXXXX)
trap 'rm -rf "$work"' EXIT

wheels=("$dist"/cbfconv-*.whl) sdists=("$dist"/cbfconv-*.tar.gz)
for kind in wheel sdist; do
  venv=$work/$kind
  /usr/bin/python3 -m venv --system-site-packages "$venv"
  if [ $kind = wheel ]; then
    "$venv/bin/pip" install --quiet --no-index "${wheels[@]}"
  else
    "$venv/bin/pip" install --quiet --no-index --no-build-isolation "${sdists[@]}"
  fi
  echo "=== python: installed from the $kind"
  (cd "$work" && "$venv/bin/python" -m pytest -q -p no:cacheprovider "$here")
done
