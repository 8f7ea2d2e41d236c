#!/usr/bin/env bash
# Builds the release packages twice from one commit, in two fresh clones at
# different paths, and compares the packages byte for byte.
#   scripts/check-reproducible.sh [COMMIT]   (default: HEAD; changes not
#                                             committed are not in it)
# Prints each package's size and SHA-256; exit status 1 when they differ.
set -euo pipefail
cd "$(dirname "$0")/.."
commit=$(git rev-parse --verify "${1:-HEAD}^{commit}")
work=$(mktemp -d /tmp/cbfconv-reproducible-XXXXXX)
trap 'rm -rf "$work"' EXIT

clones=("$work/first" "$work/second/a/longer/path")
for clone in "${clones[@]}"; do
  git clone -q --no-checkout "$(pwd)" "$clone"
  git -C "$clone" checkout -q --detach "$commit"
  echo "=== packaging $commit in $clone"
  bash "$clone/scripts/package.sh" >"$work/log.txt" 2>&1 || { cat "$work/log.txt"; exit 1; }
done

status=0
for package in $(cd "${clones[0]}/dist" && ls); do
  first=${clones[0]}/dist/$package second=${clones[1]}/dist/$package
  if [ -f "$second" ] && cmp -s "$first" "$second"; then
    printf 'same      %10d bytes  %s  %s\n' "$(stat -c %s "$first")" "$(sha256sum <"$first" | cut -c1-64)" "$package"
  else
    printf 'DIFFERENT %s\n' "$package"
    status=1
  fi
done
exit $status
