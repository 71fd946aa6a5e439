#!/usr/bin/env bash
# Installs what is missing, then builds and tests every configuration: native, 32-bit x86,
# AddressSanitizer + UndefinedBehaviorSanitizer, ThreadSanitizer, and 32-bit Windows (MinGW-w64)
# under Wine; after the native build, checks formatting and clang-tidy (scripts/lint.sh).
# Fails if any fails. Presets to run may be named as arguments: scripts/test-all.sh default asan
set -euo pipefail
cd "$(dirname "$0")/.."

presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(default x86 asan tsan mingw32)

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
  if [ "$preset" = default ]; then
    echo "=== lint: formatting and clang-tidy"
    bash scripts/lint.sh build/default || failed+=("lint")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all configurations passed: ${presets[*]}"
