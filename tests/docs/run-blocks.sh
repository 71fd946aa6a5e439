#!/usr/bin/env bash
# Runs the command blocks of README.md and docs/*.md that are marked to be run, against a
# build, so that the documentation cannot drift from the programs. A command block (```sh,
# ```console, ```bat, ```text) is preceded by one of
#
#   <!-- run: WRAPPER... -->                     run; it must end with status 0
#   <!-- run: WRAPPER..., stopped after N s -->  run; it must end with 0, or reach its last line
#                                                and run it N s (then it is stopped)
#   <!-- not run: REASON -->                     never run, for the reason given
#
# where WRAPPER is `default` (a plain shell), `xvfb` (under xvfb-run, for a window) or
# `bridge` (in a network namespace with only loopback, as the bridge's tests run, with
# prosody). Each block runs in bash with -e and pipefail, from a private copy of the top
# folder (its entries linked, build/default linked to the build under test), with TMPDIR and
# XDG_RUNTIME_DIR private to it, and within 60 s (DOC_BLOCK_TIME); what it leaves running is stopped after it.
# In a ```console block, lines starting with "$ " are commands and the lines after each are
# its output, compared exactly; a ```text block whose lines start with "PROGRAM> " is typed
# at that program's console, which must take every line.
#
#   run-blocks.sh marks SOURCE_DIR            every command block has a known mark
#   run-blocks.sh run GROUP SOURCE_DIR BUILD_DIR
#                                             runs the blocks of GROUP: default (blocks with
#                                             the default wrapper only), xvfb (a window, no
#                                             bridge) or bridge (any with the bridge)
# Exits 77 (skipped) when the group's wrappers cannot work here, saying why.
set -uo pipefail
shopt -s nullglob

usage() {
  echo "usage: run-blocks.sh marks SOURCE_DIR | run GROUP SOURCE_DIR BUILD_DIR" >&2
  exit 2
}
[[ $# -ge 2 ]] || usage
mode=$1
case "$mode" in
marks) [[ $# -eq 2 ]] || usage ;;
run) [[ $# -eq 4 ]] || usage ;;
*) usage ;;
esac
if [[ $mode == run ]]; then
  group=$2 source=$(cd "$3" && pwd) build=$(cd "$4" && pwd)
  case "$group" in default | xvfb | bridge) ;; *) usage ;; esac
else
  source=$(cd "$2" && pwd)
fi
# A block that ran these tests would run itself again, without end.
if [[ -n ${DOC_BLOCKS_RUNNING:-} ]]; then
  echo "run-blocks.sh: started from within a block it runs ($DOC_BLOCKS_RUNNING); a block must not run the documentation's tests" >&2
  exit 1
fi
block_time=${DOC_BLOCK_TIME:-60} # seconds a block has to end or reach its last line

scratch=$(mktemp -d "${TMPDIR:-/tmp}/doc-blocks-XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT

# Every command block, written to $scratch/N.block, with a line in $scratch/blocks:
# N<TAB>PAGE:LINE<TAB>LANGUAGE<TAB>MARK (the mark's text, or "-" for none).
cd "$source" || exit 1
awk -v dir="$scratch" '
  FNR == 1 { fenced = 0; mark = "-" }
  !fenced && /^```/ {
    fenced = 1
    language = substr($0, 4)
    if (language ~ /^(sh|bash|console|bat|text)$/) {
      n++
      file = dir "/" n ".block"
      printf "" >file
      printf "%d\t%s:%d\t%s\t%s\n", n, FILENAME, FNR, language, mark >(dir "/blocks")
    } else {
      file = ""
    }
    next
  }
  fenced && /^```[ \t]*$/ { fenced = 0; if (file != "") close(file); mark = "-"; next }
  fenced { if (file != "") print >file; next }
  /^<!-- (run|not run):.*-->[ \t]*$/ { mark = $0; sub(/^<!-- /, "", mark); sub(/ -->[ \t]*$/, "", mark); next }
  /^[ \t]*$/ { next }
  { mark = "-" }
' README.md docs/*.md
touch "$scratch/blocks"

# Reads a mark into wrappers (words) and stop (seconds, or empty); false when it is not one.
parse_mark() {
  local mark=$1
  wrappers='' stop=''
  case "$mark" in
  "not run: "?*) wrappers=none; return 0 ;;
  "run: "*) mark=${mark#run: } ;;
  *) return 1 ;;
  esac
  if [[ $mark =~ ^(.*),\ stopped\ after\ ([0-9]+)\ s$ ]]; then
    mark=${BASH_REMATCH[1]} stop=${BASH_REMATCH[2]}
  fi
  local word
  for word in $mark; do
    case "$word" in default | xvfb | bridge) wrappers+=" $word" ;; *) return 1 ;; esac
  done
  [[ -n $wrappers ]]
}

bad=0
while IFS=$'\t' read -r n where language mark; do
  if [[ $mark == - ]]; then
    echo "$where: a \`\`\`$language block without a mark (<!-- run: WRAPPER --> or <!-- not run: REASON -->)"
    bad=1
  elif ! parse_mark "$mark"; then
    echo "$where: unknown mark \"<!-- $mark -->\""
    bad=1
  elif [[ $language == text ]] && [[ $wrappers != none ]] && grep -qv '^[A-Za-z0-9_]*> ' "$scratch/$n.block"; then
    echo "$where: a \`\`\`text block to run has a line without a \"PROGRAM> \" prompt"
    bad=1
  fi
done <"$scratch/blocks"
if [[ $mode == marks ]]; then
  [[ $bad -eq 0 ]] && echo "every command block is marked ($(wc -l <"$scratch/blocks") blocks)"
  exit "$bad"
fi
[[ $bad -eq 0 ]] || exit 1

# The blocks of this group, and whether their wrappers work here.
selected=()
while IFS=$'\t' read -r n where language mark; do
  parse_mark "$mark"
  [[ $wrappers == none ]] && continue
  case "$group" in
  default) [[ $wrappers =~ xvfb|bridge ]] && continue ;;
  xvfb) [[ $wrappers =~ xvfb && ! $wrappers =~ bridge ]] || continue ;;
  bridge) [[ $wrappers =~ bridge ]] || continue ;;
  esac
  selected+=("$n")
done <"$scratch/blocks"
if [[ ${#selected[@]} -eq 0 ]]; then
  echo "no block is marked to run with $group"
  exit 0
fi
if [[ $group == xvfb ]] && ! command -v xvfb-run >/dev/null; then
  echo "skipped: xvfb-run is not installed (scripts/install-deps.sh test)"
  exit 77
fi
if [[ $group == bridge ]]; then
  for tool in prosody prosodyctl xvfb-run; do
    if ! command -v "$tool" >/dev/null; then
      echo "skipped: $tool is not installed (scripts/install-deps.sh test)"
      exit 77
    fi
  done
  sh "$source/tests/icqbridge/support/netns-run.sh" true
  case $? in 0) ;; 77) exit 77 ;; *) exit 1 ;; esac
fi

# A copy of the top folder in which the blocks run: every entry linked, and build/default
# the build under test, whichever configuration that is.
make_tree() {
  local tree=$1 entry
  mkdir -p "$tree/build"
  for entry in "$source"/* "$source"/.[!.]*; do
    case "${entry##*/}" in build | .git) continue ;; esac
    ln -s "$entry" "$tree/${entry##*/}"
  done
  ln -s "$build" "$tree/build/default"
}

# Writes the script that runs block N, as its language wants.
write_script() {
  local n=$1 language=$2 script=$3 block=$scratch/$1.block
  {
    # The header is two lines, so that the block's own lines keep their numbers plus two; the
    # trap leaves the number of the line running now in $progress.
    printf 'set -eo pipefail\n'
    printf 'trap %q DEBUG\n' "echo \$((LINENO - 2)) >$(printf %q "$scratch/$n.progress")"
    case "$language" in
    console)
      # Each command, then its output compared with the lines under it.
      awk -v dir="$scratch/$n" '
        function flush() {
          if (k) printf "%d %s\n", k, command
        }
        /^\$ / { flush(); k++; command = substr($0, 3); printf "" >(dir "." k ".expected"); next }
        k { print >(dir "." k ".expected") }
        END { flush() }' "$block" | while read -r k command; do
        printf '{ %s ; } >%q 2>&1 || { echo "exit $? from: %s"; cat %q; exit 1; }\n' \
          "$command" "$scratch/$n.$k.actual" "${command//\"/\\\"}" "$scratch/$n.$k.actual"
        printf 'diff -u %q %q || { echo "the output of \\"%s\\" differs (above)"; exit 1; }\n' \
          "$scratch/$n.$k.expected" "$scratch/$n.$k.actual" "${command//\"/\\\"}"
      done
      ;;
    text)
      # The program is the prompt's name, found in the build; $program is the script's own.
      local name
      name=$(sed -n '1s/> .*//p' "$block")
      # shellcheck disable=SC2016
      printf 'program=$(find build/default/platform -name %q -type f -perm -u+x | head -n 1)\n' "$name"
      # shellcheck disable=SC2016
      printf '[ -n "$program" ] || { echo "no program %s in the build"; exit 1; }\n' "$name"
      # shellcheck disable=SC2016
      printf '{ sed %q %q; echo quit; } | "$program"\n' 's/^[A-Za-z0-9_]*> //' "$block"
      ;;
    *) cat "$block" ;;
    esac
  } >"$script"
}

failed=0 skipped=0
for n in "${selected[@]}"; do
  IFS=$'\t' read -r _ where language mark < <(grep -P "^$n\t" "$scratch/blocks")
  parse_mark "$mark"
  dir=$scratch/run-$n
  mkdir -m 700 "$dir" "$dir/tmp" "$dir/run"
  make_tree "$dir/tree"
  write_script "$n" "$language" "$dir/script.sh"
  command=(bash "$dir/script.sh")
  [[ $wrappers =~ xvfb ]] && command=(xvfb-run -a "${command[@]}")
  [[ $wrappers =~ bridge ]] && command=(sh "$source/tests/icqbridge/support/netns-run.sh" "${command[@]}")
  # Each block in a session and process group of its own (the background child is no group
  # leader, so setsid does not fork: its pid names the group), so that what it leaves behind
  # can be stopped.
  (cd "$dir/tree" && exec setsid env -u ICQMAPI_SOCKET DOC_BLOCKS_RUNNING="$where" TMPDIR="$dir/tmp" XDG_RUNTIME_DIR="$dir/run" \
    XDG_STATE_HOME="$dir/state" "${command[@]}") >"$dir/output" 2>&1 </dev/null &
  pid=$!
  # A block marked "stopped after N s" passes once its last line (a window, a server, not a
  # wait before it) has run N s; every block has $block_time s to end or to get there.
  last=$(grep -n '[^[:space:]]' "$scratch/$n.block" | grep -v '^[0-9]*:[[:space:]]*#' | tail -n 1)
  last=${last%%:*}
  status=running reached_at=
  for ((tenth = 0; ; tenth++)); do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid"
      status=$?
      break
    fi
    if [[ -n $stop ]] && [[ $(cat "$scratch/$n.progress" 2>/dev/null) == "$last" ]]; then
      reached_at=${reached_at:-$tenth}
      if ((tenth - reached_at >= stop * 10)); then
        status=stopped
        break
      fi
    fi
    ((tenth < block_time * 10)) || break
    sleep 0.1
  done
  kill -TERM -- "-$pid" 2>/dev/null
  if [[ $status == running || $status == stopped ]]; then
    sleep 0.5
    kill -KILL -- "-$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  fi
  if [[ $status == stopped ]]; then
    echo "$where: ok (its last line ran $stop s, then was stopped)"
    continue
  elif [[ $status == running ]]; then
    if [[ -n $stop ]]; then
      status="line $(cat "$scratch/$n.progress" 2>/dev/null || echo 1) of the block still running after $block_time s, not its last line, $last"
    else
      status="no end within $block_time s"
    fi
  elif [[ $status == 0 ]]; then
    echo "$where: ok"
    continue
  elif [[ $status == 77 ]]; then
    echo "$where: skipped (its wrapper cannot work here). Its output:"
    sed 's/^/  | /' "$dir/output"
    skipped=1
    continue
  else
    status="exit status $status"
  fi
  failed=1
  echo "$where: FAILED ($status), run with: ${wrappers# }. Its output:"
  tail -n 60 "$dir/output" | sed 's/^/  | /'
done
[[ $failed -eq 0 && $skipped -eq 1 ]] && exit 77
exit "$failed"
