#!/usr/bin/env bash
# A newcomer's machine, as the test command sees it: a tree configured with
# every optional package and program hidden from CMake builds everything
# (what needs the hidden parts left out, their tests too), and the main
# command's own build-and-render path (scripts/demo.sh) makes a short demo
# with it. Build directory: $CALDRIFT_MINIMAL_BUILD (default build-minimal).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${CALDRIFT_MINIMAL_BUILD:-build-minimal}
# Unoptimised and without debug information: this tree is built to prove it
# builds, and compiles fastest so.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG= \
  -DCMAKE_DISABLE_FIND_PACKAGE_glfw3=ON -DCMAKE_DISABLE_FIND_PACKAGE_imgui=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON -DCMAKE_DISABLE_FIND_PACKAGE_frei0r=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_LibXml2=ON -DCMAKE_DISABLE_FIND_PACKAGE_libobs=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_liblo=ON -DCMAKE_DISABLE_FIND_PACKAGE_portaudio=ON \
  -DCALDRIFT_HIDE_PROGRAMS="glslangValidator;xvfb-run;ffmpeg"
cmake --build "$build" -j"$(nproc)"

# Every optional part must have been left out: one found here was not hidden.
if grep -P '^[^\t]*\tbuilt\t' "$build/optional-parts.txt"; then
  echo "test-minimal.sh: the parts above were built although what they need is hidden" >&2
  exit 1
fi

out="$build/demo-out"
rm -rf "$out"
CALDRIFT_DEMO_BUILD="$build" CALDRIFT_DEMO_OUT="$out" CALDRIFT_DEMO_SHORT=1 bash scripts/demo.sh
for file in demo.mp4 styles.png; do
  if [ ! -s "$out/$file" ]; then
    echo "test-minimal.sh: the demo made no $out/$file" >&2
    exit 1
  fi
done
# Not only files: every tile of the style sheet and every frame of the clip holds fire.
bash scripts/check-demo.sh "$out" "$build"
echo "test-minimal.sh: built with every optional part hidden; the demo rendered $out/demo.mp4 and $out/styles.png"
