#!/usr/bin/env bash
# Runs a Windows program under Wine: wine-run.sh PREFIX DLL_DIRS PROGRAM [ARGS...]
# PREFIX is a private Wine prefix, made on first use; DLL_DIRS is a colon-separated list of
# host folders that hold the DLLs the program needs beyond its own folder.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"

prefix=$1
wine_environment "$prefix" "$2"
shift 2
unset DISPLAY WAYLAND_DISPLAY

# Programs started in parallel must not each try to make the prefix.
mkdir -p "$(dirname "$prefix")"
{
  flock 9
  if [ ! -f "$prefix/system.reg" ]; then
    wineboot --init >/dev/null 2>&1
    wineserver --wait
  fi
} 9>"$prefix.lock"

wine_open_session
status=0
wine_run "$@" || status=$?
exit "$status"
