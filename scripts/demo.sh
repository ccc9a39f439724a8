#!/usr/bin/env bash
# The main command: builds the plugin and caldrift-render (installing missing
# Debian packages, ffmpeg included, when run as root), then renders a few
# seconds of the built-in demo scene through Caldrift to out/demo.mp4 and one
# frame of each fire style to a contact sheet, out/styles.png, and says what
# it made and how to look at it.
#
# Environment: CALDRIFT_DEMO_BUILD (build folder, default build),
# CALDRIFT_DEMO_OUT (output folder, default out), CALDRIFT_DEMO_SHORT=1 (a
# one-second clip and short style runs: the test command's check of this path).
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS

bash scripts/deps.sh build video

build=${CALDRIFT_DEMO_BUILD:-build}
out=${CALDRIFT_DEMO_OUT:-out}
if [ "${CALDRIFT_DEMO_SHORT:-0}" = 1 ]; then
  clip=(--size 320x180 --fps 20 --seconds 1 --preroll 0.25)
  style_preroll=0.25
else
  clip=(--size 640x360 --fps 30 --seconds 4 --preroll 1)
  style_preroll=1.5
fi

# Only what the demo runs: the tests, benchmarks, checker and live program
# are the test command's (scripts/test.sh).
cmake -S . -B "$build"
cmake --build "$build" -j"$(nproc)" --target Caldrift caldrift-render

render=$build/tools/render/caldrift-render
mkdir -p "$out"

echo "demo: $out/demo.mp4"
"$render" -o "$out/demo.mp4" "${clip[@]}" --force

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
  "$render" -o "$frame" --size 320x180 --fps 20 --preroll "$style_preroll" --set "Style=$style" --quiet --force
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
  -vf "premultiply=inplace=1,tile=${columns}x${rows}:padding=4:color=black,format=rgb24" -frames:v 1 "$out/styles.png"
echo "contact sheet: $out/styles.png"

# What the user got, and how to look at it.
size_of() { du -h "$1" | cut -f1; }
pixels() { ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=s=x:p=0 "$1"; }
video_seconds=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$out/demo.mp4")
elapsed=$((SECONDS - started))
echo
echo "Done in $((elapsed / 60)) min $((elapsed % 60)) s. What you got:"
printf '  %-16s %6s  %s, %.1f s of fire over the demo scene\n' "$out/demo.mp4" "$(size_of "$out/demo.mp4")" \
  "$(pixels "$out/demo.mp4")" "$video_seconds"
printf '  %-16s %6s  %s, one frame of each of the %d styles\n' "$out/styles.png" "$(size_of "$out/styles.png")" \
  "$(pixels "$out/styles.png")" "${#styles[@]}"
echo
echo "Watch the clip:      ffplay -loop 0 $out/demo.mp4"
echo "Look at the styles:  xdg-open $out/styles.png"
# caldrift-live: whether this machine can build it is what configuring found.
live=$build/tools/live/caldrift-live
if [ -x "$live" ]; then
  echo "Play it live:        $live"
elif grep -q $'^caldrift-live\tbuilt' "$build/optional-parts.txt" 2>/dev/null; then
  echo "Play it live:        cmake --build $build --target caldrift-live && $live"
else
  echo "Play it live:        caldrift-live needs the package group 'live' (GLFW, Dear ImGui):"
  echo "                     bash scripts/deps.sh live && cmake -S . -B $build && cmake --build $build --target caldrift-live && $live"
fi
