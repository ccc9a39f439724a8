#!/usr/bin/env bash
# Builds a small ffmpeg.exe for the Windows frei0r tests from Debian's
# source package of ffmpeg, cross-compiled with mingw-w64, once: the result
# is kept in .deps/ffmpeg-win-VERSION/ffmpeg.exe (the repository ignores
# .deps/) and later runs only print its path.
# The source and frei0r.h (from Debian's frei0r-plugins-dev) are fetched
# through an apt state of its own in .deps/ffmpeg-win-apt (one deb-src and
# deb entry for Debian bookworm main): nothing is installed and the
# machine's apt state does not change. The build holds only what the tests
# use: the file and pipe protocols, raw video in and out, the lavfi input
# with testsrc2, the frei0r filter (LoadLibrary), format/scale/split and
# the null output. Static runtime: the program runs on a bare Wine prefix.
# Prints the path of ffmpeg.exe on success. Takes a few minutes on 2 cores.
set -euo pipefail
cd "$(dirname "$0")/.."

cross=x86_64-w64-mingw32
for tool in $cross-gcc make tar xz; do
  command -v "$tool" >/dev/null || { echo "build-ffmpeg-win.sh: $tool is missing" >&2; exit 1; }
done

# The configuration is part of the cache key: a change here builds again.
options=(--enable-cross-compile --target-os=mingw32 --arch=x86_64 --cross-prefix=$cross-
  --disable-everything --disable-autodetect --disable-doc --disable-debug --disable-x86asm
  --disable-network --disable-shared --enable-static --enable-w32threads
  --disable-ffprobe --disable-ffplay
  --enable-protocol=file,pipe
  --enable-demuxer=rawvideo,image2 --enable-muxer=rawvideo,image2,null
  --enable-decoder=rawvideo --enable-encoder=rawvideo,wrapped_avframe
  --enable-indev=lavfi
  --enable-filter=frei0r,testsrc2,format,scale,split,null,color,overlay,trim,setpts
  --enable-gpl --enable-frei0r)

state=$PWD/.deps/ffmpeg-win-apt
mkdir -p "$state/lists/partial" "$state/cache/archives/partial" "$state/parts"
: >"$state/status"
: >"$state/none.list"
cat >"$state/parts/debian.sources" <<'EOF'
Types: deb deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
apt=(-o "Dir::Etc::SourceList=$state/none.list" -o "Dir::Etc::SourceParts=$state/parts"
     -o "Dir::State::Lists=$state/lists" -o "Dir::Cache=$state/cache"
     -o "Dir::State::status=$state/status" -o Debug::NoLocking=1)

# The version is known from the lists; fetched once a day at most.
if [ -z "$(find "$state/lists" -maxdepth 1 -name '*Sources*' -mtime -1 2>/dev/null)" ]; then
  apt-get "${apt[@]}" update -qq >/dev/null 2>&1 || {
    echo "build-ffmpeg-win.sh: apt-get update failed (no network to Debian?)" >&2
    [ -n "$(find "$state/lists" -maxdepth 1 -name '*Sources*')" ] || exit 1; }
fi
version=$(apt-cache "${apt[@]}" showsrc ffmpeg | sed -n 's/^Version: //p' | sort -V | tail -n1)
[ -n "$version" ] || { echo "build-ffmpeg-win.sh: no ffmpeg source package in the lists" >&2; exit 1; }
upstream=${version#*:}
upstream=${upstream%%-*}
key=$(printf '%s\n' "$version" "${options[@]}" | sha256sum | cut -c1-12)
dest=.deps/ffmpeg-win-$upstream
if [ -x "$dest/ffmpeg.exe" ] && [ "$(cat "$dest/.key" 2>/dev/null)" = "$key" ]; then
  echo "$PWD/$dest/ffmpeg.exe"
  exit 0
fi

work=$PWD/.deps/ffmpeg-win-work
rm -rf "$work"
mkdir -p "$work/include"
(cd "$work" && apt-get "${apt[@]}" source --download-only -qq "ffmpeg=$version" >/dev/null 2>&1 &&
   apt-get "${apt[@]}" download -qq frei0r-plugins-dev >/dev/null 2>&1) || {
  echo "build-ffmpeg-win.sh: fetching ffmpeg $version or frei0r-plugins-dev failed" >&2; exit 1; }
tar -xf "$(ls "$work"/ffmpeg_"$upstream".orig.tar.* | grep -v "\.asc$")" -C "$work"
dpkg-deb --fsys-tarfile "$work"/frei0r-plugins-dev_*.deb | tar -x -C "$work" ./usr/include/frei0r.h
cp "$work/usr/include/frei0r.h" "$work/include/"

echo "build-ffmpeg-win.sh: building ffmpeg $version for Windows in $work" >&2
start=$SECONDS
cd "$work/ffmpeg-$upstream"
./configure "${options[@]}" --extra-cflags="-I$work/include" --extra-ldflags=-static \
  >"$work/configure.log" 2>&1 || { tail -n 30 "$work/configure.log" >&2; tail -n 40 ffbuild/config.log >&2; exit 1; }
make -j"$(nproc)" ffmpeg.exe >"$work/make.log" 2>&1 || { tail -n 40 "$work/make.log" >&2; exit 1; }
cd - >/dev/null
echo "build-ffmpeg-win.sh: built in $((SECONDS - start)) s" >&2
rm -rf "$dest"
mkdir -p "$dest"
cp "$work/ffmpeg-$upstream/ffmpeg.exe" "$dest/"
$cross-strip "$dest/ffmpeg.exe"
echo "$key" >"$dest/.key"
echo "$version" >"$dest/VERSION"
rm -rf "$work"
echo "$PWD/$dest/ffmpeg.exe"
