#!/usr/bin/env bash
# Runs a Windows program under Wine: wine-run.sh PREFIX DLL_DIRS PROGRAM [ARGS...]
# PREFIX is a private Wine prefix, made on first use; DLL_DIRS is a colon-separated list of
# host folders that hold the DLLs the program needs beyond its own folder.
set -euo pipefail

prefix=$1
dll_dirs=$2
shift 2

export WINEPREFIX=$prefix
export WINEDEBUG=-all
# No Mono or Gecko: the tests are console programs, and their installers would ask.
export WINEDLLOVERRIDES="mscoree=;mshtml="
unset DISPLAY WAYLAND_DISPLAY

winepath=""
IFS=: read -r -a dirs <<<"$dll_dirs"
for dir in "${dirs[@]}"; do
  winepath+="${winepath:+;}Z:${dir//\//\\}"
done
export WINEPATH=$winepath

# Programs started in parallel must not each try to make the prefix.
mkdir -p "$(dirname "$prefix")"
{
  flock 9
  if [ ! -f "$prefix/system.reg" ]; then
    wineboot --init >/dev/null 2>&1
    wineserver --wait
  fi
} 9>"$prefix.lock"

# Wine's own processes (wineserver, services.exe, explorer.exe, ...) start with the first
# program of a session and keep that program's standard handles until the session ends, a
# few seconds after its last program: whoever reads the output (ctest) would wait for them.
# So a program with no output opens the session, or joins the one that is open.
wine cmd.exe /c exit </dev/null >/dev/null 2>&1 || true

# A Windows program that faults ends with its exception's code, never by a signal: Wine ends
# by SIGSEGV only when Wine itself crashes, which it rarely does while a process exits under
# load, after the program has done its work. That one case runs the program once more.
status=0
wine "$@" || status=$?
if [ "$status" -eq 139 ]; then
  echo "wine-run.sh: Wine crashed (SIGSEGV) running $1; running it again" >&2
  status=0
  wine "$@" || status=$?
fi
exit "$status"
