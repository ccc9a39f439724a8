#!/usr/bin/env bash
# Builds a small Mac image with Zig for the Mach-O loader's tests.
# Usage: scripts/build-abi-probe.sh ARCH OUT [fork|tls]
#   ARCH x86_64 or aarch64; OUT the dylib to write.
#   Without "fork": tests/macho_probe/abi_probe.c, whose weak import of
#   fork (no shim gives it) is marked weak in its bind information as
#   Apple's linker marks it: Zig 0.11's linker drops the flag, so the
#   BIND_OPCODE_SET_SYMBOL_TRAILING_FLAGS_IMM byte before "_fork" is set to
#   0x41 (flag BIND_SYMBOL_FLAGS_WEAK_IMPORT, 1). The change is after
#   signing: macOS would refuse this file, the loader here reads no signature.
#   With "fork": a plugMain that calls fork(), an import no shim gives.
#   With "tls": a plugMain that keeps a thread-local variable (__thread_vars).
set -euo pipefail
cd "$(dirname "$0")/.."
arch=$1
out=$2
kind=${3:-probe}
zig=$PWD/.deps/zig-0.11.0/zig
[ -x "$zig" ] || { echo "build-abi-probe.sh: $zig is missing (bash scripts/deps.sh macos)" >&2; exit 1; }
export ZIG_GLOBAL_CACHE_DIR=$PWD/build-macos/zig-cache/global ZIG_LOCAL_CACHE_DIR=$PWD/build-macos/zig-cache/local
work=$(mktemp -d "${TMPDIR:-/tmp}/caldrift-probe.XXXXXX")
trap 'rm -rf "$work"' EXIT
if [ "$kind" = tls ]; then
  cat >"$work/image.c" <<'C'
static __thread long calls;
__attribute__((visibility("default"))) void* plugMain(unsigned code, void* input, void* instance) {
  (void)input; (void)instance;
  calls += code;
  return (void*)calls;
}
C
elif [ "$kind" = fork ]; then
  cat >"$work/image.c" <<'C'
#include <unistd.h>
__attribute__((visibility("default"))) void* plugMain(unsigned code, void* input, void* instance) {
  (void)code; (void)input; (void)instance;
  return (void*)(long)fork();
}
C
else
  cp tests/macho_probe/abi_probe.c "$work/image.c"
fi
"$zig" cc -target "$arch-macos.11.0" -O2 -c "$work/image.c" -o "$work/image.o"
"$zig" build-lib -dynamic -target "$arch-macos.11.0" -O ReleaseFast -fstrip -femit-bin="$out" "$work/image.o" -lc
if [ "$kind" = probe ]; then
  at=$(grep -obUaP '\x40_fork\x00' "$out" | cut -d: -f1)
  [ "$(wc -w <<<"$at")" -eq 1 ] || { echo "build-abi-probe.sh: no single bind of _fork in $out" >&2; exit 1; }
  printf '\x41' | dd of="$out" bs=1 seek="$at" conv=notrunc status=none
fi
