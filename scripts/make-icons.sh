#!/usr/bin/env bash
# The page's app icons, drawn by the plugin itself: caldrift-render burns a
# white block at the bottom of a black square ("Bright Areas" on "Black"),
# a fixed step from a fixed start, so every build draws the same flame.
# Writes icon-512.png and icon-192.png into OUT.
# Usage: scripts/make-icons.sh CALDRIFT_RENDER OUT
set -euo pipefail
render=$1
out=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ffmpeg -v error -y -f lavfi -i color=black:s=512x512 \
  -vf "drawbox=x=176:y=384:w=160:h=80:color=white:t=fill" -frames:v 1 "$work/block.png"
"$render" "$work/block.png" -o "$work/fire.png" --fps 30 --preroll 3 --quiet --force \
  --set "Source Mode=Bright Areas" --set "Background=Black" --set "Flame Height=1.2" --set "Emission=1.5"
# Opaque (a launcher puts no backdrop behind a transparent icon) and 8-bit.
ffmpeg -v error -y -i "$work/fire.png" -vf "format=rgb24" "$out/icon-512.png"
ffmpeg -v error -y -i "$work/fire.png" -vf "scale=192:192:flags=lanczos,format=rgb24" "$out/icon-192.png"
