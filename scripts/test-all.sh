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
failed_tests=()
for preset in "${presets[@]}"; do
  echo "=== $preset: configure and build"
  if ! { cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" -j "$cores"; }; then
    failed+=("$preset (build)")
    continue
  fi
  echo "=== $preset: test"
  if ! ctest --preset "$preset" -j "$cores"; then
    failed+=("$preset (tests)")
    failed_tests+=("$preset")
  fi
  if [ "$preset" = default ]; then
    echo "=== lint: formatting and clang-tidy"
    bash scripts/lint.sh build/default || failed+=("lint")
  fi
done

# The failing tests again, at the end where a truncated log still shows them: each one rerun
# alone, with the lines of its output that say what went wrong.
for preset in "${failed_tests[@]}"; do
  list="build/$preset/Testing/Temporary/LastTestsFailed.log"
  [ -f "$list" ] || continue
  cp "$list" "build/$preset/failed-tests.txt"
  while IFS=: read -r number name; do
    echo "=== $preset: failed: $name"
    if ctest --preset "$preset" -I "$number,$number" --output-on-failure >"build/$preset/rerun.log" 2>&1; then
      echo "    (passed when rerun alone)"
    fi
    grep -E "Failure|Expected|Which is|Value of|Actual|error|Timeout|Exception|Subprocess" \
      "build/$preset/rerun.log" | head -12 | sed 's/^/    /'
  done <"build/$preset/failed-tests.txt"
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all configurations passed: ${presets[*]}"
