#!/usr/bin/env bash
# Makes the release files in dist/, each with a .sha256 file beside it:
#   Caldrift-<version>-linux-x86_64.tar.gz  what `cmake --install` puts out of
#                                           the Linux build (plugin, programs, README.txt)
#   Caldrift-<version>-windows-x64.zip      the same out of the Windows cross-build
#                                           (Caldrift.dll, README.txt)
#   Caldrift-<version>-macos-universal.zip  Caldrift.bundle and README.txt out of
#                                           build-macos/ (scripts/build-macos.sh);
#                                           not made where its tools are missing
#   Caldrift-<version>-web.zip              the page out of build-web/ (scripts/build-web.sh):
#                                           static files any web server serves;
#                                           made when build-web/ holds a build
# The version is the one project() states in CMakeLists.txt. Reuses the
# Release build folders $CALDRIFT_BUILD (default build) and $CALDRIFT_WIN_BUILD
# (default build-win), configuring one only when it does not exist yet, and
# builds nothing but the packed targets that changed. scripts/check-packages.sh
# checks the result.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh build package

build=${CALDRIFT_BUILD:-build}
win_build=${CALDRIFT_WIN_BUILD:-build-win}
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release
[ -f "$win_build/CMakeCache.txt" ] ||
  cmake -S . -B "$win_build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release

cache_value() {  # FOLDER NAME: a value from a build folder's CMake cache
  sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"
}

for folder in "$build" "$win_build"; do
  type=$(cache_value "$folder" CMAKE_BUILD_TYPE)
  if [ "$type" != Release ]; then
    echo "package.sh: $folder is a '$type' build; packages are made from Release builds" >&2
    exit 1
  fi
  # A build folder whose CMakeLists.txt changed configures itself again here.
  cmake --build "$folder" -j"$(nproc)" --target caldrift_release_files
done
version=$(cache_value "$build" CMAKE_PROJECT_VERSION)
if [ -z "$version" ] || [ "$version" != "$(cache_value "$win_build" CMAKE_PROJECT_VERSION)" ]; then
  echo "package.sh: $build and $win_build disagree on the version" >&2
  exit 1
fi

stage=$(mktemp -d "${TMPDIR:-/tmp}/caldrift-package.XXXXXX")
trap 'rm -rf "$stage"' EXIT
mkdir -p dist
dist=$(cd dist && pwd)

# The same build gives the same archives: file times from the last commit
# (strip writes that time into the DLL's header too), owners, order and modes fixed.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}
epoch=$SOURCE_DATE_EPOCH

stage_install() {  # FOLDER NAME: installs a build into $stage/NAME
  cmake --install "$1" --prefix "$stage/$2" --strip >/dev/null
  chmod -R u+rwX,go+rX,go-w "$stage/$2"
  find "$stage/$2" -exec touch -h -d "@$epoch" {} +
}

finish() {  # NAME: moves the archive in place and writes its sum
  mv "$stage/$1" "$dist/$1"
  (cd "$dist" && sha256sum "$1" >"$1.sha256")
  echo "package.sh: dist/$1 ($(du -k "$dist/$1" | cut -f1) KiB), dist/$1.sha256"
}

linux=Caldrift-$version-linux-x86_64
stage_install "$build" "$linux"
tar -C "$stage" --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$epoch" -cf - "$linux" |
  gzip -9n >"$stage/$linux.tar.gz"
finish "$linux.tar.gz"

windows=Caldrift-$version-windows-x64
stage_install "$win_build" "$windows"
(cd "$stage" && find "$windows" | LC_ALL=C sort | TZ=UTC zip -X -9 -q "$windows.zip" -@)
finish "$windows.zip"

# The macOS bundle, cross-built again (only what changed) when its tools can be had.
if bash scripts/deps.sh macos; then
  bash scripts/build-macos.sh >/dev/null
  if [ "$(cache_value build-macos/arm64 CMAKE_PROJECT_VERSION)" != "$version" ]; then
    echo "package.sh: build-macos and $build disagree on the version" >&2
    exit 1
  fi
  macos=Caldrift-$version-macos-universal
  mkdir "$stage/$macos"
  cp -R build-macos/Caldrift.bundle build-macos/README.txt "$stage/$macos/"
  chmod -R u+rwX,go+rX,go-w "$stage/$macos"
  find "$stage/$macos" -exec touch -h -d "@$epoch" {} +
  (cd "$stage" && find "$macos" | LC_ALL=C sort | TZ=UTC zip -X -9 -q "$macos.zip" -@)
  finish "$macos.zip"
else
  echo "package.sh: the macOS zip is not made: it needs llvm, libxml2-utils, npm and the pinned Zig (bash scripts/deps.sh macos)"
fi

# The page, when build-web/ holds one (scripts/build-web.sh): its static files and a README.txt.
# Every file of the page's folder (as scripts/web-site.sh copies them), so a
# new module cannot be left out of the release, and what the build adds.
mapfile -t web_files < <(cd web/site && find . -maxdepth 1 -type f | sed 's|^\./||' | LC_ALL=C sort)
web_files+=(caldrift.js caldrift.wasm icon-192.png icon-512.png)
if [ -f build-web/index.html ] && [ -f build-web/caldrift.wasm ]; then
  web=Caldrift-$version-web
  mkdir "$stage/$web"
  for f in "${web_files[@]}"; do cp "build-web/$f" "$stage/$web/"; done
  cat >"$stage/$web/README.txt" <<README
Caldrift $version in a browser: the FFGL plugin compiled to WebAssembly and WebGL2,
run by the page's own FFGL host on the demo scene, your camera, or a picture or video.

Serve this folder over http and open index.html, for example:
    python3 -m http.server     (in this folder), then http://localhost:8000/
The camera, installing the page as an app and its offline copy (the service worker,
sw.js) need the page on localhost or https. Opening index.html as a file does not work.
Needs a browser with WebGL2 and float render targets (EXT_color_buffer_float, or
EXT_color_buffer_half_float as on many phones).

Files: ${web_files[*]} README.txt
README
  chmod -R u+rwX,go+rX,go-w "$stage/$web"
  find "$stage/$web" -exec touch -h -d "@$epoch" {} +
  (cd "$stage" && find "$web" | LC_ALL=C sort | TZ=UTC zip -X -9 -q "$web.zip" -@)
  finish "$web.zip"
else
  echo "package.sh: the web zip is not made: build-web/ holds no page (bash scripts/build-web.sh)"
fi
