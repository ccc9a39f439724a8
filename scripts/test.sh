#!/usr/bin/env bash
# Builds everything and runs every test: the Linux build with its GL tests
# on Mesa llvmpipe (headless EGL), then the Windows cross-build.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh build video live frei0r

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)"

# Memory faults: the plugin and ffgl-check built with ASan and UBSan.
bash scripts/test-asan.sh

# The Windows DLL, cross-built, checked and run in a Windows host under Wine.
bash scripts/test-windows.sh

# The release packages, made from build/ and build-win/ and checked.
bash scripts/package.sh
bash scripts/check-packages.sh
