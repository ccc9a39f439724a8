#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the tools need, when
# run as root and something is missing. Usage: scripts/deps.sh [group...]
# Groups: build (default), windows, video, package, live, frei0r, obs, gl, macos (also
# fetches the pinned Zig into .deps/ with scripts/fetch-zig.sh), web (also
# installs the pinned puppeteer-core from tests/web/package-lock.json), arm64
# (qemu and the aarch64 cross compiler; unpacks Debian's arm64 libraries into
# .deps/arm64-sysroot with scripts/fetch-arm64-sysroot.sh).
set -euo pipefail

groups=("$@")
[ ${#groups[@]} -eq 0 ] && groups=(build)

packages=()
fetch_zig=0
npm_web=0
arm64_sysroot=0
for group in "${groups[@]}"; do
  case "$group" in
    build) packages+=(g++ cmake make pkg-config libgtest-dev googletest libbenchmark-dev
                      libegl-dev libegl-mesa0 libgl1-mesa-dri libopengl-dev libgl-dev libpng-dev libjpeg-dev
                      nlohmann-json3-dev glslang-tools libxml2-dev) ;;
    # (frei0r.h, make and xz for the frei0r filter and the ffmpeg.exe it is tested in)
    windows) packages+=(g++-mingw-w64-x86-64 wine64 wine libwine xvfb xauth frei0r-plugins-dev make xz-utils) ;;
    video) packages+=(ffmpeg) ;;
    package) packages+=(g++-mingw-w64-x86-64 zip unzip frei0r-plugins-dev) ;;  # (frei0r.h: the Windows frei0r filter)
    # caldrift-live and its tests under Xvfb; its OSC (liblo, with oscsend for
    # the test) and its sound capture (PortAudio)
    live) packages+=(libglfw3-dev libimgui-dev xvfb xauth liblo-dev liblo-tools portaudio19-dev) ;;
    # Mesa's other GL implementations for --gl and the tests that compare
    # them with llvmpipe: zink over lavapipe (Vulkan) and the virgl server
    # (softpipe comes with libgl1-mesa-dri). Installing mesa-vulkan-drivers
    # also upgrades the machine's Mesa to the current security update.
    gl) packages+=(mesa-vulkan-drivers virgl-server libgl1-mesa-dri libegl-mesa0) ;;
    # The frei0r filter, and the clients its tests run it in.
    frei0r) packages+=(frei0r-plugins-dev ffmpeg melt gstreamer1.0-tools gstreamer1.0-plugins-base
                       gstreamer1.0-plugins-good gstreamer1.0-plugins-bad libxml2-dev) ;;
    # The OBS Studio filter (libobs 29 and its OpenGL module) and its tests,
    # which start libobs under Xvfb (Xlib opens the display); the sound tests
    # play files ffmpeg makes through OBS's media source (obs-ffmpeg, which
    # Debian ships in obs-studio, not in obs-plugins).
    obs) packages+=(libobs-dev libx11-dev xvfb xauth libegl-mesa0 libgl1-mesa-dri obs-studio ffmpeg) ;;
    # the macOS cross-build: llvm-lipo/-objdump/-nm, xmllint, npm for Zig, zip
    # (NodeSource's nodejs carries its own npm, which Debian's npm conflicts with)
    macos) packages+=(cmake make llvm libxml2-utils nodejs zip unzip)
           command -v npm >/dev/null || packages+=(npm)
           fetch_zig=1 ;;
    # the browser build and its page test: Debian's Emscripten (offline),
    # glslangValidator for the GLSL ES check, chromium driven by the pinned
    # puppeteer-core from node's test runner, ffmpeg/ffprobe for its pictures,
    # Xvfb for the benchmark's GL path
    web) packages+=(emscripten glslang-tools chromium nodejs ffmpeg xvfb xauth zip unzip)
         command -v npm >/dev/null || packages+=(npm)
         npm_web=1 ;;
    # The macOS bundle's arm64 code under qemu: the aarch64 build of the
    # host library and ffgl-check (cmake/aarch64-linux.cmake), run by
    # qemu-aarch64 with the arm64 libraries of .deps/arm64-sysroot.
    arm64) packages+=(qemu-user g++-aarch64-linux-gnu cmake make)
           arm64_sysroot=1 ;;
    *) echo "deps.sh: unknown group '$group'" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -ne 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "deps.sh: missing packages (run as root to install): ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ "$fetch_zig" -eq 1 ]; then
  bash "$(dirname "$0")/fetch-zig.sh" >/dev/null
fi

if [ "$arm64_sysroot" -eq 1 ]; then
  bash "$(dirname "$0")/fetch-arm64-sysroot.sh" >/dev/null
fi

if [ "$npm_web" -eq 1 ]; then
  # Exactly the lock file's versions, never a browser download (the tests run
  # Debian's /usr/bin/chromium); skipped when node_modules already holds them.
  web_tests="$(dirname "$0")/../tests/web"
  if ! cmp -s "$web_tests/package-lock.json" "$web_tests/node_modules/.installed-lock.json"; then
    (cd "$web_tests" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null)
    cp "$web_tests/package-lock.json" "$web_tests/node_modules/.installed-lock.json"
  fi
fi
