#!/usr/bin/env bash
# The main command: builds everything (installing missing Debian packages,
# ffmpeg included, when run as root), then renders a few seconds of the
# built-in demo scene through Caldrift to out/demo.mp4 and one frame of each
# fire style to a contact sheet, out/styles.png.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh build video

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)"

render=build/tools/caldrift-render
mkdir -p out

echo "demo: out/demo.mp4"
"$render" -o out/demo.mp4 --size 640x360 --fps 30 --seconds 4 --preroll 1 --force

# One frame per style, after a second and a half of burning, tiled 4 x 3 in
# the order of the Style list, each labelled with its name when a font is
# there, and laid over black where the demo scene is transparent.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
font=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
mapfile -t styles < <("$render" --list | awk '$2 == "Style"' | grep -o '"[^"]*"' | tr -d '"')
if [ "${#styles[@]}" -eq 0 ]; then
  echo "demo.sh: the plugin lists no styles" >&2
  exit 1
fi
for i in "${!styles[@]}"; do
  style=${styles[$i]}
  frame=$(printf '%s/style_%02d.png' "$work" "$i")
  echo "style $((i + 1))/${#styles[@]}: $style"
  "$render" -o "$frame" --size 320x180 --fps 20 --preroll 1.5 --set "Style=$style" --quiet --force
  if [ -f "$font" ]; then
    printf '%s' "$style" > "$work/label.txt"
    ffmpeg -nostdin -loglevel error -y -i "$frame" \
      -vf "drawtext=fontfile=$font:textfile=$work/label.txt:x=8:y=8:fontsize=15:fontcolor=white:box=1:boxcolor=black@0.6:boxborderw=4" \
      "$work/labelled.png"
    mv "$work/labelled.png" "$frame"
  fi
done
columns=4
rows=$(( (${#styles[@]} + columns - 1) / columns ))
ffmpeg -nostdin -loglevel error -y -framerate 1 -start_number 0 -i "$work/style_%02d.png" \
  -vf "premultiply=inplace=1,tile=${columns}x${rows}:padding=4:color=black,format=rgb24" -frames:v 1 out/styles.png
echo "contact sheet: out/styles.png"
