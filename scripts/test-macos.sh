#!/usr/bin/env bash
# The macOS half of the tests: cross-builds build-macos/Caldrift.bundle
# (scripts/build-macos.sh), checks it (scripts/check-bundle.sh), then shows
# that the check refuses broken copies, each for its own fault:
# - the x86_64 slice removed;
# - an x86_64 slice that exports one more C function (the plugin relinked
#   with it);
# - an arm64 slice with one byte changed after signing;
# - an Info.plist whose version is not the project's.
# Then the bundle's x86_64 code runs here through the host library's Mach-O
# loader (scripts/test-macho.sh; needs build/). A Mac is needed to load the
# bundle in a host: not done here.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build-macos.sh
failed=0
bash scripts/check-bundle.sh build-macos/Caldrift.bundle || failed=1

lipo=$(command -v llvm-lipo-14 || command -v llvm-lipo)
work=$(mktemp -d "${TMPDIR:-/tmp}/caldrift-broken.XXXXXX")
trap 'rm -rf "$work"' EXIT

refused() {  # NAME NEEDLE: check-bundle.sh must refuse $work/NAME/Caldrift.bundle saying NEEDLE
  local rc=0 out
  out=$(bash scripts/check-bundle.sh "$work/$1/Caldrift.bundle" 2>&1) || rc=$?
  if [ "$rc" -eq 1 ] && grep -q "^FAIL .*$2" <<<"$out"; then
    echo "ok   check-bundle.sh refuses a bundle with $1: $(grep -m1 "^FAIL .*$2" <<<"$out" | cut -c1-160)"
  else
    echo "FAIL check-bundle.sh did not refuse a bundle with $1 (exit $rc, want 1 and '$2'):" >&2
    grep '^FAIL' <<<"$out" >&2 || true
    failed=1
  fi
}
copy() {  # NAME: a copy of the good bundle in $work/NAME
  mkdir -p "$work/$1"
  cp -R build-macos/Caldrift.bundle "$work/$1/"
}

copy "a slice missing"
"$lipo" -extract arm64 build-macos/Caldrift.bundle/Contents/MacOS/Caldrift \
  -output "$work/a slice missing/Caldrift.bundle/Contents/MacOS/Caldrift"
refused "a slice missing" "holds the slices 'arm64 ', want exactly arm64 and x86_64"

# The x86_64 plugin linked again, from the build's own objects, with one more
# exported C function, the way build-macos/x86_64 links it.
copy "an extra export"
x86=build-macos/x86_64
export ZIG_GLOBAL_CACHE_DIR=$PWD/build-macos/zig-cache/global ZIG_LOCAL_CACHE_DIR=$PWD/build-macos/zig-cache/local
echo 'extern "C" __attribute__((visibility("default"))) int caldriftExtraEntry() { return 1; }' >"$work/extra.cpp"
cmake/zig/c++ -target x86_64-macos.11.0 -O2 -c "$work/extra.cpp" -o "$work/extra.o"
cmake/zig/build-lib -dynamic -target x86_64-macos.11.0 -O ReleaseFast -fstrip \
  --entitlements cmake/zig/entitlements.plist -femit-bin="$work/extra.dylib" \
  "$x86/CMakeFiles/Caldrift.dir/effect/plugin_entry.cpp.o" "$work/extra.o" \
  "$x86/libcaldrift_core.a" "$x86/libcaldrift_gl.a" -lc++
"$lipo" -thin arm64 build-macos/Caldrift.bundle/Contents/MacOS/Caldrift -output "$work/arm64"
"$lipo" -create "$work/arm64" "$work/extra.dylib" \
  -output "$work/an extra export/Caldrift.bundle/Contents/MacOS/Caldrift"
refused "an extra export" "x86_64: exports what no host may see: _caldriftExtraEntry"

# One byte of arm64 code changed after signing: macOS would kill the host.
copy "a changed byte"
"$lipo" -thin x86_64 build-macos/Caldrift.bundle/Contents/MacOS/Caldrift -output "$work/x86_64"
printf '\x00' | dd of="$work/arm64" bs=1 seek=20000 conv=notrunc status=none
"$lipo" -create "$work/arm64" "$work/x86_64" \
  -output "$work/a changed byte/Caldrift.bundle/Contents/MacOS/Caldrift"
refused "a changed byte" "arm64: code signature invalid: page 1 (bytes 16384..) does not match its hash"

copy "another version"
sed -i 's|<string>[0-9.]*</string>\(.*\)|<string>0.9</string>\1|' \
  "$work/another version/Caldrift.bundle/Contents/Info.plist"
refused "another version" "CFBundleShortVersionString is '0.9'"

bash scripts/test-macho.sh || failed=1

if [ "$failed" -ne 0 ]; then
  echo "macOS tests FAILED" >&2
  exit 1
fi
echo "macOS tests passed"
