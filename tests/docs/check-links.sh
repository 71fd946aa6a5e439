#!/bin/sh
# Checks that every relative link in the given Markdown files resolves: the file or folder it
# names exists, and an anchor (#name) names a heading of that page, made into an anchor as
# the forge does it (lower case, punctuation dropped, spaces to hyphens, -1, -2... for
# repeats). Links in code (fenced blocks and `inline code`) and absolute URLs are not links.
# Prints each broken link as FILE:LINE: TARGET: REASON and exits 1 if there is one.
#
#   check-links.sh FILE.md...
set -u
if [ "$#" -eq 0 ]; then
  echo "usage: check-links.sh FILE.md..." >&2
  exit 2
fi

# The anchors of one page, one a line.
anchors() {
  awk '
    /^[ \t]*(```|~~~)/ { fenced = !fenced; next }
    fenced { next }
    /^#+[ \t]/ {
      h = $0
      sub(/^#+[ \t]+/, "", h); sub(/[ \t]+#*[ \t]*$/, "", h)
      h = tolower(h)
      gsub(/[^a-z0-9 _-]/, "", h)
      gsub(/ /, "-", h)
      n = seen[h]++
      print (n ? h "-" n : h)
    }' "$1"
}

# The links of one page: LINE<TAB>TARGET.
links() {
  awk '
    /^[ \t]*(```|~~~)/ { fenced = !fenced; next }
    fenced { next }
    {
      line = $0
      gsub(/`[^`]*`/, "", line)
      while (match(line, /\]\([^) \t]+\)/)) {
        print NR "\t" substr(line, RSTART + 2, RLENGTH - 3)
        line = substr(line, RSTART + RLENGTH)
      }
    }' "$1"
}

list=$(mktemp) || exit 2
trap 'rm -f "$list"' EXIT
tab=$(printf '\t')
status=0
for page in "$@"; do
  if [ ! -f "$page" ]; then
    echo "$page: no such file" >&2
    status=1
    continue
  fi
  dir=$(dirname "$page")
  links "$page" >"$list" || exit 2
  while IFS="$tab" read -r line target; do
    case "$target" in
    http://* | https://* | mailto:*) continue ;;
    esac
    path=${target%%#*}
    anchor=
    case "$target" in *'#'*) anchor=${target#*#} ;; esac
    if [ -z "$path" ]; then
      file=$page
    else
      file=$dir/$path
    fi
    if [ ! -e "$file" ]; then
      echo "$page:$line: $target: $path does not exist"
      status=1
      continue
    fi
    if [ -n "$anchor" ]; then
      case "$file" in
      *.md)
        if ! anchors "$file" | grep -qxF -- "$anchor"; then
          echo "$page:$line: $target: no heading makes the anchor #$anchor"
          status=1
        fi
        ;;
      *)
        echo "$page:$line: $target: an anchor into a file that is not Markdown"
        status=1
        ;;
      esac
    fi
  done <"$list"
done
exit "$status"
