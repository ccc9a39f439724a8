#!/usr/bin/env bash
# The macOS bundle's arm64 code (what Apple silicon Macs run) executed here:
# the host library's Mach-O loader, macho-probe and ffgl-check built for
# Linux aarch64 (cmake/aarch64-linux.cmake, into build-arm64/) and run by
# qemu-aarch64 with Debian's arm64 Mesa (llvmpipe) from .deps/arm64-sysroot.
# - an arm64 Mac image made for the purpose (tests/macho_probe/abi_probe.c)
#   calls every import whose Apple arm64 convention differs from Linux
#   aarch64's (variadic, va_list, long double, localeconv's chars) and
#   Apple's own _bzero: each
#   answer must be the one C and Apple's libc document
#   (tests/macho_probe/abi_expected.txt);
# - the bundle's arm64 slice describes itself (information, every
#   parameter's name, default and displayed values) exactly as its x86_64
#   slice and the Linux plugin do, and draws fire ("Bottom Edge",
#   "Performance") that matches the x86_64 slice's within 3 levels of 8 bits;
# - ffgl-check (aarch64) passes the bundle's description checks and names
#   the slice it ran;
# - the loader refuses a truncated arm64 image, an x86_64-only file, an
#   arm64 image importing what no shim gives, one with thread-local
#   variables, and any image on a kernel
#   with 64 KiB pages, each in one line naming why.
# Needs build/ (the Linux build: macho-probe, Caldrift.so) and
# build-macos/Caldrift.bundle (scripts/test-macos.sh makes both); leaves
# itself out, saying so, without qemu-user, g++-aarch64-linux-gnu or the
# sysroot (bash scripts/deps.sh arm64). About two minutes on two cores,
# most of it qemu running llvmpipe's first draws.
set -euo pipefail
cd "$(dirname "$0")/.."

sysroot=$PWD/.deps/arm64-sysroot
for need in qemu-aarch64 aarch64-linux-gnu-g++; do
  if ! command -v "$need" >/dev/null; then
    echo "note the arm64 tests are left out: $need is missing (bash scripts/deps.sh arm64)"
    exit 0
  fi
done
if [ ! -f "$sysroot/.packages" ]; then
  echo "note the arm64 tests are left out: $sysroot is missing (bash scripts/deps.sh arm64)"
  exit 0
fi
bundle=build-macos/Caldrift.bundle
probe=build/tests/macho_probe/macho-probe
for f in "$probe" build/Caldrift.so "$bundle/Contents/MacOS/Caldrift"; do
  [ -e "$f" ] || { echo "test-arm64.sh: $f is missing (build/ and build-macos/ first)" >&2; exit 1; }
done
start=$(date +%s)

# The aarch64 build: only what the tests run.
toolchain=()
[ -f build-arm64/CMakeCache.txt ] || toolchain=(-DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux.cmake)
cmake -S . -B build-arm64 "${toolchain[@]}" -DCMAKE_BUILD_TYPE=Release -DCALDRIFT_BUILD_TESTS=OFF \
  -DCALDRIFT_BUILD_TOOLS=OFF -DCALDRIFT_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build-arm64 -j"$(nproc)" --target macho-probe ffgl-check >/dev/null
built=$(date +%s)

failed=0
work=$(mktemp -d "${TMPDIR:-/tmp}/caldrift-arm64.XXXXXX")
trap 'rm -rf "$work"' EXIT
# qemu with the arm64 libraries, Mesa's drivers and its EGL vendor file from
# the sysroot; Mesa's shader cache kept for this run's later processes.
arm64() {
  LD_LIBRARY_PATH="$sysroot/usr/lib/aarch64-linux-gnu:$sysroot/lib/aarch64-linux-gnu" \
  LIBGL_DRIVERS_PATH="$sysroot/usr/lib/aarch64-linux-gnu/dri" \
  __EGL_VENDOR_LIBRARY_FILENAMES="$sysroot/usr/share/glvnd/egl_vendor.d/50_mesa.json" \
  MESA_SHADER_CACHE_DIR="$work/mesa-cache" FFGL_CHECK_LAUNCHER="qemu-aarch64 -L $sysroot" \
    qemu-aarch64 -L "$sysroot" "$@"
}
aprobe=build-arm64/tests/macho_probe/macho-probe
acheck=build-arm64/tools/check/ffgl-check

# The calling-convention probe, built for arm64 macOS.
bash scripts/build-abi-probe.sh aarch64 "$work/abi.dylib"
if arm64 "$aprobe" lines "$work/abi.dylib" "$work/scratch.txt" >"$work/abi.txt" 2>&1 &&
   diff -u tests/macho_probe/abi_expected.txt "$work/abi.txt" >"$work/abi.diff"; then
  echo "ok   an arm64 Mac image's variadic, va_list, long double, localeconv and bzero calls answer as on macOS ($(wc -l <"$work/abi.txt") calls)"
else
  echo "FAIL the arm64 Mac image's libSystem calls (want tests/macho_probe/abi_expected.txt):" >&2
  cat "$work/abi.diff" "$work/abi.txt" >&2 2>/dev/null || true
  failed=1
fi

# The bundle's three codes describe the same plugin, display texts included.
"$probe" describe build/Caldrift.so >"$work/linux.txt"
"$probe" describe "$bundle" >"$work/x86_64.txt"
if arm64 "$aprobe" describe "$bundle" >"$work/arm64.txt" 2>&1 &&
   cmp -s "$work/x86_64.txt" "$work/linux.txt" && diff -u "$work/linux.txt" "$work/arm64.txt" >"$work/describe.diff"; then
  echo "ok   the arm64 slice's information, $(grep -c ' | ' "$work/arm64.txt") parameters and their displayed values are the x86_64 slice's and the Linux plugin's"
else
  echo "FAIL the arm64 slice describes itself otherwise than the Linux plugin:" >&2
  cat "$work/describe.diff" >&2 || true
  tail -n 5 "$work/arm64.txt" >&2
  failed=1
fi

# A few frames of fire from the bottom edge at a fixed step. llvmpipe on
# aarch64 rounds some values otherwise than on x86_64 (measured: at most 1
# level of 8 bits, in about 4% of the channel values); the x86_64 slice and
# the Linux plugin run on the same driver here and agree exactly.
settings=("Source Mode=Bottom Edge" "Quality=Performance")
"$probe" frames build/Caldrift.so 96x64 6 "$work/linux.rgba" "${settings[@]}" >/dev/null
"$probe" frames "$bundle" 96x64 6 "$work/x86_64.rgba" "${settings[@]}" >/dev/null
if arm64 "$aprobe" frames "$bundle" 96x64 6 "$work/arm64.rgba" "${settings[@]}" >"$work/frames.txt" 2>&1 &&
   "$probe" compare "$work/x86_64.rgba" "$work/linux.rgba" 0 >"$work/same.txt" &&
   "$probe" compare "$work/arm64.rgba" "$work/x86_64.rgba" 3 >"$work/close.txt"; then
  echo "ok   the arm64 slice draws the x86_64 slice's fire: $(cat "$work/close.txt")"
else
  echo "FAIL the arm64 slice's frames against the x86_64 slice's and the Linux plugin's:" >&2
  cat "$work/frames.txt" "$work/same.txt" "$work/close.txt" >&2 2>/dev/null || true
  failed=1
fi

# ffgl-check for aarch64 on the bundle: the arm64 code, and says so.
rc=0
arm64 "$acheck" "$bundle" --checks description --strict --quiet --json "$work/check.json" --junit "$work/check.xml" \
  >"$work/check.txt" 2>&1 || rc=$?
want="(Mach-O arm64 of universal x86_64 + arm64): PASS"
if [ "$rc" -eq 0 ] && grep -qF "$want" "$work/check.txt" && grep -qF '"format": "Mach-O arm64 of universal' "$work/check.json" &&
   grep -qF 'name="ffgl-check build-macos/Caldrift.bundle (Mach-O arm64 of universal' "$work/check.xml"; then
  echo "ok   ffgl-check on aarch64 checks the arm64 slice and names it: $(tail -n1 "$work/check.txt")"
else
  echo "FAIL ffgl-check on aarch64 (exit $rc, want 0 and '$want' in the text, JSON and JUnit reports):" >&2
  cat "$work/check.txt" >&2
  failed=1
fi

# Refusals, one line each, as ffgl-check prints them.
source scripts/lib/macho-refusals.sh
checker=(arm64 "$acheck")
loader="the aarch64 loader"
lipo=$(command -v llvm-lipo-14 || command -v llvm-lipo)
"$lipo" -thin arm64 "$bundle/Contents/MacOS/Caldrift" -output "$work/arm64"
head -c $(($(stat -c %s "$work/arm64") / 2)) "$work/arm64" >"$work/half"
refused "$work/half" "the arm64 image cut in half" "it is truncated: segment"
"$lipo" -thin x86_64 "$bundle/Contents/MacOS/Caldrift" -output "$work/x86_64"
refused "$work/x86_64" "the x86_64 slice alone" "holds x86_64 code; only arm64 Mach-O code runs here"
bash scripts/build-abi-probe.sh aarch64 "$work/forks.dylib" fork
refused "$work/forks.dylib" "an arm64 image importing fork" \
  "imports what this loader has no shim for: _fork (from /usr/lib/libSystem.B.dylib)"
bash scripts/build-abi-probe.sh aarch64 "$work/tls.dylib" tls
refused "$work/tls.dylib" "an arm64 image with thread-local variables" \
  "it has thread-local variables (__thread_vars), which this loader does not support"

# A kernel with 64 KiB pages (qemu's -p gives the program that page size)
# cannot protect 16 KiB-aligned segments apart: refused, naming why.
rc=0
out=$(qemu-aarch64 -p 65536 -L "$sysroot" "$aprobe" lines "$work/abi.dylib" "$work/scratch.txt" 2>&1) || rc=$?
want="not on a page of this kernel (65536 bytes), so its protections cannot be set apart from its neighbours'"
if [ "$rc" -eq 2 ] && grep -qF "$want" <<<"$out"; then
  echo "ok   with 64 KiB pages the loader refuses the image: $out"
else
  echo "FAIL the loader with 64 KiB pages: exit $rc (want 2 and '$want'):" >&2
  echo "$out" >&2
  failed=1
fi

echo "test-arm64.sh: built in $((built - start)) s, ran in $(($(date +%s) - built)) s"
if [ "$failed" -ne 0 ]; then
  echo "arm64 tests FAILED" >&2
  exit 1
fi
echo "arm64 tests passed"
