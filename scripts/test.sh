#!/usr/bin/env bash
# Installs what is missing, builds everything, and runs every test: natively,
# under AddressSanitizer + UndefinedBehaviorSanitizer, and under 32- and 64-bit Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
presets=(native asan win32 win64)
bash scripts/build.sh "${presets[@]}"
failed=()
for preset in "${presets[@]}"; do
  echo "=== tests: $preset"
  ctest --preset "$preset" || failed+=("$preset")
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "All test runs passed: ${presets[*]}"
