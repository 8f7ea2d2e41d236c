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
    wineboot -i </dev/null >/dev/null 2>&1 9>&- || true
    wineserver -w 9>&-
  fi
  # Wine's own background processes (services, explorer) inherit the standard
  # handles of the program that starts them and outlive it: start them here,
  # detached from ours, so a caller reading our output sees its end when the
  # program ends. A persistent server then spares later programs the start-up.
  # (wineserver exits with 2 when this prefix's server is running already.)
  # The lock stays with this script: nothing started here inherits it.
  if wineserver -p60 </dev/null >/dev/null 2>&1 9>&-; then
    wine cmd.exe /c exit </dev/null >/dev/null 2>&1 9>&- || true
  fi
) 9>"$WINEPREFIX.lock"
exec wine "$@"
