#!/usr/bin/env bash
# The page's own files into a built page's folder, and its service worker:
# copies the files of SITE (web/site) into OUT and writes OUT/sw.js from
# SITE/sw.js with the release's cache name and file list. The cache name
# carries the version and a hash of every cached file's content (the page's
# own files, the module and the icons, which OUT must already hold): a new
# release, or any changed file at the same version, makes a new cache that
# replaces the old one whole. scripts/build-web.sh ends with it; it runs
# alone (in a second) on a copy of a built page.
# Usage: scripts/web-site.sh SITE OUT
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: scripts/web-site.sh SITE OUT" >&2; exit 2; }
site=$1 out=$2
repo=$(cd "$(dirname "$0")/.." && pwd)
version=$(sed -n 's/^project(Caldrift VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")
cached=()
for f in "$site"/*; do
  name=$(basename "$f")
  [ "$name" = sw.js ] && continue
  cp "$f" "$out/$name"
  cached+=("$name")
done
cached+=(caldrift.js caldrift.wasm icon-192.png icon-512.png)
# Each file's name and content: a file renamed counts as a change too.
hash=$(cd "$out" && for f in "${cached[@]}"; do printf '%s\n' "$f"; sha256sum <"$f"; done | sha256sum | cut -c1-12)
list="'./'"
for f in "${cached[@]}"; do list+=", './$f'"; done
sed -e "s|@RELEASE@|$version-$hash|" -e "s|@FILES@|$list|" "$site/sw.js" >"$out/sw.js"
