#!/usr/bin/env bash
# Builds Caldrift for the browser into build-web/: the plugin's own sources
# compiled to WebAssembly + WebGL2 with Debian's Emscripten (offline), and
# the page that hosts it (its sources in web/). Serve build-web/ over http
# (python3 -m http.server in it) and open index.html.
# Usage: scripts/build-web.sh [build folder, default build-web]
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build-web}
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}  # Debian's Emscripten needs its node modules
for tool in emcmake emcc glslangValidator; do
  command -v "$tool" >/dev/null || { echo "build-web.sh: $tool is missing (bash scripts/deps.sh web)" >&2; exit 1; }
done
mkdir -p "$out"
# -Os: the page downloads the module, so size counts as much as speed.
emcmake cmake -S . -B "$out/cmake" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-Os -DNDEBUG" -DCALDRIFT_BUILD_TESTS=OFF \
  -DCALDRIFT_BUILD_TOOLS=OFF -DCALDRIFT_BUILD_BENCHMARKS=OFF >"$out/configure.log" \
  || { cat "$out/configure.log" >&2; exit 1; }
cmake --build "$out/cmake" --target caldrift -j"${JOBS:-2}"
cp "$out/cmake/web/caldrift.js" "$out/cmake/web/caldrift.wasm" "$out/"
for f in web/site/*; do cp "$f" "$out/"; done
echo "build-web.sh: $out/ holds the page: cd $out && python3 -m http.server, then open http://localhost:8000/"
