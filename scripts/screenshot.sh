#!/usr/bin/env bash
# Takes a screenshot of the Exerciser's window, one per notebook page, under a private Xvfb
# server, with icqsim's demo behind it and a few notifications in the event log. Writes
# docs/exerciser-page1.png, -page2.png and -page3.png (the FLTK window) and
# docs/exerciser-win32-page1.png, -page2.png and -page3.png (Exerciser.exe under Wine).
# "scripts/screenshot.sh fltk" or "scripts/screenshot.sh win32" takes only those.
#
#   scripts/screenshot.sh [fltk|win32]
set -euo pipefail
case "${1:-}" in -h | --help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0" && exit 0 ;; esac
cd "$(dirname "$0")/.."

which=${1:-all}
case "$which" in
  all | fltk | win32) ;;
  *) echo "usage: scripts/screenshot.sh [fltk|win32]"; exit 2 ;;
esac

# The Windows window: the Windows GUI test drives the form on the Win32 backend against
# icqsim.exe, in a Wine virtual desktop on its own Xvfb display, so that Wine draws the frame
# and caption as Windows would, and saves each page as a BMP file.
# EXERCISER_WIN32_BUILD_DIR names an existing mingw32 build to use.
win32_shots() {
  local build=${EXERCISER_WIN32_BUILD_DIR:-build/mingw32} shots dll dll_dirs=""
  if [ -z "${EXERCISER_WIN32_BUILD_DIR:-}" ]; then
    # The Windows GUI test, built with GoogleTest, takes the pictures: the test job has both.
    bash scripts/install-deps.sh test mingw32
    cmake --preset mingw32 >/dev/null
    cmake --build --preset mingw32 --target exerciser_win32_test icqsim
  fi
  for dll in libstdc++-6.dll libgcc_s_dw2-1.dll libwinpthread-1.dll; do
    dll_dirs+="${dll_dirs:+:}$(dirname "$(realpath "$(i686-w64-mingw32-g++-posix -print-file-name=$dll)")")"
  done
  shots=$(mktemp -d "${TMPDIR:-/tmp}/exerciser-win32-shots-XXXXXX")
  if ! EXERCISER_SCREENSHOT_DIR=$shots bash tests/gui/wine-gui-run.sh "$PWD/$build/wineprefix-gui" \
      "$dll_dirs" "$build/bin/exerciser_win32_test.exe" --gtest_filter='Win32GuiTest.*' >"$shots/log" 2>&1; then
    cat "$shots/log"
    echo "the Windows GUI test failed"
    rm -rf "$shots"
    return 1
  fi
  mkdir -p docs
  local page=1 name
  for name in win32-page1-getting-user-info win32-page2-sending-stuff win32-page3-misc; do
    convert "$shots/$name.bmp" "docs/exerciser-win32-page$page.png"
    echo "wrote docs/exerciser-win32-page$page.png"
    page=$((page + 1))
  done
  rm -rf "$shots"
}

if [ "$which" = win32 ]; then
  win32_shots
  exit 0
fi

# EXERCISER_BUILD_DIR names an existing build to use instead of the default preset's.
build=${EXERCISER_BUILD_DIR:-build/default}
if [ -z "${EXERCISER_BUILD_DIR:-}" ]; then
  bash scripts/install-deps.sh screenshot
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

if [ "$which" = all ]; then
  win32_shots
fi
