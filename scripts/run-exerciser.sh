#!/usr/bin/env bash
# The main job: builds the Exerciser and the simulated client, starts icqsim with its demo on a
# private socket, and opens the Exerciser on it. icqsim prints every action it is asked to do
# and takes console commands from this terminal (type "help"), which push notifications to
# the Exerciser. icqsim stops when the Exerciser closes. Arguments go to icqsim, e.g.
# --scenario FILE for another scenario than the built-in demo, or --log FILE.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${DISPLAY:-}" ]; then
  echo "No display: run it under Xvfb instead, e.g. xvfb-run -a scripts/run-exerciser.sh"
  exit 1
fi

# EXERCISER_BUILD_DIR names an existing build to use instead of the default preset's.
build=${EXERCISER_BUILD_DIR:-build/default}
if [ -z "${EXERCISER_BUILD_DIR:-}" ]; then
  bash scripts/install-deps.sh
  cmake --preset default >/dev/null
  cmake --build --preset default --target Exerciser icqsim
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
