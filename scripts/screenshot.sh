#!/usr/bin/env bash
# Takes a screenshot of the Exerciser's window, one per notebook page, under a private Xvfb
# server, with icqsim's demo behind it and a few notifications in the event log. Writes
# docs/exerciser-page1.png, -page2.png and -page3.png.
set -euo pipefail
cd "$(dirname "$0")/.."

# EXERCISER_BUILD_DIR names an existing build to use instead of the default preset's.
build=${EXERCISER_BUILD_DIR:-build/default}
if [ -z "${EXERCISER_BUILD_DIR:-}" ]; then
  bash scripts/install-deps.sh
  cmake --preset default >/dev/null
  cmake --build --preset default --target Exerciser icqsim
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/exerciser-shots-XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# Xvfb writes the number of the free display it took once it accepts connections.
exec 3< <(exec Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp 2>/dev/null)
pids+=($!)
IFS= read -r display <&3
export DISPLAY=":$display"

mkfifo "$dir/console"
exec 4< <(exec "$build/platform/icqsim/icqsim" --socket "$dir/api.sock" <"$dir/console" 2>&1)
pids+=($!)
exec 6>"$dir/console"
IFS= read -r ready <&4
[[ "$ready" == "icqsim: listening on "* ]] || { echo "icqsim did not start: $ready"; exit 1; }

ICQMAPI_SOCKET="$dir/api.sock" "$build/exerciser/Exerciser" &
pids+=($!)
window=$(timeout 30 xdotool search --sync --onlyvisible --name '^TTalvane TEST$' | head -1) ||
  { echo "the Exerciser's window did not appear"; exit 1; }
eval "$(xdotool getwindowgeometry --shell "$window")" # X, Y: the client area's screen place

# Clicks at a point of the form's client area, as the form's tables give it.
click() { xdotool mousemove --sync $((X + $1)) $((Y + $2)) click 1; }
# Waits until icqsim has printed a line that holds $1; a silence of 10 seconds fails.
expect() {
  while IFS= read -r -t 10 line <&4; do [[ "$line" == *"$1"* ]] && return 0; done
  echo "icqsim did not print \"$1\""
  return 1
}

click $((296 + 48)) $((32 + 12)) # RegisterNotify
expect "notifications on"
for command in "online 2345" "dock 1" "file welcome.txt"; do
  echo "$command" >&6
  expect "notify "
done
# Page 1: the owner's details.
click $((8 + 4 + 8 + 24 + 60)) $((80 + 26 + 4 + 16 + 12)) # GetFullOwnerData
xdotool sync 2>/dev/null || true

shot() {
  # Let the window finish drawing: wait until two grabs in a row are the same, 50 grabs at most.
  local previous="" current tries=0
  while :; do
    import -window "$window" "$dir/shot.png"
    current=$(md5sum <"$dir/shot.png")
    [ "$current" = "$previous" ] && break
    previous=$current
    tries=$((tries + 1))
    [ "$tries" -lt 50 ] || { echo "the window did not settle for $1"; return 1; }
  done
  mkdir -p docs
  cp "$dir/shot.png" "docs/$1"
  echo "wrote docs/$1"
}

shot exerciser-page1.png
click 160 94 # the tab "Sending stuff"
shot exerciser-page2.png
click 196 94 # the tab "Misc"
click $((8 + 4 + 8 + 68)) $((80 + 26 + 72 + 12)) # GetOnlineListDetails
shot exerciser-page3.png
# A click that misses a tab leaves the page before it on the screen.
if cmp -s docs/exerciser-page2.png docs/exerciser-page3.png; then
  echo "the tab \"Misc\" did not open"
  exit 1
fi
