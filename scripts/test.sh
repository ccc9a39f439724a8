#!/usr/bin/env bash
# Checks the links between the pages, then builds everything and runs every
# test: the Linux build with its GL tests on Mesa llvmpipe (headless EGL) and
# the effect's pictures compared on zink, softpipe and virgl (group gl), a
# build with every optional part hidden, the sanitized checker run, the
# Windows cross-build under Wine, the macOS bundle and its x86_64 and (under
# qemu) arm64 code run here, the browser page in headless chromium, the OBS
# filter in libobs (in ctest), and the release files.
set -euo pipefail
cd "$(dirname "$0")/.."

# The links between the README and the pages under docs/ (needs nothing built).
bash scripts/check-links.sh

bash scripts/deps.sh build video live frei0r obs gl

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)"

# A fresh machine with none of the optional packages: everything still
# builds, and the main command's path renders a short demo.
bash scripts/test-minimal.sh

# Memory faults: the plugin and ffgl-check built with ASan and UBSan.
bash scripts/test-asan.sh

# The Windows DLL, cross-built, checked and run in a Windows host under Wine.
bash scripts/test-windows.sh

# The macOS bundle, cross-built with Zig, checked, shown to refuse broken copies,
# and its x86_64 code run through the Mach-O loader.
bash scripts/deps.sh macos
bash scripts/test-macos.sh

# The bundle's arm64 code (Apple silicon) run by qemu-aarch64 through the
# loader built for Linux aarch64, with Debian's arm64 Mesa.
bash scripts/deps.sh arm64
bash scripts/test-arm64.sh

# The browser build, and its page in a headless chromium.
bash scripts/deps.sh web
bash scripts/test-web.sh

# The release packages, made from build/ and build-win/ (and build-web/) and checked.
bash scripts/package.sh
bash scripts/check-packages.sh
