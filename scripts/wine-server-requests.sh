#!/usr/bin/env bash
# Counts the wineserver requests that one call costs, client and server together: runs
# win_pipe_bench --trace=ROW under a wineserver of its own that traces every request (-d1), and
# counts the requests between the program's two named events, on the threads that did pipe I/O
# there (the caller's and the serving process's; the prefix's own processes, which read the
# registry while they start, are left out).
#
#   scripts/wine-server-requests.sh BUILD [ROW...]
#
# BUILD is the mingw32 build folder (build/mingw32); the rows are win_pipe_bench's single-thread
# rows (default: api-version component-version echo-version). Prints one line per row: its name
# and the requests per call. The prefix is BUILD/bench-wineprefix, made on first use.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: wine-server-requests.sh BUILD [ROW...]}" && pwd)
shift
rows=("$@")
[[ ${#rows[@]} -gt 0 ]] || rows=(api-version component-version echo-version)
calls=${TRACE_CALLS:-200}

source "$root/cmake/wine-env.sh"
wine_environment "$build/bench-wineprefix" \
  /usr/lib/gcc/i686-w64-mingw32/12-posix:/usr/i686-w64-mingw32/lib
unset DISPLAY WAYLAND_DISPLAY
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  wineboot --init >/dev/null 2>&1
  wineserver --wait
fi

trace=$(mktemp)
trap 'rm -f "$trace"' EXIT
for row in "${rows[@]}"; do
  # A server of this prefix that is not tracing would take the programs: end it first.
  wineserver -k 2>/dev/null || true
  wineserver --wait 2>/dev/null || true
  wineserver -f -d1 2>"$trace" &
  server=$!
  sleep 1
  wine "$build/bin/win_pipe_bench.exe" --trace="$row" --calls="$calls" >/dev/null
  wineserver -k 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  awk -v row="$row" -v calls="$calls" '
    /name=L"win-pipe-bench-begin"/ { inside = 1; next }
    /name=L"win-pipe-bench-end"/ { inside = 0 }
    !inside { next }
    # Requests only: a reply reads "name() = STATUS", a signal "*sent signal*".
    / = / && /\) = / { next }
    $2 ~ /^\*/ { next }
    {
      thread = $1
      request = $2
      sub(/\(.*/, "", request)
      count[thread]++
      if (request ~ /^(read|write|ioctl|get_async_result|remove_completion)$/) io[thread] = 1
    }
    END {
      total = 0
      for (thread in count)
        if (thread in io) total += count[thread]
      printf "%s %.1f\n", row, total / calls
    }' "$trace"
done
