#!/usr/bin/env bash
# Checks the release files that scripts/package.sh made in dist/, for the
# version project() states in CMakeLists.txt:
# - each archive matches its .sha256 file;
# - each archive holds one folder named like it, with exactly the files its
#   README.txt lists; every library a Linux file needs beyond the C and C++
#   runtimes is named in that README.txt;
# - the DLL in the zip passes scripts/check-dll.sh;
# - the macOS bundle in its zip passes scripts/check-bundle.sh and is the one
#   in build-macos/ (checked where the macOS tools are, as package.sh makes it);
# - unpacked into a temporary folder, with the build's plugin moved away so
#   that only the packed one can be found, every Linux program answers --help,
#   and the packed caldrift-render renders, with the packed plugin, the same
#   frame as the build's caldrift-render with the build's plugin; the packed
#   frei0r filter renders that plugin's frame in ffmpeg;
# - the web zip (where build-web/ holds a page, as package.sh makes it then)
#   holds the files its README.txt lists, each the same as build-web's, and
#   the manifest, icons, service worker and every file it caches, and the
#   page test's core cases (installable and offline too) pass against the
#   unpacked copy.
# Exit code 0 when everything passed. Build folder: $CALDRIFT_BUILD (default
# build); the frame rendered from the package goes to its test-output/.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh build package

build=$(realpath -m "${CALDRIFT_BUILD:-build}")
version=$(sed -n 's/^project(Caldrift VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
linux=Caldrift-$version-linux-x86_64
windows=Caldrift-$version-windows-x64
macos=Caldrift-$version-macos-universal
archives=("$linux.tar.gz" "$windows.zip")
web=""
if [ -f build-web/index.html ] && [ -f build-web/caldrift.wasm ]; then
  web=Caldrift-$version-web
  archives+=("$web.zip")
fi
if bash scripts/deps.sh macos >/dev/null; then
  archives+=("$macos.zip")
else
  macos=""
  echo "skip the macOS zip: package.sh does not make it without llvm, libxml2-utils, npm and Zig (bash scripts/deps.sh macos)"
fi

failed=0
ok() { echo "ok   $*"; }
fail() { echo "FAIL $*" >&2; failed=1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/caldrift-packages.XXXXXX")
plugin=$build/Caldrift.so
hidden=$plugin.moved-away-by-check-packages
cleanup() {
  if [ -e "$hidden" ]; then mv -f "$hidden" "$plugin"; fi
  rm -rf "$work"
}
trap cleanup EXIT

# --- sums ---
for archive in "${archives[@]}"; do
  if [ ! -f "dist/$archive" ] || [ ! -f "dist/$archive.sha256" ]; then
    fail "dist/$archive or dist/$archive.sha256 is missing (scripts/package.sh makes them)"
  elif [ "$(awk '{print $2}' "dist/$archive.sha256")" = "$archive" ] &&
       (cd dist && sha256sum --status -c "$archive.sha256"); then
    ok "dist/$archive matches dist/$archive.sha256"
  else
    fail "dist/$archive does not match dist/$archive.sha256"
  fi
done
[ "$failed" -eq 0 ] || exit 1

# --- contents against README.txt ---
# ARCHIVE TOP ENTRIES README: the entries (one a line, folders ending in /)
# must all lie in TOP/, and its files must be exactly README.txt's list.
check_contents() {
  local archive=$1 top=$2 entries=$3 readme=$4 stray files listed
  stray=$(grep -v "^$top/" <<<"$entries" || true)
  [ -z "$stray" ] || fail "$archive has entries outside $top/: $(echo $stray)"
  files=$(grep -v '/$' <<<"$entries" | sed -n "s|^$top/||p" | LC_ALL=C sort)
  listed=$(tr -d '\r' <<<"$readme" |
           awk '/^Contents:/ {on = 1; next} on && NF == 0 {exit} on {print $1}' | LC_ALL=C sort)
  if [ -n "$listed" ] && [ "$files" = "$listed" ]; then
    ok "$archive holds exactly what its README.txt lists: $(echo $files)"
  else
    fail "$archive holds '$(echo $files)', its README.txt lists '$(echo $listed)'"
  fi
  if [ "$(head -n 1 <<<"$readme" | tr -d '\r' | cut -d' ' -f1-2)" = "Caldrift $version" ]; then
    ok "$archive: README.txt names version $version"
  else
    fail "$archive: README.txt does not start with 'Caldrift $version'"
  fi
}

check_contents "$windows.zip" "$windows" "$(unzip -Z1 "dist/$windows.zip")" \
  "$(unzip -p "dist/$windows.zip" "$windows/README.txt" || true)"
check_contents "$linux.tar.gz" "$linux" "$(tar -tzf "dist/$linux.tar.gz")" \
  "$(tar -xOzf "dist/$linux.tar.gz" "$linux/README.txt" || true)"

# --- the Windows DLL ---
mkdir "$work/windows"
unzip -q "dist/$windows.zip" -d "$work/windows"
(cd "$work/windows" && bash "$OLDPWD/scripts/check-dll.sh" "$windows/Caldrift.dll") || failed=1
# The frei0r filter beside its copy of the plugin (a folder of its own: the
# file system cannot tell caldrift.dll from Caldrift.dll).
(cd "$work/windows" && bash "$OLDPWD/scripts/check-frei0r-dll.sh" "$windows/frei0r/caldrift.dll") || failed=1
if cmp -s "$work/windows/$windows/Caldrift.dll" "$work/windows/$windows/frei0r/Caldrift/Caldrift.dll"; then
  ok "$windows.zip: frei0r/Caldrift/Caldrift.dll is the zip's Caldrift.dll"
else
  fail "$windows.zip: frei0r/Caldrift/Caldrift.dll differs from the zip's Caldrift.dll (or is missing)"
fi

# --- the macOS bundle: a folder, listed in README.txt as one entry ---
if [ -n "$macos" ]; then
  check_contents "$macos.zip" "$macos" \
    "$(unzip -Z1 "dist/$macos.zip" | sed -E "s|^($macos/[^/]+)/.+|\1|" | LC_ALL=C sort -u)" \
    "$(unzip -p "dist/$macos.zip" "$macos/README.txt" || true)"
  mkdir "$work/macos"
  unzip -q "dist/$macos.zip" -d "$work/macos"
  bash scripts/check-bundle.sh "$work/macos/$macos/Caldrift.bundle" | grep -v '^ok' || failed=1
  if cmp -s "$work/macos/$macos/Caldrift.bundle/Contents/MacOS/Caldrift" build-macos/Caldrift.bundle/Contents/MacOS/Caldrift; then
    ok "$macos.zip holds build-macos's Caldrift.bundle executable, byte for byte"
  else
    fail "$macos.zip does not hold build-macos's Caldrift.bundle executable"
  fi
  if grep -q "macOS 11.0" "$work/macos/$macos/README.txt"; then
    ok "$macos.zip: README.txt names macOS 11.0 as the minimum"
  else
    fail "$macos.zip: README.txt does not name macOS 11.0 as the minimum"
  fi
fi

# --- the Linux files ---
mkdir "$work/linux"
tar -xzf "dist/$linux.tar.gz" -C "$work/linux"
packed=$work/linux/$linux
programs=()
for file in "$packed"/* "$packed"/caldrift-obs/bin/64bit/*; do
  [ -f "$file" ] || continue
  name=${file#"$packed"/}
  objdump -p "$file" >/dev/null 2>&1 || continue  # not a program or library
  [[ $name == *.so ]] || programs+=("$name")
  for library in $(objdump -p "$file" | awk '$1 == "NEEDED" {print $2}'); do
    case "$library" in
      libc.so.*|libm.so.*|libdl.so.*|libpthread.so.*|librt.so.*|ld-linux*|libstdc++.so.*|libgcc_s.so.*) ;;
      *) if grep -qF "$library" "$packed/README.txt"; then
           ok "$name needs $library, named in README.txt"
         else
           fail "$name needs $library, which README.txt does not name"
         fi ;;
    esac
  done
done

if [ ! -x "$packed/caldrift-render" ]; then
  fail "$linux.tar.gz holds no caldrift-render to run"
  exit 1
fi

# The frame to compare against, from the build folder itself.
frame=(--size 160x90 --preroll 1 --quiet)
if ! "$build/tools/render/caldrift-render" -o "$work/built.png" "${frame[@]}"; then
  fail "$build/tools/render/caldrift-render could not render the reference frame"
  exit 1
fi

# From here on the build's plugin is gone: a program that still renders
# found the packed plugin. The programs run from the temporary folder.
mv "$plugin" "$hidden"
cd "$work"
mkdir alone
cp "$packed/caldrift-render" alone/
if alone/caldrift-render -o alone.png "${frame[@]}" >/dev/null 2>&1; then
  fail "caldrift-render without a plugin beside it still found one: the build's plugin is reachable"
else
  ok "caldrift-render without a plugin beside it finds none"
fi

for program in "${programs[@]}"; do
  rc=0
  help=$(timeout 60 "$packed/$program" --help 2>&1) || rc=$?
  if [ "$rc" -eq 0 ] && grep -q "$program" <<<"$help"; then
    ok "$linux/$program --help: $(head -n 1 <<<"$help")"
  else
    fail "$linux/$program --help exited with $rc: $(head -n 1 <<<"$help")"
  fi
done

listing=$("$packed/caldrift-render" --list 2>&1 | head -n 1) || true
if grep -q "version $(cut -d. -f1-2 <<<"$version"):" <<<"$listing"; then
  ok "the packed plugin says: $listing"
else
  fail "the packed plugin does not state version $version: '$listing'"
fi

if "$packed/caldrift-render" -o packed.png "${frame[@]}" && cmp -s built.png packed.png; then
  ok "the packed caldrift-render and plugin render the build's frame exactly"
else
  fail "the packed caldrift-render and plugin do not render the build's frame"
fi

# The frei0r filter, through ffmpeg: it finds the packed plugin beside it and
# gives the packed caldrift-render's first frame exactly.
if [ -f "$packed/caldrift.so" ] && command -v ffmpeg >/dev/null; then
  raw() { ffmpeg -v error -i "$1" -f rawvideo -pix_fmt rgba - | sha256sum; }
  if ffmpeg -v error -f lavfi -i testsrc2=size=160x90:rate=60 -frames:v 3 frei0r_in_%02d.png &&
     "$packed/caldrift-render" frei0r_in_%02d.png -o frei0r_render_%02d.png --fps 60 --quiet &&
     FREI0R_PATH=$packed ffmpeg -v error -framerate 60 -i frei0r_in_%02d.png -vf frei0r=filter_name=caldrift \
       -pix_fmt rgba frei0r_filter_%02d.png &&
     [ -f frei0r_filter_03.png ] && [ "$(raw frei0r_render_01.png)" = "$(raw frei0r_filter_01.png)" ]; then
    ok "the packed caldrift.so runs the packed plugin in ffmpeg and gives caldrift-render's frame"
  else
    fail "the packed caldrift.so in ffmpeg does not give caldrift-render's frame"
  fi
fi

# The OBS module, loaded by the real libobs from the packed caldrift-obs folder
# as OBS reads a user's plugins: its properties come from the packed plugin.
if [ -d "$packed/caldrift-obs" ] && [ -x "$build/tests/obs_tests" ] && command -v xvfb-run >/dev/null; then
  if CALDRIFT_OBS_PLUGINS=$packed xvfb-run -a -s '-screen 0 640x480x24 -nolisten tcp' \
       "$build/tests/obs_tests" --gtest_filter='Properties.Every*' >obs.log 2>&1; then
    ok "libobs loads the packed caldrift-obs folder, and the filter shows the packed plugin's parameters"
  else
    fail "libobs does not load the packed caldrift-obs folder: $(grep -m1 -E 'Failure|found no' obs.log || tail -n 1 obs.log)"
  fi
fi
cd - >/dev/null
mv "$hidden" "$plugin"
mkdir -p "$build/test-output"
cp "$work/packed.png" "$build/test-output/package-frame.png" 2>/dev/null || true

# The page: unpacked, the same files as build-web/, and the page test's core
# cases (the panel, the demo scene against caldrift-render) served from there.
if [ -n "$web" ]; then
  unzip -q "dist/$web.zip" -d "$work/web"
  listed=$(sed -n 's/^Files: //p' "$work/web/$web/README.txt" | tr ' ' '\n' | LC_ALL=C sort)
  packed=$(cd "$work/web/$web" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
  if [ -n "$listed" ] && [ "$listed" = "$packed" ]; then
    ok "$web.zip holds exactly the files its README.txt lists"
  else
    fail "$web.zip does not hold exactly the files its README.txt lists"
  fi
  same=1
  for f in $packed; do
    [ "$f" = README.txt ] || cmp -s "$work/web/$web/$f" "build-web/$f" || same=0
  done
  if [ "$same" -eq 1 ]; then ok "$web.zip holds build-web's files, byte for byte"; else fail "$web.zip differs from build-web/"; fi
  # What the service worker caches is in the zip: the offline copy is whole.
  cached=$(grep -o "'\./[^']*'" "$work/web/$web/sw.js" | tr -d "'" | sed 's|^\./||' | { grep -v '^$' || true; } | LC_ALL=C sort)
  missing=""
  for f in $cached manifest.json icon-192.png icon-512.png; do [ -f "$work/web/$web/$f" ] || missing+=" $f"; done
  if [ -n "$cached" ] && [ -z "$missing" ]; then
    ok "$web.zip holds the manifest, its icons, the service worker and every file it caches"
  else
    fail "$web.zip lacks:${missing:- a file list in sw.js}"
  fi
  if bash scripts/deps.sh web >/dev/null &&
     CALDRIFT_RENDER="$build/tools/render/caldrift-render" CALDRIFT_WEB_TESTS='loads|demo scene at a fixed step|installable' \
       bash scripts/test-web.sh "$work/web/$web" >"$work/web-test.log" 2>&1; then
    ok "the page test's core cases pass on the unpacked $web.zip"
  else
    cat "$work/web-test.log" >&2
    fail "the page test fails on the unpacked $web.zip"
  fi
fi

if [ "$failed" -ne 0 ]; then
  echo "Package checks FAILED" >&2
  exit 1
fi
echo "Package checks passed"
