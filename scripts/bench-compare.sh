#!/usr/bin/env bash
# This tree's plugin against an older commit's, side by side in one process
# (bench/compare_bench.cpp): the older commit is exported with git archive
# and its plugin built in build-compare/old, this tree's plugin and
# caldrift_compare in build-compare/new (both Release). Writes the section
# "Two builds side by side" of docs/benchmarks.md and
# docs/benchmarks-compare.json. A few minutes on an idle machine with a
# software renderer, most of it the two builds.
# Usage: scripts/bench-compare.sh [--old=COMMIT (default 06cd5a8)] [--quick] [--note="text"] [--cpu-time]
# (--cpu-time: llvmpipe on the rendering thread alone, timed by that thread's
# CPU time, for a machine too busy for wall times)
set -euo pipefail
cd "$(dirname "$0")/.."
old=06cd5a8
args=()
for arg in "$@"; do
  case "$arg" in
    --old=*) old=${arg#--old=} ;;
    --quick|--note=*|--cpu-time) args+=("$arg") ;;
    *) echo "bench-compare.sh: unknown option '$arg'" >&2; exit 2 ;;
  esac
done

bash scripts/deps.sh build
jobs=$(nproc)
old_hash=$(git rev-parse --short "$old^{commit}")
work=build-compare
# The older tree, exported afresh when the commit asked for changes.
if [ "$(cat "$work/old-src/.commit" 2>/dev/null || true)" != "$old_hash" ]; then
  rm -rf "$work/old-src" "$work/old"
  mkdir -p "$work/old-src"
  git archive "$old_hash" | tar -x -C "$work/old-src"
  echo "$old_hash" >"$work/old-src/.commit"
fi
options=(-DCMAKE_BUILD_TYPE=Release -DCALDRIFT_BUILD_TESTS=OFF -DCALDRIFT_BUILD_TOOLS=OFF)
cmake -S "$work/old-src" -B "$work/old" "${options[@]}" -DCALDRIFT_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$work/old" --target Caldrift -j"$jobs"
cmake -S . -B "$work/new" "${options[@]}" -DCALDRIFT_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$work/new" --target caldrift_compare -j"$jobs"

new_name="this tree"
if git rev-parse --short HEAD >/dev/null 2>&1; then
  new_name="commit $(git rev-parse --short HEAD)"
  git diff --quiet HEAD -- CMakeLists.txt effect fluid gl framework ffgl || new_name+=" with local changes"
fi
"$work/new/bench/caldrift_compare" --old-plugin="$work/old/Caldrift.so" --old-source="$work/old-src" \
  --old-name="commit $old_hash" --new-name="$new_name" \
  --markdown=docs/benchmarks.md --json=docs/benchmarks-compare.json "${args[@]}"
