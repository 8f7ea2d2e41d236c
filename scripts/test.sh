#!/usr/bin/env bash
# Installs what is missing, builds everything, and runs every test: natively,
# under AddressSanitizer + UndefinedBehaviorSanitizer, under 32- and 64-bit Wine,
# and the WebAssembly build in Node and headless Chromium; then builds the release packages into dist/ and tests them.
#   scripts/test.sh [--no-packages]   (--no-packages: the presets' tests only)
set -euo pipefail
cd "$(dirname "$0")/.."
packages=yes
[ "${1:-}" = --no-packages ] && packages=no
bash scripts/setup.sh
failed=()
# Every C++ file as clang-format (.clang-format) writes it.
echo "=== format"
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror || failed+=(format)
presets=(native asan win32 win64)
bash scripts/build.sh "${presets[@]}"
for preset in native asan; do
  echo "=== tests: $preset"
  ctest --preset "$preset" || failed+=("$preset")
done
# The two Wine presets, each with Wine prefixes of its own, side by side;
# their output is printed whole once both have ended.
declare -A wine_runs
for preset in win32 win64; do
  ctest --preset "$preset" >"build/tests-$preset.log" 2>&1 &
  wine_runs[$preset]=$!
done
for preset in win32 win64; do
  status=0
  wait "${wine_runs[$preset]}" || status=$?
  echo "=== tests: $preset"
  cat "build/tests-$preset.log"
  [ $status -eq 0 ] || failed+=("$preset")
done
# The web build: its module under Node against build/native's tools, its
# page in headless Chromium.
echo "=== tests: web"
{ bash web/build.sh && node --test web/test/; } || failed+=(web)
presets+=(web)
if [ $packages = yes ]; then
  echo "=== packages"
  { bash scripts/package.sh && bash tests/packages/test_packages.sh dist build/win32 build/win64 samples; } ||
    failed+=(packages)
  presets+=(packages)
  # The Python package's wheel and sdist, installed into fresh venvs.
  echo "=== python"
  bash python/tests/test_dist.sh dist || failed+=(python)
  presets+=(python)
fi
if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "All test runs passed: format ${presets[*]}"
