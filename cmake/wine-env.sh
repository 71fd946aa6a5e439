# What every run of a Windows program under Wine here shares; sourced by wine-run.sh and
# tests/gui/wine-gui-run.sh.

# wine_environment PREFIX DLL_DIRS: a private prefix, no debugging output, no Mono or Gecko
# (the programs are ours, and their installers would ask), and the DLLs found in DLL_DIRS, a
# colon-separated list of host folders.
wine_environment() {
  export WINEPREFIX=$1
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree=;mshtml="
  local winepath="" dir dirs
  IFS=: read -r -a dirs <<<"$2"
  for dir in "${dirs[@]}"; do
    winepath+="${winepath:+;}Z:${dir//\//\\}"
  done
  export WINEPATH=$winepath
}

# wine_link_fonts: gives the prefix (WINEPREFIX) Wine's own fonts, from the package fonts-wine.
# Debian's Wine 8 looks for them under "Z:\usr\share\wine\..\fonts", a path that its file layer
# does not resolve, so a prefix finds none: "MS Sans Serif" then resolves to whatever sans font
# fontconfig offers (DejaVu Sans, a fifth wider, whose captions overrun their controls) and the
# frames' buttons lose their Marlett symbols. The prefix's Fonts folder is where Wine looks
# first, and where its registry expects the bitmap fonts ("MS Sans Serif"="sserife.fon"), so the
# package's files are linked in there. Wine reads the folder when a session starts.
wine_link_fonts() {
  local source=/usr/share/wine/fonts target=$WINEPREFIX/drive_c/windows/Fonts font
  [ -d "$source" ] && [ -d "$target" ] || return 0
  for font in "$source"/*; do
    [ -e "$target/${font##*/}" ] || ln -s "$font" "$target/"
  done
}

# wine_open_session: Wine's own processes (wineserver, services.exe, explorer.exe, ...) start
# with the first program of a session and keep that program's standard handles until the
# session ends, a few seconds after its last program: whoever reads the output (ctest) would
# wait for them. So a program with no output opens the session, or joins the one that is open.
wine_open_session() {
  wine cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
}

# wine_run PROGRAM [ARGS...]: runs the program; its exit status is the function's. A Windows
# program that faults ends with its exception's code, never by a signal: Wine ends by SIGSEGV
# only when Wine itself crashes, which it rarely does while a process exits under load, after
# the program has done its work. That one case runs the program once more.
wine_run() {
  local status=0
  wine "$@" || status=$?
  if [ "$status" -eq 139 ]; then
    echo "wine: Wine crashed (SIGSEGV) running $1; running it again" >&2
    status=0
    wine "$@" || status=$?
  fi
  return "$status"
}
