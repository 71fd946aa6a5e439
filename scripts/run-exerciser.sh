#!/usr/bin/env bash
# The main job: builds the Exerciser and the simulated client, starts icqsim with its demo on a
# private socket, and opens the Exerciser on it. icqsim prints every action it is asked to do
# and takes console commands from this terminal (type "help"), which push notifications to
# the Exerciser. icqsim stops when the Exerciser closes.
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

exec 5<&0
exec 3< <(exec "$build/platform/icqsim/icqsim" --socket "$socket" <&5 2>&1)
icqsim=$!
cleanup() {
  kill "$icqsim" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# icqsim's first line says it is ready; then the rest of its output goes to the terminal.
IFS= read -r ready <&3 || true
echo "$ready"
if [[ "$ready" != "icqsim: listening on "* ]]; then
  echo "icqsim did not start"
  exit 1
fi
cat <&3 &

ICQMAPI_SOCKET="$socket" "$build/exerciser/Exerciser"
