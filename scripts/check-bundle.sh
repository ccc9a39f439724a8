#!/usr/bin/env bash
# Checks a macOS Caldrift.bundle as the Mac's loader and a host would see it,
# with LLVM's Mach-O tools, xmllint and node (bash scripts/deps.sh macos):
# - layout: exactly Contents/Info.plist, Contents/PkgInfo ("BNDL????") and
#   the executable Contents/MacOS/Caldrift;
# - Info.plist is well-formed XML; CFBundleExecutable names the executable,
#   CFBundlePackageType is BNDL, CFBundleShortVersionString and
#   CFBundleVersion are the version project() states in CMakeLists.txt;
# - the executable holds exactly an arm64 and an x86_64 slice;
# - each slice is a 64-bit Mach-O dylib of its architecture (Zig 0.11 cannot
#   link MH_BUNDLE; dlopen and CFBundle load a dylib alike) in the two-level
#   namespace with no weak definitions, states macOS 11.0 as its minimum,
#   carries a code signature whose page hashes match (scripts/check-signature.js), loads no library but libSystem, exports
#   _plugMain and _SetLogCallback and no other C name beyond what the built-in
#   C++ and compiler runtimes bring, and imports no GL symbol (every GL
#   function comes through dlopen/dlsym).
# Usage: scripts/check-bundle.sh [BUNDLE] (default build-macos/Caldrift.bundle).
# Exit code 0 when everything holds; each fault is named on a FAIL line.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bundle=${1:-$root/build-macos/Caldrift.bundle}
bundle=${bundle%/}
version=$(sed -n 's/^project(Caldrift VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
min_macos=11.0
executable=Caldrift

failed=0
ok() { echo "ok   $*"; }
fail() { echo "FAIL $*" >&2; failed=1; }

tool() {  # NAME: the LLVM tool, versioned as Debian 12 ships it or not
  command -v "llvm-$1-14" || command -v "llvm-$1" || {
    echo "check-bundle.sh: llvm-$1 is missing (bash scripts/deps.sh macos)" >&2; exit 2; }
}
lipo=$(tool lipo)
objdump=$(tool objdump)
nm=$(tool nm)
for program in xmllint node; do
  command -v "$program" >/dev/null || { echo "check-bundle.sh: $program is missing (bash scripts/deps.sh macos)" >&2; exit 2; }
done
[ -d "$bundle" ] || { echo "FAIL $bundle is not a folder" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/caldrift-bundle.XXXXXX")
trap 'rm -rf "$work"' EXIT

# --- layout ---
[[ ${bundle##*/} == *.bundle ]] || fail "${bundle##*/}: a plugin bundle's name ends in .bundle"
layout=$(cd "$bundle" && find . -mindepth 1 | sed 's|^\./||' | LC_ALL=C sort | tr '\n' ' ')
want="Contents Contents/Info.plist Contents/MacOS Contents/MacOS/$executable Contents/PkgInfo "
if [ "$layout" = "$want" ]; then
  ok "layout: $layout"
else
  fail "layout is '$layout', want '$want'"
fi
exe=$bundle/Contents/MacOS/$executable
if [ -f "$exe" ] && [ ! -L "$exe" ] && [ -x "$exe" ]; then
  ok "Contents/MacOS/$executable is an executable file"
else
  fail "Contents/MacOS/$executable is missing, a link, or not executable"
fi
if [ "$(cat "$bundle/Contents/PkgInfo" 2>/dev/null)" = "BNDL????" ]; then
  ok "Contents/PkgInfo says BNDL????"
else
  fail "Contents/PkgInfo does not say BNDL????"
fi

# --- Info.plist ---
plist=$bundle/Contents/Info.plist
plist_string() {  # KEY: the <string> that follows <key>KEY</key> in the top dict
  xmllint --xpath "string(/plist/dict/key[.='$1']/following-sibling::*[1][self::string])" "$plist" 2>/dev/null
}
if [ -f "$plist" ] && xmllint --noout "$plist" 2>"$work/xmllint.txt"; then
  ok "Info.plist is well-formed XML"
  if [ "$(xmllint --xpath 'name(/*)' "$plist")" = plist ] && grep -q '<!DOCTYPE plist' "$plist"; then
    ok "Info.plist is a property list"
  else
    fail "Info.plist has no <!DOCTYPE plist> or its root is not <plist>"
  fi
  for pair in "CFBundleExecutable=$executable" CFBundlePackageType=BNDL \
              "CFBundleShortVersionString=$version" "CFBundleVersion=$version" \
              CFBundleInfoDictionaryVersion=6.0; do
    key=${pair%%=*} value=${pair#*=}
    actual=$(plist_string "$key")
    if [ "$actual" = "$value" ]; then
      ok "Info.plist $key is $value"
    else
      fail "Info.plist $key is '$actual', want '$value'"
    fi
  done
  identifier=$(plist_string CFBundleIdentifier)
  if [[ $identifier =~ ^[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)+$ ]]; then
    ok "Info.plist CFBundleIdentifier is $identifier"
  else
    fail "Info.plist CFBundleIdentifier '$identifier' is not a reverse-DNS name"
  fi
  if grep -q '\${\|@[A-Z_]*@' "$plist"; then
    fail "Info.plist holds an unreplaced variable: $(grep -o '\${[^}]*}\|@[A-Z_]*@' "$plist" | head -n 1)"
  fi
else
  fail "Info.plist is missing or not well-formed: $(head -n 1 "$work/xmllint.txt" 2>/dev/null)"
fi

# --- the universal executable ---
[ -f "$exe" ] || { echo "Bundle checks FAILED" >&2; exit 1; }
archs=$("$lipo" -archs "$exe" 2>/dev/null | tr ' ' '\n' | grep . | LC_ALL=C sort | tr '\n' ' ') || archs=""
if [ "$archs" = "arm64 x86_64 " ]; then
  ok "$executable holds exactly the slices: $archs"
else
  fail "$executable holds the slices '$archs', want exactly arm64 and x86_64"
fi
if ! "$lipo" -info "$exe" 2>/dev/null | grep -q '^Architectures in the fat file'; then
  fail "$executable is not a universal (fat) file"
fi

# C names the built-in runtimes (libc++, libc++abi, compiler-rt) export, and
# the plugin's own hidden symbols that Zig 0.11's Mach-O linker exports all
# the same: the GL tables and the OpenGL 1.1 forwarders (_cd_gl...).
runtime='^(__Z.+|___.+|_(abort_message|bcmp|memcmp|memcpy|memmove|memset)|_(sin|cos|tan|sincos|exp|exp2|log|log2|log10|fabs|floor|ceil|trunc|round|fma|fmax|fmin|fmod|sqrt)[flq]?|_cd_gl[A-Za-z0-9]+|_glApi|_gl11Api)$'

for arch in $archs; do
  slice=$work/$arch
  "$lipo" -thin "$arch" "$exe" -output "$slice"
  headers=$("$objdump" --macho --private-headers "$slice")
  read -r magic cputype _ _ filetype _ _ flags <<<"$(awk '/^ *MH_MAGIC/ {print; exit}' <<<"$headers")" || true
  case $arch in arm64) want_cpu=ARM64 ;; x86_64) want_cpu=X86_64 ;; *) want_cpu=? ;; esac
  if [ "$magic" = MH_MAGIC_64 ] && [ "$cputype" = "$want_cpu" ] && [ "$filetype" = DYLIB ]; then
    ok "$arch: 64-bit Mach-O dylib for $cputype"
  else
    fail "$arch: Mach-O header says '$magic $cputype $filetype', want MH_MAGIC_64 $want_cpu DYLIB"
  fi
  if [[ " $flags " == *" TWOLEVEL "* ]] && [[ " $flags " != *" WEAK_DEFINES "* ]] &&
     [[ " $flags " != *" BINDS_TO_WEAK "* ]]; then
    ok "$arch: two-level namespace, no weak definitions ($flags)"
  else
    fail "$arch: header flags '$flags': want TWOLEVEL and neither WEAK_DEFINES nor BINDS_TO_WEAK"
  fi

  build=$(awk '/cmd LC_BUILD_VERSION/ {on = 1} on && $1 == "platform" {p = $2}
               on && $1 == "minos" {print p, $2; exit}' <<<"$headers")
  if [ "$build" = "macos $min_macos" ]; then
    ok "$arch: LC_BUILD_VERSION states macOS $min_macos as the minimum"
  else
    fail "$arch: LC_BUILD_VERSION says '$build', want 'macos $min_macos'"
  fi
  if grep -q 'cmd LC_CODE_SIGNATURE' <<<"$headers"; then
    read -r offset size <<<"$(awk '/cmd LC_CODE_SIGNATURE/ {on = 1} on && $1 == "dataoff" {o = $2}
                                   on && $1 == "datasize" {print o, $2; exit}' <<<"$headers")"
    if verdict=$(node "$root/scripts/check-signature.js" "$slice" "$offset" "$size"); then
      ok "$arch: code signature $verdict"
    else
      fail "$arch: code signature $verdict"
    fi
  else
    fail "$arch: carries no code signature (LC_CODE_SIGNATURE); arm64 Macs refuse unsigned code"
  fi

  libraries=$(awk '/cmd LC_(LOAD|LOAD_WEAK|REEXPORT|LAZY_LOAD|LOAD_UPWARD)_DYLIB/ {on = 1; next}
                   on && $1 == "name" {print $2; on = 0}' <<<"$headers" | tr '\n' ' ')
  if [ "$libraries" = "/usr/lib/libSystem.B.dylib " ]; then
    ok "$arch: loads only $libraries"
  else
    fail "$arch: loads '$libraries', want only /usr/lib/libSystem.B.dylib"
  fi

  exports=$("$objdump" --macho --exports-trie "$slice" | awk '/^0x/ {print $2}' | LC_ALL=C sort)
  for entry in _plugMain _SetLogCallback; do
    grep -qx "$entry" <<<"$exports" || fail "$arch: does not export $entry"
  done
  extra=$(grep -vx -e _plugMain -e _SetLogCallback <<<"$exports" | grep -Ev "$runtime" || true)
  if [ -z "$extra" ]; then
    ok "$arch: exports _plugMain and _SetLogCallback; the other $(($(wc -l <<<"$exports") - 2)) exports are the built-in runtimes' and Zig's"
  else
    fail "$arch: exports what no host may see: $(echo $extra | cut -c1-300)"
  fi

  imports=$("$nm" -u "$slice" | awk '{print $NF}')
  gl=$(grep -E '^_(gl|CGL|egl|glX)[A-Z]' <<<"$imports" || true)
  if [ -z "$gl" ]; then
    ok "$arch: imports no GL symbol"
  else
    fail "$arch: imports GL symbols (they must come through dlsym): $(echo $gl | cut -c1-300)"
  fi
  for needed in _dlopen _dlsym; do
    grep -qx "$needed" <<<"$imports" || fail "$arch: does not import $needed: how would it find OpenGL?"
  done
done

if [ "$failed" -ne 0 ]; then
  echo "Bundle checks FAILED: $bundle" >&2
  exit 1
fi
echo "Bundle checks passed: $bundle"
