#!/usr/bin/env bash
# Open-ended fuzzing with libFuzzer: builds the clang preset "fuzz" and runs each target over
# its corpus, writing new entries to a working folder that is not committed.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
all_targets=(frame_fuzz scenario_fuzz record_fuzz strtoint_fuzz)
# The bridge's targets, where the build has the bridge (libpurple found, as the build finds it).
bridge_targets=(vcard_fuzz download_name_fuzz codepage_fuzz config_fuzz)
if pkg-config --exists purple 2>/dev/null; then all_targets+=("${bridge_targets[@]}"); fi

usage() {
  cat <<EOF
Usage: scripts/fuzz.sh [OPTIONS] [SECONDS] [TARGET...]

Builds the clang preset "fuzz" (after scripts/install-deps.sh fuzz) and runs each libFuzzer
target for SECONDS (default 60) over its corpus tests/fuzz/corpus/TARGET, with its dictionary
tests/fuzz/dict/TARGET.dict where there is one. New corpus entries, crashing inputs and each
worker's log go to the working folder: WORK/TARGET/corpus, WORK/TARGET/crashes and
WORK/TARGET/log-N. Prints each target's executions and whether it crashed; exits 1 if any
target crashed.

Targets: ${all_targets[*]} (default: all of them)

Options:
  --runs N         stop each target after N executions too (SECONDS 0: no time limit)
  --workers N      libFuzzer processes per target, sharing its corpus (default 1)
  --parallel       run the targets at the same time rather than one after another
  --merge          afterwards add what the runs found to tests/fuzz/corpus/TARGET, keeping only
                   the inputs that reach new code (libFuzzer -merge=1)
  --build-dir DIR  build folder (default build/fuzz)
  --work-dir WORK  working folder (default fuzz-work, not committed)
  --no-build       use what the build folder holds
  -h, --help       show this text
EOF
}

fail_usage() {
  echo "fuzz.sh: $1" >&2
  echo "Try 'scripts/fuzz.sh --help'." >&2
  exit 2
}

is_count() { [[ "$1" =~ ^[0-9]+$ ]]; }
is_positive() { is_count "$1" && [ "$1" -gt 0 ]; }

seconds=60
seconds_given=0
runs=0
workers=1
parallel=0
merge=0
build=1
build_dir="$root/build/fuzz"
work_dir="$root/fuzz-work"
targets=()

while [ $# -gt 0 ]; do
  case "$1" in
  -h | --help)
    usage
    exit 0
    ;;
  --runs | --workers | --build-dir | --work-dir)
    [ $# -ge 2 ] || fail_usage "$1 needs a value"
    case "$1" in
    --runs)
      is_positive "$2" || fail_usage "--runs takes a positive number, not '$2'"
      runs=$2
      ;;
    --workers)
      is_positive "$2" || fail_usage "--workers takes a positive number, not '$2'"
      workers=$2
      ;;
    --build-dir) build_dir="$(realpath -m "$2")" ;;
    --work-dir) work_dir="$(realpath -m "$2")" ;;
    esac
    shift 2
    continue
    ;;
  --parallel) parallel=1 ;;
  --merge) merge=1 ;;
  --no-build) build=0 ;;
  -*) fail_usage "unknown option '$1'" ;;
  *)
    if is_count "$1" && [ $seconds_given -eq 0 ] && [ ${#targets[@]} -eq 0 ]; then
      seconds=$1
      seconds_given=1
    else
      known=0
      for t in "${all_targets[@]}"; do [ "$t" = "$1" ] && known=1; done
      [ $known -eq 1 ] || fail_usage "no target '$1' (the targets are ${all_targets[*]})"
      targets+=("$1")
    fi
    ;;
  esac
  shift
done
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")
[ "$seconds" -gt 0 ] || [ "$runs" -gt 0 ] ||
  fail_usage "SECONDS 0 runs without a time limit and needs --runs"

if [ $build -eq 1 ]; then
  "$root/scripts/install-deps.sh" fuzz
  cmake --preset fuzz -S "$root" -B "$build_dir" >/dev/null
  build_targets=()
  for t in "${targets[@]}"; do build_targets+=("$t" "${t}_libfuzzer"); done
  cmake --build "$build_dir" --target "${build_targets[@]}"
fi
bin_dir="$build_dir/tests/fuzz"

# The options that suit one target: the record target's inputs hold several 612-byte records.
target_options() {
  local dict="$root/tests/fuzz/dict/$1.dict"
  [ -f "$dict" ] && echo "-dict=$dict"
  [ "$1" = record_fuzz ] && echo "-max_len=12288"
  return 0
}

# Runs one target's workers and writes its summary line to WORK/TARGET/summary. A target with
# no corpus yet starts one from its seeds.
run_target() {
  local t=$1 work="$work_dir/$1"
  local corpus="$root/tests/fuzz/corpus/$t"
  mkdir -p "$work/corpus" "$work/crashes"
  rm -f "$work"/log-* "$work/summary"
  if [ -z "$(ls -A "$corpus" 2>/dev/null)" ]; then
    "$bin_dir/$t" --write-seeds "$corpus" >/dev/null
  fi
  local options=(-max_total_time="$seconds" -timeout=10 -print_final_stats=1
                 -artifact_prefix="$work/crashes/")
  [ "$runs" -gt 0 ] && options+=(-runs=$(((runs + workers - 1) / workers)))
  mapfile -t extra < <(target_options "$t")
  touch "$work/started"
  local start=$SECONDS pids=() status=0
  for ((w = 0; w < workers; ++w)); do
    "$bin_dir/${t}_libfuzzer" "${options[@]}" "${extra[@]}" "$work/corpus" "$corpus" \
      >"$work/log-$w" 2>&1 &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
  local elapsed=$((SECONDS - start)) executions=0 n
  for ((w = 0; w < workers; ++w)); do
    n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log-$w" | tail -1)
    [ -n "$n" ] || n=$(sed -n 's/^#\([0-9][0-9]*\).*/\1/p' "$work/log-$w" | tail -1)
    executions=$((executions + ${n:-0}))
  done
  local result=ok
  if [ $status -ne 0 ]; then
    local found
    found=$(find "$work/crashes" -type f -newer "$work/started" | head -3 | tr '\n' ' ')
    result="CRASH ${found:-(see $work/log-*)}"
  fi
  printf '%-18s %12d executions in %5d s  %s\n' "$t" "$executions" "$elapsed" "$result" \
    >"$work/summary"
  if [ $merge -eq 1 ] && [ $status -eq 0 ]; then
    "$bin_dir/${t}_libfuzzer" -merge=1 "${extra[@]}" "$corpus" "$work/corpus" \
      >"$work/log-merge" 2>&1
  fi
  return $status
}

limit="${seconds}s each"
[ "$seconds" -eq 0 ] && limit="no time limit"
[ "$runs" -gt 0 ] && limit+=", at most $runs executions"
echo "fuzzing ${targets[*]}: $limit, $workers worker(s) per target; working folder $work_dir"
crashed=0
if [ $parallel -eq 1 ]; then
  pids=()
  for t in "${targets[@]}"; do
    run_target "$t" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || crashed=1; done
else
  for t in "${targets[@]}"; do run_target "$t" || crashed=1; done
fi
for t in "${targets[@]}"; do
  cat "$work_dir/$t/summary" 2>/dev/null || { echo "$t: did not run"; crashed=1; }
done
[ $merge -eq 1 ] && echo "new corpus entries merged into tests/fuzz/corpus"
exit $crashed
