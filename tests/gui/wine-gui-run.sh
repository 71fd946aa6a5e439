#!/usr/bin/env bash
# Runs a Windows GUI program under Wine on a private Xvfb display, in a Wine virtual desktop of
# 1024x768 (Wine then draws the windows' frames and captions itself, as Windows does):
#   wine-gui-run.sh PREFIX DLL_DIRS PROGRAM [ARGS...]
# PREFIX is a Wine prefix of its own, made on first use and used by one program at a time;
# DLL_DIRS is a colon-separated list of host folders that hold the DLLs the program needs beyond
# its own folder. The program's exit status is the script's.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../cmake/wine-env.sh"

prefix=$1
wine_environment "$prefix" "$2"
shift 2
unset WAYLAND_DISPLAY

# One program at a time in this prefix: its session belongs to one display.
mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
flock 9

xvfb_pid=""
cleanup() {
  wineserver -k 2>/dev/null || true
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# Xvfb writes the number of the free display it took once it accepts connections.
exec 3< <(exec Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp 2>/dev/null)
xvfb_pid=$!
IFS= read -r -t 20 display <&3 || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display"

if [ ! -f "$prefix/.virtual-desktop" ]; then
  wineboot --init >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f >/dev/null 2>&1
  wineserver --wait
  touch "$prefix/.virtual-desktop"
fi
wine_link_fonts

wine_open_session
status=0
wine_run "$@" || status=$?
exit "$status"
