#!/usr/bin/env bash
# Checks the links between the pages: every relative link in README.md and
# docs/*.md ([text](target), ![alt](target) and [name]: target definitions)
# must name a file or folder that exists, taken from the page's own folder.
# A #anchor after a file name is left off; web (http, https), mailto: and
# pure #anchor links are not checked. Links inside code (fenced blocks,
# indented blocks, `spans`) are not links and are skipped.
#
# usage: bash scripts/check-links.sh
# Prints each broken link as FILE:LINE: TARGET and exits 1, or one summary
# line and exits 0.
set -euo pipefail
cd "$(dirname "$0")/.."

# PAGE -> one "LINE<tab>TARGET" line per link on it.
links() {
  awk '
    # A fence opens with three or more backticks or tildes and closes with the same.
    match($0, /^ *(```|~~~)/) {
      mark = substr($0, RSTART, RLENGTH); sub(/^ +/, "", mark)
      if (fence == "") { fence = substr(mark, 1, 3); next }
      if (substr(mark, 1, 3) == fence) { fence = ""; next }
    }
    fence != "" { next }
    # An indented block: four spaces or a tab after a blank line (or more of it).
    /^(    |\t)/ && (blank || code) { code = 1; next }
    { code = 0; blank = ($0 ~ /^[ \t]*$/) }
    {
      line = $0
      gsub(/`[^`]*`/, "", line)                 # code spans
      if (match(line, /^ *\[[^]]+\]:[ \t]+[^ \t]+/)) {   # [name]: target
        def = substr(line, RSTART, RLENGTH); sub(/^[^]]*\]:[ \t]+/, "", def)
        print NR "\t" def
      }
      while (match(line, /\]\([^)]*\)/)) {       # ...](target) or ...](target "title")
        target = substr(line, RSTART + 2, RLENGTH - 3)
        line = substr(line, RSTART + RLENGTH)
        sub(/^[ \t]+/, "", target); sub(/[ \t].*$/, "", target)
        gsub(/^<|>$/, "", target)
        print NR "\t" target
      }
    }' "$1"
}

pages=(README.md docs/*.md)
checked=0
broken=0
for page in "${pages[@]}"; do
  dir=$(dirname "$page")
  while IFS=$'\t' read -r line target; do
    case $target in
      '' | http://* | https://* | mailto:* | '#'*) continue ;;
    esac
    checked=$((checked + 1))
    file=${target%%#*}
    if [ ! -e "$dir/$file" ]; then
      echo "$page:$line: $target"
      broken=$((broken + 1))
    fi
  done < <(links "$page")
done

if [ "$broken" -gt 0 ]; then
  echo "check-links: $broken of $checked links broken" >&2
  exit 1
fi
echo "check-links: $checked links in ${#pages[@]} pages, every one found"
