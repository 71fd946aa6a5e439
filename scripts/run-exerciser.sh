#!/usr/bin/env bash
# The main job: builds the Exerciser, the simulated client, the designer hosts and the packages,
# starts icqsim with its demo on a private socket, and opens the Exerciser on it. icqsim
# prints every action it is asked to do and takes console commands from this terminal (type
# "help"), which push notifications to the Exerciser. icqsim stops when the Exerciser closes.
# Arguments go to icqsim, e.g. --scenario FILE for another scenario than the built-in demo, or
# --log FILE. With --wine first, the same with the Windows build under Wine.
#
#   scripts/run-exerciser.sh [--wine] [ICQSIM OPTION]...
set -euo pipefail
case "${1:-}" in -h | --help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0" && exit 0 ;; esac
cd "$(dirname "$0")/.."

if [ -z "${DISPLAY:-}" ]; then
  echo "No display: run it under Xvfb instead, e.g. xvfb-run -a scripts/run-exerciser.sh"
  exit 1
fi

# --wine: the Windows build instead, Exerciser.exe against icqsim.exe under Wine, in a Wine
# prefix of its own inside the build folder (made on first use).
if [ "${1:-}" = "--wine" ]; then
  shift
  build=${EXERCISER_BUILD_DIR:-build/mingw32}
  if [ -z "${EXERCISER_BUILD_DIR:-}" ]; then
    bash scripts/install-deps.sh mingw32
    cmake --preset mingw32 >/dev/null
    cmake --build --preset mingw32 --target Exerciser icqsim
  fi
  source cmake/wine-env.sh
  # The MinGW run-time DLLs, from where the cross compiler keeps them.
  dll_dirs=""
  for dll in libstdc++-6.dll libgcc_s_dw2-1.dll libwinpthread-1.dll; do
    dll_dirs+="${dll_dirs:+:}$(dirname "$(realpath "$(i686-w64-mingw32-g++-posix -print-file-name=$dll)")")"
  done
  wine_environment "$PWD/$build/wineprefix-exerciser" "$dll_dirs"
  [ -f "$WINEPREFIX/system.reg" ] || { wineboot --init >/dev/null 2>&1; wineserver --wait; }
  wine_link_fonts

  dir=$(mktemp -d "${TMPDIR:-/tmp}/exerciser-XXXXXX")
  pipe="\\\\.\\pipe\\exerciser-$$"
  # icqsim.exe reads this terminal; its output passes through here, so that the script sees
  # when it listens.
  wine "$build/bin/icqsim.exe" --socket "$pipe" "$@" <&0 |
    while IFS= read -r line; do
      printf '%s\n' "$line"
      [[ "$line" == "icqsim: listening on "* ]] && touch "$dir/listening"
    done &
  cleanup() {
    wineserver -k 2>/dev/null || true # ends this prefix's session: icqsim.exe with it
    rm -rf "$dir"
  }
  trap cleanup EXIT
  trap 'exit 1' INT TERM
  for _ in $(seq 300); do
    [ -e "$dir/listening" ] && break
    jobs -r | grep -q . || exit 0 # --help, --version or an error
    sleep 0.1
  done
  [ -e "$dir/listening" ] || { echo "icqsim.exe did not start"; exit 1; }
  ICQMAPI_SOCKET="$pipe" wine "$build/bin/Exerciser.exe"
  exit 0
fi

# EXERCISER_BUILD_DIR names an existing build to use instead of the default preset's.
build=${EXERCISER_BUILD_DIR:-build/default}
if [ -z "${EXERCISER_BUILD_DIR:-}" ]; then
  bash scripts/install-deps.sh
  cmake --preset default >/dev/null
  # The designer hosts and the packages too, so that the component can be installed as well
  # (see docs/designer.md).
  cmake --build --preset default --target Exerciser icqsim designer40 designer30 Lumenfold TTalvane
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/exerciser-XXXXXX") # only this user may enter it
socket="$dir/api.sock"

# icqsim reads this terminal and writes to it, so that its line editing works; a job in the
# background would read nothing without the explicit redirection.
"$build/platform/icqsim/icqsim" --socket "$socket" "$@" <&0 &
icqsim=$!
cleanup() {
  kill "$icqsim" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# The socket appears once icqsim listens.
for _ in $(seq 100); do
  [ -S "$socket" ] && break
  if ! kill -0 "$icqsim" 2>/dev/null; then
    wait "$icqsim" || exit $?
    exit 0 # --help or --version
  fi
  sleep 0.1
done
if [ ! -S "$socket" ]; then
  echo "icqsim did not start"
  exit 1
fi

ICQMAPI_SOCKET="$socket" "$build/exerciser/Exerciser"
