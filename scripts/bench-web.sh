#!/usr/bin/env bash
# The browser's benchmark row: Caldrift in chromium (ANGLE on the machine's
# own GL, under Xvfb: Mesa on both sides) against caldrift-render at 640x360
# "Balanced", the demo scene at a fixed 1/60 s step; with the page's gzip
# download size and time to first frame, and the page's frame split into its
# input and the plugin's own frame. Writes the "In the browser" section
# of docs/benchmarks.md (between its markers; scripts/bench.sh keeps it).
# Needs build/ (caldrift-render) and build-web/ (scripts/build-web.sh); with
# build/bench/caldrift_bench (or $CALDRIFT_BENCH) there, the native plugin's
# own 640x360 "Balanced" frame is measured just before and just after the
# browser, and the page's frame is set against it.
# --note="..." adds a line to the section.
set -euo pipefail
cd "$(dirname "$0")/.."
note=""
for arg in "$@"; do
  case "$arg" in
    --note=*) note=${arg#--note=} ;;
    *) echo "bench-web.sh: unknown option '$arg'" >&2; exit 2 ;;
  esac
done
bash scripts/deps.sh web
render=${CALDRIFT_RENDER:-build/tools/render/caldrift-render}
[ -x "$render" ] || { echo "bench-web.sh: no $render (build it first)" >&2; exit 1; }
[ -f build-web/caldrift.wasm ] || bash scripts/build-web.sh >/dev/null
bench=${CALDRIFT_BENCH:-build/bench/caldrift_bench}
native_frame() {  # the native plugin's median 640x360 "Balanced" frame in ms, or nothing
  [ -x "$bench" ] || return 0
  "$bench" --benchmark_filter='^frame/640x360/Balanced/' --benchmark_format=json 2>/dev/null | python3 -c '
import json, sys
r = json.load(sys.stdin)
print(next(b["real_time"] for b in r["benchmarks"] if b.get("aggregate_name") == "median"))' || true
}
native_before=$(native_frame)
json=$(xvfb-run -a -s '-screen 0 1280x720x24 -nolisten tcp' node tests/web/bench.mjs build-web "$render")
native_after=$(native_frame)
echo "$json"
JSON=$json NOTE=$note NATIVE="$native_before $native_after" python3 - <<'PY'
import json, os, re
r = json.loads(os.environ['JSON'])
s = r['split']
native = [float(x) for x in os.environ.get('NATIVE', '').split()]
native_ms = sum(native) / len(native) if native else None
against_native = '' if native_ms is None else f"""
The page's frame against the native plugin's: the plugin file driven by `caldrift_bench` through the host library at
640x360 "Balanced" on the same Mesa (its median frame, measured just before and just after the browser:
{' and '.join(f'{x:.1f}' for x in native)} ms) against the browser's frame above. Goal: at most 1.05.

| Native plugin frame ms | Browser frame ms | **Browser / native** |
|---:|---:|---:|
| {native_ms:.1f} | {r['browserMs']:.1f} | **{r['browserMs'] / native_ms:.2f}** |
"""
print(f"browser frame {r['browserMs']:.1f} ms" + ('' if native_ms is None else f", native plugin {native_ms:.1f} ms: {r['browserMs'] / native_ms:.2f}x"))
begin, end = '<!-- web-bench begin -->', '<!-- web-bench end -->'
section = f"""{begin}
## In the browser

`bash scripts/bench-web.sh`: the page (`build-web/`) in Debian's chromium with ANGLE on the machine's own GL under Xvfb
(`--use-angle=gl --ignore-gpu-blocklist`; renderer: {r['renderer']}) against `caldrift-render` on the same machine and driver:
640x360, "Balanced", the demo scene at a fixed 1/60 s step. Browser: 120 frames back to back after 20 (input upload, the
plugin's frame, no compositing), ended with a read-back. Renderer: a 140-frame PNG-sequence render minus a 20-frame one,
the better of two. Goal: the browser at least 0.8 of the renderer's rate.

| Output | Quality | caldrift-render fps (ms) | Browser fps (ms) | **Browser / renderer** | Page download (gzip) | First frame | Load average |
|---|---|---|---|---|---|---|---|
| {r['size']} | {r['quality']} | {r['nativeFps']:.2f} ({r['nativeMs']:.0f}) | {r['browserFps']:.2f} ({r['browserMs']:.0f}) | **{r['ratio']:.2f}** | {r['downloadGzipBytes']/1024:.0f} KiB ({r['downloadBytes']/1024:.0f} KiB unpacked) | {r['firstFrameMs']/1000:.1f} s after navigation | {' '.join(f'{x:.1f}' for x in r['load'])} on {os.cpu_count()} cores |

The page's frame and its parts, each run alone in the same page, alternated frame by frame over 40 rounds (medians; each
timed to a read-back of a pixel of the canvas and one of the input texture): *page frame* is the input and the plugin's
frame as the page draws them; *plugin alone*
is the process call on the input already there; *input* is the demo scene drawn on the GPU into the input texture
(`web/site/demo_gpu.js`); *input drawn in WebAssembly* is the same scene drawn on the CPU by the module
(`cd_demo_frame`) and uploaded, as the page drew it before. *Page / plugin alone* is the median of each round's ratio.
Goal: the page frame at most 1.1 of the plugin alone.

| Page frame ms | Plugin alone ms | Input ms | Input drawn in WebAssembly ms | **Page / plugin alone** |
|---:|---:|---:|---:|---:|
| {s['pageMs']:.1f} | {s['pluginMs']:.1f} | {s['inputMs']:.2f} | {s['wasmInputMs']:.1f} | **{s['pageOverPlugin']:.2f}** |

Where the rest goes: the GPU work is the same GLSL on the same llvmpipe, so the difference is the browser's layers. Every GL
call crosses from WebAssembly into JavaScript (Emscripten's GL layer looks objects up in its tables) and then into
Chromium's command buffer, which validates it and hands it to the GPU process, where ANGLE turns it into desktop GL; the
browser's own compositor draws the canvas into the window on the same cores. Against that, caldrift-render spends time the
page does not: it reads every frame back and encodes a PNG on its writer thread. The demo scene is drawn on the CPU by
the renderer (on its reader thread, beside the plugin's frames) and on the GPU by the page. On a loaded machine (the load
average above) both rates move by tens of percent.
""" + against_native + (f"\n{os.environ['NOTE']}\n" if os.environ.get('NOTE') else '') + f"""{end}"""
path = 'docs/benchmarks.md'
text = open(path).read()
if begin in text:
    text = re.sub(re.escape(begin) + '.*?' + re.escape(end), lambda m: section, text, flags=re.S)
else:
    text = text.rstrip('\n') + '\n\n' + section + '\n'
open(path, 'w').write(text)
PY
echo "bench-web.sh: docs/benchmarks.md, section \"In the browser\""
