#!/usr/bin/env bash
# Builds Caldrift for the browser into build-web/: the plugin's own sources
# compiled to WebAssembly + WebGL2 with Debian's Emscripten (offline), and
# the page that hosts it (its sources in web/). Serve build-web/ over http
# (python3 -m http.server in it) and open index.html; the service worker and
# the camera need the page served from localhost or over https.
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

# The app icons (manifest.json): our own fire, drawn by the plugin through
# caldrift-render of the native build, made again when that program changes.
render=${CALDRIFT_RENDER:-build/tools/render/caldrift-render}
if [ ! -x "$render" ]; then
  echo "build-web.sh: building caldrift-render for the app icons (bash scripts/deps.sh build)"
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build --target caldrift-render -j"${JOBS:-2}" >/dev/null
fi
if [ ! -f "$out/icon-512.png" ] || [ "$render" -nt "$out/icon-512.png" ] || [ scripts/make-icons.sh -nt "$out/icon-512.png" ]; then
  bash scripts/make-icons.sh "$render" "$out"
fi

# The page's own files and the service worker, whose cache name follows
# every cached file's content (scripts/web-site.sh).
bash scripts/web-site.sh web/site "$out"
echo "build-web.sh: $out/ holds the page: cd $out && python3 -m http.server, then open http://localhost:8000/"
