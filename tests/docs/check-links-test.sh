#!/bin/sh
# The link checker against pages whose broken links are known: it must name each of them, and
# only them, and fail.
#
#   check-links-test.sh CHECKER FIXTURE_FOLDER
set -u
actual=$(mktemp) || exit 1
trap 'rm -f "$actual"' EXIT
cd "$2" || exit 1
sh "$1" page.md sub/other.md >"$actual" 2>&1
status=$?
if ! diff -u expected.txt "$actual"; then
  echo "the checker's findings differ from expected.txt (above)" >&2
  exit 1
fi
if [ "$status" -ne 1 ]; then
  echo "the checker found the broken links but exited with $status, not 1" >&2
  exit 1
fi
