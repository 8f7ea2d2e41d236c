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
# Wine's background processes, started by the first program that meets a new
# server, keep that program's output open until the server ends, a minute
# later: a caller that reads the output through a pipe (ctest) would wait for
# them. So the program writes into files, passed on once it has ended.
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
status=0
wine "$@" >"$out" 2>"$err" || status=$?
cat "$out"
cat "$err" >&2
exit $status
