#!/usr/bin/env bash
# Unpacks the arm64 libraries the aarch64 build runs with under qemu into
# .deps/arm64-sysroot (the repository ignores .deps/), once: Debian's arm64
# packages of Mesa (llvmpipe, EGL), libglvnd, the C and C++ runtimes and
# what they depend on, plus the headers and link names the build needs.
# The packages are fetched with `apt-get download` through an apt state of
# their own in .deps/arm64-apt (architecture arm64 only) and unpacked with
# `dpkg-deb -x`: nothing is installed, the machine's dpkg does not learn of
# arm64, and none of its own libraries change. About 56 packages, 52 MB.
# Prints the sysroot's path on success. Run by scripts/deps.sh arm64.
set -euo pipefail
cd "$(dirname "$0")/.."

# What runs (with every dependency) and what only the build reads (alone).
runtime=(libc6 libstdc++6 libegl1 libegl-mesa0 libgl1-mesa-dri libgbm1 libopengl0 libpng16-16 libjpeg62-turbo)
build=(libegl-dev libopengl-dev libgl-dev libglx-dev libpng-dev libjpeg62-turbo-dev zlib1g-dev)
dest=.deps/arm64-sysroot
stamp="${runtime[*]} | ${build[*]}"
if [ -f "$dest/.packages" ] && [ "$(cat "$dest/.packages")" = "$stamp" ]; then
  echo "$PWD/$dest"
  exit 0
fi

state=$PWD/.deps/arm64-apt
mkdir -p "$state/lists/partial" "$state/cache/archives/partial"
: >"$state/status"
apt=(-o APT::Architecture=arm64 -o APT::Architectures=arm64 -o "Dir::State::Lists=$state/lists"
     -o "Dir::Cache=$state/cache" -o "Dir::State::status=$state/status" -o Debug::NoLocking=1)
apt-get "${apt[@]}" update -qq
mapfile -t packages < <(apt-cache "${apt[@]}" depends --recurse --no-recommends --no-suggests --no-conflicts \
  --no-breaks --no-replaces --no-enhances "${runtime[@]}" | grep -v '^[ <]' | sort -u)
packages+=("${build[@]}")

work=$(mktemp -d "${TMPDIR:-/tmp}/caldrift-arm64.XXXXXX")
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get "${apt[@]}" download "${packages[@]}" >/dev/null 2>&1) || {
  echo "fetch-arm64-sysroot.sh: apt-get download failed for: ${packages[*]}" >&2; exit 1; }
rm -rf "$dest.new"
mkdir -p "$dest.new"
for deb in "$work"/*.deb; do dpkg-deb -x "$deb" "$dest.new"; done
# Absolute links (libz.so -> /lib/...) would leave the sysroot: made relative.
while IFS= read -r link; do
  target=$(readlink "$link")
  ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$dest.new$target")" "$link"
done < <(find "$dest.new" -type l -lname '/*')
echo "$stamp" >"$dest.new/.packages"
rm -rf "$dest"
mv "$dest.new" "$dest"
echo "$PWD/$dest"
