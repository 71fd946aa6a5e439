#!/usr/bin/env bash
# Checks that every C and C++ file of the project is formatted as .clang-format says
# (clang-format --dry-run --Werror), then runs clang-tidy with the checks of .clang-tidy over
# the product code (component/, platform/, packages/, exerciser/; tests, benchmarks and
# examples are not linted), every warning an error.
#
#   scripts/lint.sh [--format|--tidy] [BUILD_DIR]
#
# --format or --tidy runs that part alone. clang-tidy reads the compile commands of BUILD_DIR
# (build/default), which is configured with the default preset when it has none yet. Exits
# with 1 when either part found something, naming each file.
set -euo pipefail
case "${1:-}" in -h | --help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0" && exit 0 ;; esac
cd "$(dirname "$0")/.."

run_format=1
run_tidy=1
build=build/default
for argument in "$@"; do
  case "$argument" in
  --format) run_tidy=0 ;;
  --tidy) run_format=0 ;;
  -h | --help)
    sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'
    exit 0
    ;;
  -*)
    echo "lint.sh: unknown option $argument" >&2
    exit 2
    ;;
  *) build=$argument ;;
  esac
done

for tool in clang-format clang-tidy; do
  if ! command -v "$tool" >/dev/null; then
    echo "lint.sh: $tool is missing (Debian package $tool)" >&2
    exit 2
  fi
done

jobs=$(nproc 2>/dev/null || echo 2)
status=0

if [ "$run_format" = 1 ]; then
  # Tracked files and new ones not yet added, without what .gitignore keeps out.
  mapfile -t sources < <(git ls-files --cached --others --exclude-standard -- \
    '*.c' '*.h' '*.cc' '*.cpp' '*.hpp' | sort -u)
  # Each file that clang-format would change, by name; one deleted but not yet staged is skipped.
  # shellcheck disable=SC2016 # $1 is the inner shell's: one file name
  mapfile -t unformatted < <(printf '%s\n' "${sources[@]}" |
    xargs -P "$jobs" -n 1 sh -c '[ ! -f "$1" ] || clang-format --dry-run --Werror "$1" \
      >/dev/null 2>&1 || echo "$1"' sh | sort)
  if [ ${#unformatted[@]} -gt 0 ]; then
    echo "Not formatted (clang-format -i FILE...):"
    printf '  %s\n' "${unformatted[@]}"
    status=1
  fi
fi

if [ "$run_tidy" = 1 ]; then
  if [ ! -f "$build/compile_commands.json" ]; then
    cmake --preset default -B "$build" >/dev/null
  fi
  root=$(pwd -P)
  # The product's translation units, as the build compiles them.
  mapfile -t units < <(sed -n 's/^ *"file": *"\(.*\)",\{0,1\}$/\1/p' \
    "$build/compile_commands.json" |
    grep -E "^$root/(component|platform|packages|exerciser)/" | sort -u)
  if [ ${#units[@]} -eq 0 ]; then
    echo "lint.sh: no product sources in $build/compile_commands.json" >&2
    exit 2
  fi
  # One report per unit: clang-tidy processes writing side by side to one file mix their lines.
  reports=$(mktemp -d)
  trap 'rm -rf "$reports"' EXIT
  export LINT_BUILD=$build LINT_REPORTS=$reports
  # shellcheck disable=SC2016 # the inner shell expands them, $1 being one unit
  if ! printf '%s\n' "${units[@]}" |
    xargs -P "$jobs" -n 1 sh -c 'out="$LINT_REPORTS/$(printf %s "$1" | tr / _)"
      clang-tidy -p "$LINT_BUILD" --quiet --warnings-as-errors="*" "$1" >"$out.out" 2>"$out.err"' \
      sh; then
    # Relative to the checkout, with "dir/../" folded; a header's finding shows once per file
    # that includes it, and once here.
    findings=$(cat "$reports"/*.out | grep -E '^/.*: (warning|error): ' |
      sed -E "s|^$root/||; :a; s#[^/]+/\.\./##; ta" | sort -u || true)
    echo "clang-tidy:"
    if [ -n "$findings" ]; then
      printf '%s\n' "$findings" | sed 's/^/  /'
    else
      # No finding of a check: clang-tidy itself failed, and says why on its standard error.
      cat "$reports"/*.out "$reports"/*.err
    fi
    status=1
  fi
fi

exit $status
