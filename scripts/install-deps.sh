#!/usr/bin/env bash
# Installs the Debian packages that a job needs, and only those, showing what it installs and
# apt's progress. Jobs (any number, as arguments):
#   run      the main job: the Exerciser, icqsim, the designer hosts and packages (the default)
#   test     the native, x86, asan and tsan test configurations, the icqbridge tests (libpurple,
#            a private prosody, network namespaces) and the lint check
#   mingw32  the MinGW-w64 i686 cross compilers (POSIX threads) and zlib for them, Wine and its
#            fonts, for the Windows build and its tests
#   bench    Google Benchmark and what scripts/bench.sh needs (sd-bus, gnuplot)
#   bridge   icqbridge's libpurple
#   fuzz     clang and its run time, for the libFuzzer preset
#   docs     Doxygen, for the API reference (the target docs)
#   lint     clang-format and clang-tidy
#   screenshot  the main job's packages and the X server and tools scripts/screenshot.sh
#            photographs the Exerciser with
# Idempotent: when everything is present it prints nothing and changes nothing.
#
#   scripts/install-deps.sh [JOB]...
set -euo pipefail
case "${1:-}" in -h | --help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0" && exit 0 ;; esac

jobs=("$@")
[ ${#jobs[@]} -gt 0 ] || jobs=(run)

build=(build-essential cmake ninja-build pkg-config git)
# FreeSans is the face the FLTK window draws "MS Sans Serif" in; zlib deflates the designer's
# PNG files.
run=(libfltk1.3-dev nlohmann-json3-dev libcli11-dev libedit-dev fonts-freefont-ttf zlib1g-dev)
bridge=(libpurple-dev)
lint=(clang-format clang-tidy)
bench=(libbenchmark-dev libsystemd-dev gnuplot-nox)
# Xvfb and the tools that drive and photograph the GUI.
screenshot=(xvfb xauth xdotool x11-apps imagemagick)
# The tests: GoogleTest (and its sources, built for -m32), the 32-bit run times and zlib, the
# screenshot job's X tools, and for icqbridge's tests a private XMPP server, the
# peer client's XML reader and the private network namespace (unshare, ip); bubblewrap for the
# client library's test in a sandbox made as Flatpak makes one (and setpriv, of util-linux); man
# to render the man pages; pytest and mypy for the Python package's tests and type check.
test=(
  g++-multilib gcc-multilib lib32z1-dev googletest libgtest-dev libgmock-dev libbenchmark-dev
  "${screenshot[@]}" fonts-dejavu-core fonts-dejavu-extra
  prosody libexpat1-dev iproute2 util-linux bubblewrap man-db python3-pytest python3-mypy
)

packages=("${build[@]}")
foreign_arch=""
for job in "${jobs[@]}"; do
  case "$job" in
  run) packages+=("${run[@]}") ;;
  test) packages+=("${run[@]}" "${test[@]}" "${bridge[@]}" "${lint[@]}") ;;
  bridge) packages+=("${run[@]}" "${bridge[@]}") ;;
  bench) packages+=("${run[@]}" "${bench[@]}") ;;
  lint) packages+=("${lint[@]}") ;;
  screenshot) packages+=("${run[@]}" "${screenshot[@]}") ;;
  fuzz) packages+=("${run[@]}" clang libclang-rt-14-dev) ;;
  docs) packages+=(doxygen) ;;
  mingw32)
    # Wine runs 32-bit programs with its i386 build, hence the foreign architecture.
    packages+=(g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix libz-mingw-w64-dev wine wine32:i386
      fonts-wine)
    foreign_arch=i386
    ;;
  *)
    echo "install-deps.sh: unknown job '$job' (run, test, mingw32, bench, bridge, fuzz, docs, lint, screenshot)" >&2
    exit 2
    ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    case " ${missing[*]} " in *" $p "*) ;; *) missing+=("$p") ;; esac
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps.sh (${jobs[*]}): installing ${#missing[@]} packages: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
if [ -n "$foreign_arch" ] && ! dpkg --print-foreign-architectures | grep -qx "$foreign_arch"; then
  echo "install-deps.sh: adding the architecture $foreign_arch"
  "${sudo_cmd[@]}" dpkg --add-architecture "$foreign_arch"
fi
echo "install-deps.sh: apt-get update"
"${sudo_cmd[@]}" apt-get update
"${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
echo "install-deps.sh: done"
