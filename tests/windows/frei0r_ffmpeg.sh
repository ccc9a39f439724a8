#!/usr/bin/env bash
# frei0r\caldrift.dll in a real ffmpeg.exe under Wine (Mesa through Wine's
# opengl32), run by scripts/test-windows.sh inside one X server:
#   tests/windows/frei0r_ffmpeg.sh BUILD_WIN FFMPEG_EXE [LINUX_FREI0R_DIR]
# BUILD_WIN holds frei0r\caldrift.dll and frei0r\Caldrift\Caldrift.dll;
# LINUX_FREI0R_DIR holds the Linux filter (caldrift.so) that the Linux
# ffmpeg runs for the reference frames; without it (or without ffmpeg) the
# comparisons with Linux are skipped, saying so. WINEPREFIX and DISPLAY come
# from the caller. Exit code 0 when every case passed.
set -uo pipefail

build=$(cd "$1" && pwd)
ffmpeg_exe=$2
linux_dir=${3:-}
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}winedbg.exe=d"
work=$(mktemp -d "${TMPDIR:-/tmp}/caldrift-frei0r-win.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0
ok() { echo "ok   $*"; }
fail() { echo "FAIL $*" >&2; failed=1; }
winpath() { echo "Z:${1//\//\\}"; }

W=160 H=96 FRAMES=12
# Every parameter up to "Quality" at its default, in frei0r units (as the
# Linux client tests write them).
defaults_to_17="0.65|0.3333333333|0.2857142857|0.3333333333|0.3333333333|0.8|0.3478260870|0.5|0.6|0.2592592593|0.15|0.275|0.4|0.5"

# winff OUT.raw VF [ENV=VALUE...]: ffmpeg.exe on the moving test picture
# (in.raw), its frames as raw RGBA in OUT.raw (every frame, whatever its
# time); stderr in OUT.err, exit code in $rc. A crash ends the program (no
# debugger waits).
winff() {
  local out=$1 vf=$2
  shift 2
  rc=0
  env FREI0R_PATH="$(winpath "$build/frei0r")" "$@" timeout --kill-after=15 300 \
    wine "$ffmpeg_exe" -hide_banner -loglevel warning -y -f rawvideo -pix_fmt rgba -s ${W}x$H -r 30 \
    -i "$(winpath "$work/in.raw")" -vf "$vf" -fps_mode passthrough -f rawvideo -pix_fmt rgba "$(winpath "$out")" \
    >/dev/null 2>"$out.err" || rc=$?
}
# linuxff OUT.raw VF [ENV=VALUE...]: the same through the Linux ffmpeg and caldrift.so.
linuxff() {
  local out=$1 vf=$2
  shift 2
  env FREI0R_PATH="$linux_dir" "$@" ffmpeg -hide_banner -loglevel warning -y -f rawvideo -pix_fmt rgba \
    -s ${W}x$H -r 30 -i "$work/in.raw" -vf "$vf" -fps_mode passthrough -f rawvideo -pix_fmt rgba "$out" \
    >/dev/null 2>"$out.err"
}
# differ A.raw B.raw [FIRST COUNT [BFIRST]]: the largest channel difference
# between frames FIRST..FIRST+COUNT-1 of A and BFIRST.. of B (256: missing frames).
differ() {
  local n=$((W * H * 4)) first=${3:-0} count=${4:-} bfirst=${5:-${3:-0}}
  local size_a size_b
  size_a=$(stat -c %s "$1" 2>/dev/null || echo 0)
  size_b=$(stat -c %s "$2" 2>/dev/null || echo 0)
  [ -n "$count" ] || count=$((size_a / n - first))
  if [ "$count" -le 0 ] || [ "$size_a" -lt $(((first + count) * n)) ] || [ "$size_b" -lt $(((bfirst + count) * n)) ]; then
    echo 256
    return
  fi
  cmp -l -i $((first * n)):$((bfirst * n)) -n $((count * n)) "$1" "$2" |
    awk 'function oct(s,  v, i) { v = 0; for (i = 1; i <= length(s); i++) v = v * 8 + substr(s, i, 1); return v }
         { d = oct($2) - oct($3); if (d < 0) d = -d; if (d > m) m = d } END { print m + 0 }'
}
caldrift_lines() { grep -c '^caldrift:' "$1" || true; }
crashed() { grep -qE 'Unhandled (page fault|exception)|wine: .*exception' "$1"; }

compare_linux=1
if [ -z "$linux_dir" ] || [ ! -f "$linux_dir/caldrift.so" ] || ! command -v ffmpeg >/dev/null; then
  compare_linux=0
  echo "skip the comparisons with the Linux filter: they need ffmpeg and the Linux build's caldrift.so"
fi

# --- the moving test picture, made by ffmpeg.exe itself; the fire burns it ---
rc=0
timeout --kill-after=15 600 wine "$ffmpeg_exe" -hide_banner -loglevel error -y -f lavfi \
  -i testsrc2=size=${W}x$H:rate=30 -frames:v $FRAMES -pix_fmt rgba -f rawvideo "$(winpath "$work/in.raw")" \
  >/dev/null 2>"$work/in.err" || rc=$?
if [ "$rc" -ne 0 ] || [ "$(stat -c %s "$work/in.raw" 2>/dev/null)" != $((W * H * 4 * FRAMES)) ]; then
  fail "ffmpeg.exe makes the testsrc2 picture (exit $rc): $(head -c 400 "$work/in.err")"
  exit 1
fi
rc=0
env FREI0R_PATH="$(winpath "$build/frei0r")" timeout --kill-after=15 600 wine "$ffmpeg_exe" -hide_banner \
  -loglevel warning -y -f lavfi -i testsrc2=size=${W}x$H:rate=30 -frames:v $FRAMES \
  -vf "format=rgba,frei0r=filter_name=caldrift:filter_params=Classic Fire|Whole Picture" -pix_fmt rgba \
  -f rawvideo "$(winpath "$work/burn.raw")" >/dev/null 2>"$work/burn.err" || rc=$?
burned=$(differ "$work/burn.raw" "$work/in.raw" $((FRAMES - 1)) 1)
if [ "$rc" -eq 0 ] && [ "$burned" -gt 40 ] && [ "$burned" -lt 256 ] && [ "$(caldrift_lines "$work/burn.err")" -eq 0 ]; then
  ok "ffmpeg.exe -f lavfi -i testsrc2 -vf frei0r=filter_name=caldrift burns the picture (largest change $burned)"
else
  fail "the fire on testsrc2: exit $rc, largest change $burned: $(head -c 400 "$work/burn.err")"
fi

# --- the parameter string forms, at a fixed step: Linux's frames exactly ---
# NAME|FILTER_PARAMS (empty: no filter_params at all)
fixed=FXZEV_FIXED_DT=0.0333333333
forms=(
  "defaults|"
  "option texts|Blue Gas|Whole Picture"
  "lower case and numbers|purple magic|5|0.2|0.5|0.75"
  "a switch pressing Burst|Classic Fire|Bottom Edge|$defaults_to_17|Black & White|Balanced|y"
)
for form in "${forms[@]}"; do
  name=${form%%|*}
  params=${form#*|}
  vf="frei0r=filter_name=caldrift${params:+:filter_params=$params}"
  stem=$work/form-${name// /_}
  winff "$stem.raw" "$vf" "$fixed"
  if [ "$rc" -ne 0 ] || [ "$(caldrift_lines "$stem.raw.err")" -ne 0 ]; then
    fail "parameters, $name: exit $rc: $(head -c 400 "$stem.raw.err")"
    continue
  fi
  if [ "$compare_linux" -eq 1 ]; then
    linuxff "$stem.linux.raw" "$vf" "$fixed"
    d=$(differ "$stem.raw" "$stem.linux.raw")
    if [ "$d" -eq 0 ]; then ok "parameters, $name: the Linux filter's $FRAMES frames exactly"
    else fail "parameters, $name: differs from the Linux filter's frames by up to $d"; fi
  fi
done
# The forms took effect: each differs from the defaults.
for other in option_texts lower_case_and_numbers a_switch_pressing_Burst; do
  d=$(differ "$work/form-defaults.raw" "$work/form-$other.raw")
  if [ "$d" -gt 40 ]; then ok "parameters, ${other//_/ }: the frames differ from the defaults' ($d)"
  else fail "parameters, ${other//_/ }: the frames do not differ from the defaults' ($d)"; fi
done

# --- two filters in one graph, each instance on its own context ---
two="frei0r=filter_name=caldrift:filter_params=Classic Fire|Bottom Edge,frei0r=filter_name=caldrift:filter_params=Blue Gas|Whole Picture"
winff "$work/two.raw" "$two" "$fixed"
if [ "$rc" -ne 0 ]; then
  fail "two filters in one graph: exit $rc: $(head -c 400 "$work/two.raw.err")"
elif [ "$compare_linux" -eq 1 ]; then
  linuxff "$work/two.linux.raw" "$two" "$fixed" || echo "(the Linux ffmpeg failed: $(head -c 300 "$work/two.linux.raw.err"))"
  d=$(differ "$work/two.raw" "$work/two.linux.raw")
  if [ "$d" -eq 0 ]; then ok "two filters in one graph: the Linux filter's frames exactly"
  else fail "two filters in one graph: differs from the Linux filter's frames by up to $d"; fi
else
  d=$(differ "$work/two.raw" "$work/form-option_texts.raw")
  if [ "$d" -gt 0 ]; then ok "two filters in one graph run ($d from one filter)"; else fail "two filters in one graph: as one"; fi
fi

# --- the frame times drive the fire (no fixed step) ---
plain="frei0r=filter_name=caldrift:filter_params=Classic Fire|Whole Picture"
winff "$work/clock1.raw" "$plain"
rc1=$rc
winff "$work/clock2.raw" "$plain"
d=$(differ "$work/clock1.raw" "$work/clock2.raw")
if [ "$rc1" -eq 0 ] && [ "$rc" -eq 0 ] && [ "$d" -eq 0 ]; then
  ok "frame times, not the wall clock: two runs give the same frames"
else
  fail "frame times: two runs differ by up to $d (exit $rc1, $rc)"
fi
if [ "$compare_linux" -eq 1 ]; then
  # The plugin's Windows clock keeps whole microseconds: its steps are the
  # Linux steps rounded up to one, a difference the fire grows over frames.
  linuxff "$work/clock.linux.raw" "$plain"
  d=$(differ "$work/clock1.raw" "$work/clock.linux.raw" 0 4)
  if [ "$d" -le 2 ]; then ok "frame times: the first 4 frames are the Linux filter's within 2 (largest $d)"
  else fail "frame times: the first 4 frames differ from the Linux filter's by up to $d"; fi
fi
# A seek (backwards, or forwards by more than a second) starts the fire
# again: frames 6.. are frames 0.. of a run from there.
winff "$work/late.raw" "trim=start_frame=6,setpts=PTS-STARTPTS,$plain"
for seek in "backwards|setpts='if(lt(N,6),N,N-6)/(30*TB)'" "forwards|setpts='if(lt(N,6),N,N+120)/(30*TB)'"; do
  name=${seek%%|*}
  winff "$work/seek.raw" "${seek#*|},$plain"
  d=$(differ "$work/seek.raw" "$work/late.raw" 6 6 0)
  if [ "$rc" -eq 0 ] && [ "$d" -le 1 ]; then ok "a seek $name starts the fire again (within $d of a run from there)"
  else fail "a seek $name: exit $rc, differs by up to $d from a run from there"; fi
done

# --- bad setups and values: ffmpeg's error path and one line naming why ---
mkdir -p "$work/alone"
cp "$build/frei0r/caldrift.dll" "$work/alone/"
printf 'not a DLL\n' >"$work/Broken.dll"
# NAME|ENV (or -)|WANT EXIT|WHAT ffmpeg SAYS|WHAT THE caldrift: LINE SAYS|FILTER_PARAMS
bad=(
  "missing Caldrift.dll|FREI0R_PATH=$(winpath "$work/alone")|1|Impossible to load frei0r instance|Caldrift\\Caldrift.dll belongs in a folder beside caldrift.dll|Classic Fire"
  "a plugin that fails to load|CALDRIFT_PLUGIN=$(winpath "$work/Broken.dll")|1|Impossible to load frei0r instance|LoadLibrary failed|Classic Fire"
  "not an FFGL plugin|CALDRIFT_PLUGIN=$(winpath "$build/frei0r/caldrift.dll")|1|Impossible to load frei0r instance|plugMain|Classic Fire"
  "a number that is none|-|1|Invalid value 'abc' for parameter|-|Classic Fire|Whole Picture|abc"
  "an option the filter lacks|-|0|-|'Style' has no option 'Blue Fire'; it keeps \"Classic Fire\"|Blue Fire|Whole Picture"
)
for case in "${bad[@]}"; do
  IFS='|' read -r name setting want says line params <<<"$case"
  args=()
  [ "$setting" = - ] || args=("$setting")
  winff "$work/bad.raw" "frei0r=filter_name=caldrift:filter_params=$params" "${args[@]}"
  lines=$(caldrift_lines "$work/bad.raw.err")
  good=1
  [ "$rc" -eq "$want" ] || good=0
  ! crashed "$work/bad.raw.err" || good=0
  [ "$says" = - ] || grep -qF -- "$says" "$work/bad.raw.err" || good=0
  if [ "$line" = - ]; then [ "$lines" -eq 0 ] || good=0
  else [ "$lines" -eq 1 ] && grep '^caldrift:' "$work/bad.raw.err" | grep -qF -- "$line" || good=0; fi
  if [ "$good" -eq 1 ]; then ok "$name: exit $rc, $(grep -m1 -E '^caldrift:|Invalid value' "$work/bad.raw.err")"
  else fail "$name: exit $rc (want $want), $lines caldrift: lines: $(head -c 600 "$work/bad.raw.err")"; fi
done

exit "$failed"
