#!/bin/sh
# The block runner against pages whose blocks are known: it must judge each of them as
# expected.txt says (what it prints of their output aside) and fail.
#
#   run-blocks-test.sh RUNNER FIXTURE_FOLDER
set -u
actual=$(mktemp) || exit 1
raw=$(mktemp) || exit 1
trap 'rm -f "$actual" "$raw"' EXIT
status=0
check() { # NAME EXPECTED COMMAND...
  name=$1 expected=$2
  shift 2
  "$@" >"$raw" 2>&1
  code=$?
  grep -v '^  | ' "$raw" >"$actual"
  if ! diff -u "$expected" "$actual"; then
    echo "$name: the runner's judgement differs from $expected (above)" >&2
    status=1
  fi
  if [ "$code" -ne 1 ]; then
    echo "$name: the runner exited with $code, not 1" >&2
    status=1
  fi
}
check marks "$2/marks/expected.txt" bash "$1" marks "$2/marks"
RUN_BLOCKS=$1 INNER_BLOCKS=$2/inner DOC_BLOCK_TIME=2 check run "$2/run/expected.txt" bash "$1" run default "$2/run" "$2/run/build"
exit "$status"
