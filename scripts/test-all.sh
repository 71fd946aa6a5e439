#!/usr/bin/env bash
# Installs what is missing, then builds and tests every configuration: native, 32-bit x86,
# AddressSanitizer + UndefinedBehaviorSanitizer, ThreadSanitizer, and 32-bit Windows (MinGW-w64)
# under Wine; after the native build, runs the Python package's tests (pytest) and checks formatting
# and clang-tidy (scripts/lint.sh).
# Fails if any fails. A test that fails among all the others but passes when run again alone is
# named at the end as flaky, with what it printed, and does not fail the run. Presets to run
# may be named as arguments: scripts/test-all.sh default asan
#
#   scripts/test-all.sh [PRESET]...
set -euo pipefail
case "${1:-}" in -h | --help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0" && exit 0 ;; esac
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
echo "=== $(uname -srm), $cores cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo), uid $(id -u)"

failed=()

# What a test printed in the last run of a preset: the lines that say what went wrong.
failure_lines() {
  awk -v name="$2" '
    $0 ~ / Test: / && substr($0, index($0, " Test: ") + 7) == name { on = 1; next }
    on && index($0, "\"" name "\" end time") == 1 { exit }
    on && !/^Command:/ && /Failure|Expected|Which is|Value of|Actual|error|Timeout|xception|signal|Subprocess/ {
      print "    " $0
      if (++shown == 12) exit
    }' "$1" || true
}

# Runs a preset's tests. A test that fails among all the others is run again alone, twice at
# most: one that then passes is named as flaky at the end and does not fail the preset.
run_tests() {
  local preset=$1 dir=build/$1/Testing/Temporary
  ctest --preset "$preset" -j "$cores" && return 0
  [ -f "$dir/LastTestsFailed.log" ] || return 1
  cp "$dir/LastTestsFailed.log" "build/$preset/failed-tests.txt"
  cp "$dir/LastTest.log" "build/$preset/failed-run.log"
  local status=0 number name try passed
  while IFS=: read -r number name; do
    passed=""
    for try in 1 2; do
      if ctest --preset "$preset" -I "$number,$number" </dev/null >/dev/null 2>&1; then
        passed=$try
        break
      fi
    done
    [ -n "$passed" ] || status=1
    summary+=("=== $preset: ${passed:+flaky (passed when run again alone), }failed: $name")
    summary+=("$(failure_lines "build/$preset/failed-run.log" "$name")")
  done <"build/$preset/failed-tests.txt"
  return $status
}

summary=()
for preset in "${presets[@]}"; do
  echo "=== $preset: configure and build"
  if ! { cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" -j "$cores"; }; then
    failed+=("$preset (build)")
    continue
  fi
  echo "=== $preset: test"
  run_tests "$preset" || failed+=("$preset (tests)")
  if [ "$preset" = default ]; then
    # The Python package against this build's library and icqsim, with Debian's Python, so
    # that another Python first on the PATH does not take over.
    echo "=== default: the Python package (pytest)"
    ICQMAPI_LIBRARY="$PWD/build/default/platform/icqmapi/libICQMAPI.so.1" \
      TALVANE_BUILD="$PWD/build/default" /usr/bin/python3 -m pytest -q python/tests </dev/null ||
      failed+=("default (python)")
    /usr/bin/python3 -m mypy --strict python/icqmapi || failed+=("default (python types)")
    echo "=== lint: formatting and clang-tidy"
    bash scripts/lint.sh build/default || failed+=("lint")
  fi
done

# Failing and flaky tests again at the end, where a log cut to its last lines still shows them.
for line in "${summary[@]}"; do
  if [ -n "$line" ]; then echo "$line"; fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all configurations passed: ${presets[*]}"
