#!/usr/bin/env bash
# Cross-builds the macOS plugin on Linux: build-macos/Caldrift.bundle, with
# one universal executable (arm64 and x86_64) in Contents/MacOS/Caldrift.
# Fetches the pinned Zig when missing (bash scripts/deps.sh macos), builds the
# plugin alone for each architecture with cmake/zig-macos.cmake into
# build-macos/arm64 and build-macos/x86_64, merges the two with llvm-lipo and
# assembles the bundle; build-macos/README.txt is the release README.
# Zig's caches stay in build-macos/zig-cache: the first run compiles libc++
# for both targets (about three minutes on two cores), a second run rebuilds
# only what changed. scripts/check-bundle.sh checks the result.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh macos
out=build-macos
export ZIG_GLOBAL_CACHE_DIR=$PWD/$out/zig-cache/global ZIG_LOCAL_CACHE_DIR=$PWD/$out/zig-cache/local
lipo=$(command -v llvm-lipo-14 || command -v llvm-lipo) || {
  echo "build-macos.sh: llvm-lipo is missing (bash scripts/deps.sh macos)" >&2; exit 1; }
start=$(date +%s)

executables=()
for arch in arm64 x86_64; do
  toolchain=()  # given once: the cache keeps it
  [ -f "$out/$arch/CMakeCache.txt" ] || toolchain=(-DCMAKE_TOOLCHAIN_FILE=cmake/zig-macos.cmake)
  cmake -S . -B "$out/$arch" "${toolchain[@]}" -DCALDRIFT_MACOS_ARCH="$arch" -DCMAKE_BUILD_TYPE=Release -DCALDRIFT_BUILD_TOOLS=OFF -DCALDRIFT_BUILD_TESTS=OFF \
    -DCALDRIFT_BUILD_BENCHMARKS=OFF >/dev/null
  cmake --build "$out/$arch" -j"$(nproc)" --target Caldrift
  executables+=("$out/$arch/Caldrift.bundle/Contents/MacOS/Caldrift")
done
if ! cmp -s "$out/arm64/Caldrift.bundle/Contents/Info.plist" "$out/x86_64/Caldrift.bundle/Contents/Info.plist"; then
  echo "build-macos.sh: the two builds wrote different Info.plist files" >&2
  exit 1
fi

# The bundle is assembled beside the old one and then takes its place.
stage=$out/Caldrift.bundle.new
rm -rf "$stage"
mkdir -p "$stage/Contents/MacOS"
cp "$out/arm64/Caldrift.bundle/Contents/Info.plist" "$stage/Contents/Info.plist"
printf 'BNDL????' >"$stage/Contents/PkgInfo"
"$lipo" -create "${executables[@]}" -output "$stage/Contents/MacOS/Caldrift"
chmod 755 "$stage/Contents/MacOS/Caldrift"
rm -rf "$out/Caldrift.bundle"
mv "$stage" "$out/Caldrift.bundle"
cp "$out/arm64/install/README.txt" "$out/README.txt"

echo "build-macos.sh: $out/Caldrift.bundle ($("$lipo" -archs "$out/Caldrift.bundle/Contents/MacOS/Caldrift"))" \
     "in $(($(date +%s) - start)) s"
