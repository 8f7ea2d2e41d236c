#!/usr/bin/env bash
# Runs a Windows program under Wine in the project's own prefix:
#   wine-run.sh ARCH PROGRAM [ARGS...]   (ARCH: win32 or win64)
# The prefix lives under build/ and is made on first use, so a fresh clone
# needs nothing prepared by hand. WINEPREFIX, when set, wins.
set -euo pipefail
arch=$1
shift
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEARCH=$arch
export WINEPREFIX=${WINEPREFIX:-$root/build/wine-$arch}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

mkdir -p "$(dirname "$WINEPREFIX")"
(
  flock 9
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w
  fi
) 9>"$WINEPREFIX.lock"
# A persistent server saves Wine's start-up on every later program.
wineserver -p60 >/dev/null 2>&1 || true
# The first program of a server starts Wine's own services, which inherit
# its standard streams and outlive it: started here with none, they do not
# keep a caller's pipe (ctest's) open until the server ends.
wine cmd /c exit </dev/null >/dev/null 2>&1 || true
exec wine "$@"
