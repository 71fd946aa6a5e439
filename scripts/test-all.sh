#!/usr/bin/env bash
# Installs what is missing, then builds and tests every configuration: native, 32-bit x86,
# AddressSanitizer + UndefinedBehaviorSanitizer, and ThreadSanitizer. Fails if any fails.
# Presets to run may be named as arguments: scripts/test-all.sh default asan
# (mingw32, the Windows cross build tested under Wine, runs only when named).
set -euo pipefail
cd "$(dirname "$0")/.."

presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(default x86 asan tsan)

# The test job's packages, and the Windows cross compilers and Wine when mingw32 runs.
jobs=(test)
for preset in "${presets[@]}"; do
  [ "$preset" = mingw32 ] && jobs+=(mingw32)
done
bash scripts/install-deps.sh "${jobs[@]}"

cores=$(nproc)

failed=()
for preset in "${presets[@]}"; do
  echo "=== $preset: configure and build"
  if ! { cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" -j "$cores"; }; then
    failed+=("$preset (build)")
    continue
  fi
  echo "=== $preset: test"
  ctest --preset "$preset" -j "$cores" || failed+=("$preset (tests)")
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all configurations passed: ${presets[*]}"
