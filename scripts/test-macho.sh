#!/usr/bin/env bash
# The macOS bundle's x86_64 code run on this machine through the host
# library's Mach-O loader (host/macho): ffgl-check --strict on the bundle,
# its frames against the Linux plugin's (macho_bundle_tests), the shims as
# a Mac image calls them (tests/macho_probe/abi_probe.c: the printf and
# scanf families, long double, localeconv, a weak import left null), the
# format and slice ffgl-check's reports name, and the loader's refusals,
# each one line and no crash: the arm64 slice alone, a file that is not
# Mach-O, a truncated image, an image importing what no shim gives; and an
# exception thrown in an image stopping the process with its message. Needs build/ (the Linux build) and build-macos/Caldrift.bundle;
# scripts/test-macos.sh runs it after the macOS build.
set -euo pipefail
cd "$(dirname "$0")/.."

bundle=build-macos/Caldrift.bundle
check=build/tools/check/ffgl-check
probe=build/tests/macho_probe/macho-probe
for f in "$check" build/tools/render/caldrift-render build/tests/macho_bundle_tests "$probe" "$bundle/Contents/MacOS/Caldrift"; do
  [ -e "$f" ] || { echo "test-macho.sh: $f is missing (build/ and build-macos/ first)" >&2; exit 1; }
done
failed=0
work=$(mktemp -d "${TMPDIR:-/tmp}/caldrift-macho.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Every check group on the Mac code, warnings counted as failures.
if "$check" "$bundle" --strict --quiet --json "$work/check.json" --junit "$work/check.xml" >"$work/check.txt" 2>&1; then
  echo "ok   ffgl-check --strict passes on the bundle's x86_64 code: $(tail -n1 "$work/check.txt")"
else
  echo "FAIL ffgl-check --strict on $bundle:" >&2
  cat "$work/check.txt" >&2
  failed=1
fi
# Its reports say which code ran: the universal file's x86_64 slice here;
# an ELF plugin is named so.
format="Mach-O x86_64 of universal "
"$check" build/Caldrift.so --checks description --quiet >"$work/elf.txt" 2>&1 || true
if grep -qF "$bundle ($format" "$work/check.txt" && grep -qF "\"format\": \"$format" "$work/check.json" &&
   grep -qF "name=\"ffgl-check $bundle ($format" "$work/check.xml" && grep -qF "Caldrift.so (ELF x86_64): PASS" "$work/elf.txt"; then
  echo "ok   ffgl-check's text, JSON and JUnit reports name the code they checked: $format..., ELF x86_64"
else
  echo "FAIL ffgl-check's reports do not name the code checked (want '$format' and 'ELF x86_64'):" >&2
  tail -n1 "$work/check.txt" "$work/elf.txt" >&2
  grep -m1 '"format"' "$work/check.json" >&2 || true
  failed=1
fi

# The shims as a Mac image calls them: every answer the one C and Apple's
# libc document (tests/macho_probe/abi_expected.txt), a weak import with no
# shim left null.
bash scripts/build-abi-probe.sh x86_64 "$work/abi.dylib"
if "$probe" lines "$work/abi.dylib" "$work/scratch.txt" >"$work/abi.txt" 2>&1 &&
   diff -u tests/macho_probe/abi_expected.txt "$work/abi.txt" >"$work/abi.diff"; then
  echo "ok   an x86_64 Mac image's printf, scanf, long double, localeconv and bzero calls answer as on macOS; its weak import stays null"
else
  echo "FAIL the x86_64 Mac image's libSystem calls (want tests/macho_probe/abi_expected.txt):" >&2
  cat "$work/abi.diff" "$work/abi.txt" >&2 2>/dev/null || true
  failed=1
fi

# The shims under AddressSanitizer and UBSan: the sanitized checker that
# scripts/test-asan.sh builds (the test command runs it before this), on the
# Mac code's lifecycle and bad host input.
asan=${CALDRIFT_ASAN_BUILD:-build-asan}/tools/check/ffgl-check
if [ -x "$asan" ]; then
  supp="$PWD/scripts/sanitizers"
  if ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:suppressions=$supp/asan.supp" \
     LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0" \
     UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$supp/ubsan.supp" \
     "$asan" "$bundle" --size 160x90 --frames 4 --checks lifecycle,bad-input --strict --quiet >"$work/asan.txt" 2>&1; then
    echo "ok   the sanitized ffgl-check passes on the bundle's x86_64 code: $(tail -n1 "$work/asan.txt")"
  else
    echo "FAIL the sanitized ffgl-check on $bundle:" >&2
    tail -n 40 "$work/asan.txt" >&2
    failed=1
  fi
else
  echo "note the sanitized run is left out: $asan is not built (bash scripts/test-asan.sh)"
fi

# The Mac code's frames against the Linux plugin's, setting by setting.
CALDRIFT_MACOS_BUNDLE=$PWD/$bundle build/tests/macho_bundle_tests --gtest_brief=1 || failed=1

# caldrift-render given the bundle folder: the demo scene, byte for byte
# the Linux plugin's picture.
render=build/tools/render/caldrift-render
if "$render" --plugin "$bundle" -o "$work/mac.png" --size 160x90 --preroll 1 --set "Style=Gold Sparks" --quiet &&
   "$render" --plugin build/Caldrift.so -o "$work/linux.png" --size 160x90 --preroll 1 --set "Style=Gold Sparks" --quiet &&
   cmp -s "$work/mac.png" "$work/linux.png"; then
  echo "ok   caldrift-render --plugin $bundle writes the Linux plugin's picture, byte for byte"
else
  echo "FAIL caldrift-render through $bundle: no picture, or not the Linux plugin's" >&2
  failed=1
fi

# Refusals: ffgl-check cannot load each (exit 2) and says why in one line.
lipo=$(command -v llvm-lipo-14 || command -v llvm-lipo)
export ZIG_GLOBAL_CACHE_DIR=$PWD/build-macos/zig-cache/global ZIG_LOCAL_CACHE_DIR=$PWD/build-macos/zig-cache/local
zig=.deps/zig-0.11.0/zig
source scripts/lib/macho-refusals.sh
checker=("$check")
loader="the loader"
mkbundle() {  # NAME BINARY: NAME.bundle in $work holding BINARY
  mkdir -p "$work/$1.bundle/Contents/MacOS"
  cp "$2" "$work/$1.bundle/Contents/MacOS/$1"
  echo "$work/$1.bundle"
}

"$lipo" -thin arm64 "$bundle/Contents/MacOS/Caldrift" -output "$work/arm64"
refused "$(mkbundle Arm "$work/arm64")" "the arm64 slice alone" "holds arm64 code; only x86_64 Mach-O code runs here"

printf 'not a plugin\n' >"$work/text"
refused "$(mkbundle Text "$work/text")" "a bundle whose binary is not Mach-O" "is not a Mach-O file (it starts with 6e 6f 74 20)"

"$lipo" -thin x86_64 "$bundle/Contents/MacOS/Caldrift" -output "$work/x86_64"
head -c $(($(stat -c %s "$work/x86_64") / 2)) "$work/x86_64" >"$work/half"
refused "$work/half" "the x86_64 image cut in half" "it is truncated: segment"

# A plugin that calls fork(): a libSystem function no shim gives.
cat >"$work/forks.c" <<'C'
#include <unistd.h>
__attribute__((visibility("default"))) void* plugMain(unsigned code, void* input, void* instance) {
  (void)code; (void)input; (void)instance;
  return (void*)(long)fork();
}
C
"$zig" cc -target x86_64-macos.11.0 -O2 -c "$work/forks.c" -o "$work/forks.o"
"$zig" build-lib -dynamic -target x86_64-macos.11.0 -O ReleaseFast -fstrip -femit-bin="$work/forks.dylib" "$work/forks.o" -lc
refused "$work/forks.dylib" "an image importing fork" "imports what this loader has no shim for: _fork (from /usr/lib/libSystem.B.dylib)"

# A plugin that keeps a thread-local variable: the loader gives none.
bash scripts/build-abi-probe.sh x86_64 "$work/tls.dylib" tls
refused "$work/tls.dylib" "an image with thread-local variables" \
  "it has thread-local variables (__thread_vars), which this loader does not support"

# A plugin that throws (and would catch) a C++ exception: unwinding cannot
# cross a Mach-O image here, so the process stops, saying so.
cat >"$work/throws.cpp" <<'CPP'
extern "C" __attribute__((visibility("default"))) void* plugMain(unsigned code, void*, void*) {
  try {
    throw code;
  } catch (unsigned) {
    return nullptr;
  }
}
CPP
cmake/zig/c++ -target x86_64-macos.11.0 -O2 -c "$work/throws.cpp" -o "$work/throws.o"
"$zig" build-lib -dynamic -target x86_64-macos.11.0 -O ReleaseFast -fstrip -femit-bin="$work/throws.dylib" "$work/throws.o" -lc++
rc=0
out=$("$check" "$work/throws.dylib" --quiet 2>&1) || rc=$?
want="Mach-O loader: the Mac image threw a C++ exception; unwinding through a Mach-O image is not supported here"
if [ "$rc" -ne 0 ] && grep -qxF "$want" <<<"$out"; then
  echo "ok   an exception thrown in the image stops the process (exit $rc) saying: $want"
else
  echo "FAIL a plugin throwing in its image: exit $rc, want non-zero and '$want':" >&2
  echo "$out" >&2
  failed=1
fi

if [ "$failed" -ne 0 ]; then
  echo "Mach-O loader tests FAILED" >&2
  exit 1
fi
echo "Mach-O loader tests passed"
