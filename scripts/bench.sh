#!/usr/bin/env bash
# Builds the benchmark (the default preset's optimised build, -O2), runs it and writes what it measured: docs/bench.md (the
# machine, the table of every path beside its anchor with its target) and docs/bench.png (the
# cost per contact against the list size, for the project and its anchors).
#
#   scripts/bench.sh [BENCHMARK FLAGS...]
#   scripts/bench.sh --mingw32 [win_pipe_bench FLAGS...]
#
# --mingw32 builds the mingw32 preset instead and runs its own timing program under Wine
# (bench/WinPipeBench.cpp: the calls beside a raw named-pipe echo, interleaved rounds), then
# counts the wineserver requests per GetVersion (scripts/wine-server-requests.sh), and writes
# docs/bench-mingw32.md. Needs what `scripts/install-deps.sh mingw32` installs.
#
# Environment:
#   BENCH_REPETITIONS  rounds of every benchmark, shuffled among each other (default 9)
#   BENCH_MIN_TIME     seconds each round runs at least (default 0.2)
#   BENCH_CPUS         run on these CPUs only, as taskset -c takes them (e.g. 0,1 for a
#                      two-core machine); the output then goes to docs/bench.cpus-LIST.*
#   BENCH_OUT          the output's name without extension (default docs/bench)
#   BENCH_BRIDGE       1: also run bridge_bench (icqbridge beside a plain XMPP client through a
#                      private prosody, in a network namespace of its own made with unshare -rn)
#                      and add its rows and ratios to the output; needs prosody and the
#                      namespaces the bridge's tests need
# Needs what `scripts/install-deps.sh bench` installs: Google Benchmark, libsystemd-dev, gnuplot.
set -euo pipefail
case "${1:-}" in -h | --help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0" && exit 0 ;; esac

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# The tree measured, taken before the report is rewritten: the reports themselves (docs/bench*)
# are what a run writes, not a change to what it measures.
commit="\`$(git rev-parse --short HEAD 2>/dev/null || echo unknown)\`$(git diff --quiet -- . ':(exclude)docs/bench*' 2>/dev/null || echo ' with changes')"
build=build/bench
repetitions=${BENCH_REPETITIONS:-9}
min_time=${BENCH_MIN_TIME:-0.2}
cpus=${BENCH_CPUS:-}
bridge=${BENCH_BRIDGE:-0}
if [[ -n "${BENCH_OUT:-}" ]]; then
  out=$BENCH_OUT
elif [[ -n "$cpus" ]]; then
  out=docs/bench.cpus-${cpus//,/-}
else
  out=docs/bench
fi

if [[ ${1:-} == --mingw32 ]]; then
  shift
  out=${BENCH_OUT:-docs/bench-mingw32}
  build=build/mingw32
  cmake --preset mingw32 >/dev/null
  cmake --build "$build" -j"$(nproc)" --target win_pipe_bench icqsim
  table=$build/bench-table.md
  load_before=$(cut -d' ' -f1-3 /proc/loadavg)
  bash cmake/wine-run.sh "$root/$build/wineprefix" \
    /usr/lib/gcc/i686-w64-mingw32/12-posix:/usr/i686-w64-mingw32/lib \
    "$build/bin/win_pipe_bench.exe" --table="$table" "$@" | tee "$build/bench-run.txt"
  requests=$(scripts/wine-server-requests.sh "$build" api-version component-version echo-version)
  load_after=$(cut -d' ' -f1-3 /proc/loadavg)
  echo "$requests"
  per_call() { awk -v row="$1" '$1 == row { print $2 }' <<<"$requests"; }
  api=$(per_call api-version)
  echo_requests=$(per_call echo-version)
  missed=$(awk -v n="$api" 'BEGIN { if (n > 15) print " (missed)" }')
  ratio() { awk -v a="$1" -v b="$echo_requests" 'BEGIN { if (b > 0) printf "%.2fx", a / b }'; }
  {
    echo "# Benchmark under Wine"
    echo
    echo "Measured by \`scripts/bench.sh --mingw32\` on $(date -u +%Y-%m-%d) at commit" \
      "$commit."
    echo
    echo "- CPU: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1), $(nproc) cores"
    echo "- $(wine --version), the mingw32 preset (-O2, NDEBUG), $(i686-w64-mingw32-g++-posix --version | head -n 1)"
    echo "- medians of interleaved rounds, the row order shuffled anew each round"
    echo "- load average (1, 5, 15 min) before the run: $load_before; after: $load_after"
    echo
    echo "Each call beside a raw named-pipe echo of the same frames (a process of its own, a"
    echo "thread per connection, blocking reads and writes, a reply written in icqsim.exe's 128 KB"
    echo "pieces), in one program; Wine's own cost is on both sides."
    echo
    cat "$table"
    echo "| wineserver requests per GetVersion, C API (client and server) | $api | $echo_requests | $(ratio "$api") | <= 15$missed |"
    echo "| wineserver requests per GetVersion, component | $(per_call component-version) | $echo_requests | $(ratio "$(per_call component-version)") | |"
  } >"$out.md"
  echo "bench.sh: wrote $out.md"
  exit 0
fi

for tool in cmake gnuplot pkg-config; do
  if ! command -v "$tool" >/dev/null; then
    echo "bench.sh: $tool is missing; run scripts/install-deps.sh bench" >&2
    exit 1
  fi
done
if ! pkg-config --exists libsystemd; then
  echo "bench.sh: libsystemd-dev is missing; run scripts/install-deps.sh bench" >&2
  exit 1
fi

# The default preset's RelWithDebInfo is -O2 with NDEBUG, the optimised build the project
# compiles warning-free.
cmake --preset default -B "$build" -DTALVANE_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target icqmapi_bench bench_peer icqsim
if [[ "$bridge" == 1 ]]; then
  cmake --build "$build" -j"$(nproc)" --target bridge_bench
fi

raw=$build/bench-run.txt
table=$build/bench-table.md
data=$build/bench-plot.dat
run=("$build/bench/icqmapi_bench"
  --benchmark_repetitions="$repetitions"
  --benchmark_enable_random_interleaving=true
  --benchmark_report_aggregates_only=true
  --benchmark_min_time="$min_time"
  --benchmark_color=false
  --table="$table" --plot-data="$data" "$@")
if [[ -n "$cpus" ]]; then
  run=(taskset -c "$cpus" "${run[@]}")
fi
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
"${run[@]}" | tee "$raw"
bridge_raw=$build/bridge-run.txt
if [[ "$bridge" == 1 ]]; then
  bridge_run=("$build/bench/bridge_bench"
    --benchmark_repetitions="$repetitions"
    --benchmark_enable_random_interleaving=true
    --benchmark_report_aggregates_only=true
    --benchmark_min_time="$min_time"
    --benchmark_color=false)
  if [[ -n "$cpus" ]]; then
    bridge_run=(taskset -c "$cpus" "${bridge_run[@]}")
  fi
  "${bridge_run[@]}" | tee "$bridge_raw"
fi
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
cores=$(nproc)
if [[ -n "$cpus" ]]; then
  cores="$(taskset -c "$cpus" nproc) of $(nproc) (taskset -c $cpus)"
fi
virt=$(systemd-detect-virt 2>/dev/null || true)

mkdir -p "$(dirname "$out")"
{
  echo "# Benchmark"
  echo
  echo "Measured by \`scripts/bench.sh\` on $(date -u +%Y-%m-%d) at commit" \
    "$commit."
  echo
  echo "- CPU: ${cpu:-unknown}${virt:+ (virtual machine: $virt)}"
  echo "- cores: $cores"
  echo "- kernel: $(uname -sr)"
  echo "- build: the default preset (RelWithDebInfo: -O2, NDEBUG), $(c++ --version | head -n 1)"
  echo "- medians of $repetitions shuffled rounds of at least $min_time s each"
  echo "- load average (1, 5, 15 min) before the run: $load_before; after: $load_after"
  echo
  echo "Each path is measured beside its anchor in the same run: the same bytes over a plain"
  echo "Unix socket between two processes (\`bench_peer echo\`), an sd-bus peer-to-peer call"
  echo "(\`bench_peer bus\`), a relay of the same bytes for notifications (pipe, process,"
  echo "socket, reader thread), memcpy of the records and the object model alone (the"
  echo "\`TUserData\` objects allocated and their texts assigned) for the conversion. The"
  echo "contacts have every text field filled at a length such a field has in use."
  echo
  cat "$table"
  echo
  if [[ "$bridge" == 1 ]]; then
    echo "## icqbridge beside a plain XMPP client"
    echo
    echo "\`bridge_bench\`: each path through the bridge beside the same stanza between plain XMPP"
    echo "clients through the same private prosody (medians; goals in docs/performance.md)."
    echo
    echo '```'
    grep -E '_median|^  .*( = |\(not measured\))' "$bridge_raw" | sed -e 's/[[:space:]]*$//'
    echo '```'
    echo
  fi
  echo "![Cost per contact against the list size]($(basename "$out").png)"
} >"$out.md"

gnuplot <<EOF
set terminal pngcairo size 960,600 font "sans,10"
set output "$out.png"
set title "Online list: cost per contact against the list size\n${cpu:-unknown CPU}, $cores cores, $(uname -r)"
set xlabel "contacts in the list"
set ylabel "nanoseconds per contact (median)"
set logscale xy
set yrange [1:30000]
set grid
set key top right box opaque
set format x "10^{%L}"
plot "$data" using 1:3 with linespoints lw 2 pt 7 lc rgb "#7b2fbe" title "component (TUserData objects)", \
     "" using 1:2 with linespoints lw 2 pt 5 lc rgb "#1a9850" title "C API (records)", \
     "" using 1:8 with linespoints lw 2 pt 9 lc rgb "#d6604d" title "conversion alone (setInfo)", \
     "" using 1:4 with linespoints dt 2 lw 2 pt 4 lc rgb "#2166ac" title "raw Unix-socket echo", \
     "" using 1:5 with linespoints dt 2 lw 2 pt 6 lc rgb "#e08214" title "sd-bus peer to peer", \
     "" using 1:7 with linespoints dt 3 lw 2 pt 8 lc rgb "#67001f" title "object model alone", \
     "" using 1:6 with linespoints dt 3 lw 2 pt 12 lc rgb "#636363" title "memcpy of the records"
EOF
echo "bench.sh: wrote $out.md and $out.png"
