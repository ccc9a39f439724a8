#!/usr/bin/env bash
# Checks what scripts/demo.sh made in OUT: every tile of the style sheet
# (styles.png) and every frame of the clip (demo.mp4) holds fire. Each is
# compared with the demo scene rendered without fire (no heat fed in, no
# sparks), put through the same steps (laid over black; the clip encoded
# alike): at least 2% of the pixels below the tile's name label must differ
# from it by more than 40 levels in some channel. A tile with fire differs
# so in about a tenth of its pixels; the scene without fire, a second later,
# in none, so the check does not depend on the time the demo rendered.
#
# usage: bash scripts/check-demo.sh OUT BUILD   (BUILD: the demo's build folder)
set -euo pipefail
out=$1
build=$2
render=$build/tools/render/caldrift-render
padding=4 columns=4 label=36 least=2 levels=40
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Reads raw RGB24 differences on stdin, PIXELS pixels to a picture; prints,
# one line each, the share (in percent) of each picture's pixels that
# differ by more than LEVELS in some channel.
share_differing() {
  od -An -v -tu1 -w3 | awk -v pixels="$1" -v levels="$levels" '
    { m = $1; if ($2 > m) m = $2; if ($3 > m) m = $3
      if (m > levels) n++
      if (++count == pixels) { printf "%.2f\n", 100 * n / pixels; n = 0; count = 0 } }'
}
# The difference, channel by channel, of two pictures (or videos) as RGB24,
# the top LABEL rows left out; $3: filters for the first before it.
difference() {
  ffmpeg -nostdin -loglevel error -i "$1" -i "$2" -filter_complex \
    "[0]$3premultiply=inplace=1,format=gbrp[a];[1]premultiply=inplace=1,format=gbrp[b];[a][b]blend=all_mode=difference,crop=iw:ih-$label:0:$label,format=rgb24" \
    -f rawvideo -
}

mapfile -t styles < <("$render" --list | awk '$2 == "Style"' | grep -o '"[^"]*"' | tr -d '"')
sheet=$out/styles.png
IFS=, read -r sheet_width sheet_height < <(ffprobe -v error -show_entries stream=width,height -of csv=p=0 "$sheet")
rows=$(( (${#styles[@]} + columns - 1) / columns ))
tile_width=$(( (sheet_width - (columns - 1) * padding) / columns ))
tile_height=$(( (sheet_height - (rows - 1) * padding) / rows ))
"$render" -o "$work/no-fire.png" --size "${tile_width}x${tile_height}" --fps 20 --preroll 1.5 \
  --set Emission=0 --set Sparks=0 --quiet --force

failed=0
lowest=100
for i in "${!styles[@]}"; do
  x=$(( (i % columns) * (tile_width + padding) ))
  y=$(( (i / columns) * (tile_height + padding) ))
  share=$(difference "$sheet" "$work/no-fire.png" "crop=$tile_width:$tile_height:$x:$y," |
          share_differing $((tile_width * (tile_height - label))))
  lowest=$(awk -v a="$lowest" -v b="$share" 'BEGIN { print (b < a ? b : a) }')
  if awk -v s="$share" -v least="$least" 'BEGIN { exit !(s < least) }'; then
    echo "check-demo.sh: $sheet, tile $((i + 1)) (\"${styles[$i]}\"): $share% of its pixels differ from the scene" \
         "without fire by more than $levels levels; expected fire (at least $least%)" >&2
    failed=1
  fi
done

clip=$out/demo.mp4
IFS=, read -r clip_width clip_height rate frames < <(ffprobe -v error -select_streams v:0 \
  -show_entries stream=width,height,r_frame_rate,nb_frames -of csv=p=0 "$clip")
"$render" -o "$work/no-fire.mp4" --size "${clip_width}x${clip_height}" --fps "$(awk -v r="$rate" 'BEGIN { split(r, p, "/"); print p[1] / p[2] }')" \
  --frames "$frames" --set Emission=0 --set Sparks=0 --quiet --force
frame=0
while read -r share; do
  lowest=$(awk -v a="$lowest" -v b="$share" 'BEGIN { print (b < a ? b : a) }')
  if awk -v s="$share" -v least="$least" 'BEGIN { exit !(s < least) }'; then
    echo "check-demo.sh: $clip, frame $frame: $share% of its pixels differ from the scene without fire by more" \
         "than $levels levels; expected fire (at least $least%)" >&2
    failed=1
  fi
  frame=$((frame + 1))
done < <(difference "$clip" "$work/no-fire.mp4" "" | share_differing $((clip_width * (clip_height - label))))
if [ "$frame" -ne "$frames" ]; then
  echo "check-demo.sh: $clip: compared $frame frames; expected $frames" >&2
  failed=1
fi
if [ "$failed" = 0 ]; then
  echo "check-demo.sh: fire in every one of the ${#styles[@]} tiles of $sheet and the $frames frames of $clip" \
       "(at least $lowest% of the pixels of each differ from the scene without fire)"
fi
exit "$failed"
