#!/usr/bin/env bash
# Builds the plugin, caldrift-render and the benchmark (Release) and measures
# what a frame costs on this machine's OpenGL: writes docs/benchmarks.json
# and docs/benchmarks.md. Takes a few minutes on a software renderer.
# Usage: scripts/bench.sh [--quick] [--note="text"] [Google Benchmark flags...]
# (a --benchmark_filter run only prints: the page is written by full runs)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh build video  # ffmpeg: the renderer row encodes video

build=build-release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCALDRIFT_BUILD_BENCHMARKS=ON \
  -DCALDRIFT_BUILD_TESTS=OFF -DCALDRIFT_BUILD_TOOLS=ON >/dev/null
cmake --build "$build" --target caldrift_bench caldrift-render -j"$(nproc)"

revision=unknown
if git rev-parse --short HEAD >/dev/null 2>&1; then
  revision="commit $(git rev-parse --short HEAD)"
  git diff --quiet HEAD -- CMakeLists.txt effect fluid gl framework ffgl tools imageio host || revision+=" with local changes"
fi
# The browser's sections (scripts/bench-web.sh, scripts/audit-web.sh) and the
# two builds side by side (scripts/bench-compare.sh) are kept across a rewrite of the page.
web_section=$(sed -n '/<!-- web-bench begin -->/,/<!-- web-bench end -->/p' docs/benchmarks.md 2>/dev/null || true)
compare_section=$(sed -n '/<!-- compare begin/,/<!-- compare end -->/p' docs/benchmarks.md 2>/dev/null || true)
audit_section=$(sed -n '/<!-- web-audit begin -->/,/<!-- web-audit end -->/p' docs/benchmarks.md 2>/dev/null || true)
"$build/bench/caldrift_bench" --json=docs/benchmarks.json --markdown=docs/benchmarks.md \
  --revision="$revision" "$@"
if [ -n "$web_section" ] && ! grep -q '<!-- web-bench begin -->' docs/benchmarks.md; then
  printf '\n%s\n' "$web_section" >>docs/benchmarks.md
fi
if [ -n "$compare_section" ] && ! grep -q '<!-- compare begin' docs/benchmarks.md; then
  printf '\n%s\n' "$compare_section" >>docs/benchmarks.md
fi
if [ -n "$audit_section" ] && ! grep -q '<!-- web-audit begin -->' docs/benchmarks.md; then
  printf '\n%s\n' "$audit_section" >>docs/benchmarks.md
fi

# The frei0r filter in ffmpeg against caldrift-render: its own section of the
# page, when the filter is built (bash scripts/deps.sh frei0r) and the run is a full one.
if [[ " $* " != *" --benchmark_filter"* ]] &&
   cmake --build "$build" --target caldrift_frei0r_bench -j"$(nproc)" >/dev/null 2>&1; then
  quick=()
  [[ " $* " == *" --quick "* ]] && quick=(--quick)
  "$build/bench/caldrift_frei0r_bench" --markdown=docs/benchmarks.md "${quick[@]}"
fi

# The OBS filter inside libobs against the plugin alone: its own section, when
# the filter is built (bash scripts/deps.sh obs) and the run is a full one.
if [[ " $* " != *" --benchmark_filter"* ]] && command -v xvfb-run >/dev/null &&
   cmake --build "$build" --target caldrift_obs_bench -j"$(nproc)" >/dev/null 2>&1; then
  xvfb-run -a -s '-screen 0 640x480x24 -nolisten tcp' "$build/bench/caldrift_obs_bench" --markdown=docs/benchmarks.md
fi
