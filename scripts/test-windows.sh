#!/usr/bin/env bash
# The Windows half of the tests: cross-builds Caldrift.dll and the Windows
# test programs with mingw-w64, checks the DLL's export and import tables,
# then runs the programs under Wine on a private X server (Xvfb): the plugin
# loaded by a Windows host process, rendering on a WGL OpenGL 4.1 context.
# Exit code 0 when everything passed. Build directory: $CALDRIFT_WIN_BUILD
# (default build-win).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh windows

build=${CALDRIFT_WIN_BUILD:-build-win}
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j"$(nproc)"

dll="$build/Caldrift.dll"
failed=0

# --- the DLL's tables ---
bash scripts/check-dll.sh "$dll" || failed=1

# --- the programs under Wine ---
# A fresh prefix each time: nothing from an earlier run or from the user's
# own ~/.wine leaks in. Creating it takes about ten seconds.
prefix=$(mktemp -d "${TMPDIR:-/tmp}/caldrift-wine.XXXXXX")
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  # Ends this prefix's wineserver only (it lingers a few seconds otherwise).
  WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true
  rm -rf "$prefix"
}
trap cleanup EXIT

run_windows() {
  local program=$1
  echo "== $program (Wine)"
  local rc=0
  (cd "$build" && timeout --kill-after=15 600 \
     xvfb-run -a -s '-screen 0 640x480x24 -nolisten tcp' wine "./$program") || rc=$?
  if [ "$rc" -ne 0 ]; then
    echo "FAIL $program exited with $rc" >&2
    failed=1
  fi
}

run_windows windows_loader_test.exe
run_windows windows_host_test.exe
run_windows frame_clock_hook_test.exe

# --- ffgl-check.exe under Wine: Caldrift.dll passes every check with
# --strict (report kept in $build/ffgl-check/report.json); a fixture that
# crashes on a null record is named, the crash caught in a child process: a
# warning (a null record is outside the contract), a failure under --strict ---
check_windows() {
  local want=$1 dll=$2 needle=$3
  shift 3
  echo "== ffgl-check.exe $dll $* (Wine)"
  local rc=0 out
  out=$(cd "$build" && timeout --kill-after=15 1200 \
     xvfb-run -a -s '-screen 0 640x480x24 -nolisten tcp' wine ./ffgl-check.exe "$dll" "$@" 2>&1) || rc=$?
  grep -E '^(ok|warn|WARN|FAIL|ffgl-check)' <<<"$out" || true
  if [ "$rc" -ne "$want" ] || ! grep -qF -- "$needle" <<<"$out"; then
    echo "FAIL ffgl-check.exe $dll exited with $rc (want $want) or did not say: $needle" >&2
    failed=1
  fi
}
check_windows 0 Caldrift.dll "PASS" --size 160x90 --strict --fuzz 10 --json ffgl-check/report.json
check_windows 0 fixture_null_crash.dll \
  "WARN bad input: null records on an instance: set beat info (code 38) with a null record -> crashed: exception 0xC0000005" \
  --size 64x36 --checks bad-input
check_windows 1 fixture_null_crash.dll \
  "FAIL bad input: null records on an instance: set beat info (code 38) with a null record -> crashed: exception 0xC0000005" \
  --size 64x36 --checks bad-input --strict
# The thumbnail, display-name and event codes answered correctly, with a JUnit report.
check_windows 0 protocol_none.dll "ok   parameter events" \
  --size 64x36 --strict --checks thumbnail,display-names,events --junit ffgl-check/protocol.xml

# --- the frei0r filter (frei0r\caldrift.dll): its tables, called from many
# threads, then in a real ffmpeg.exe cross-built from Debian's source once
# (scripts/build-ffmpeg-win.sh, cached in .deps/; ten minutes on two busy
# cores the first time), against the Linux filter's frames where the Linux
# build (\$CALDRIFT_BUILD, default build) has it (tests/windows/frei0r_ffmpeg.sh) ---
if [ -f "$build/frei0r/caldrift.dll" ]; then
  bash scripts/check-frei0r-dll.sh "$build/frei0r/caldrift.dll" || failed=1
  run_windows frei0r_thread_test.exe
  if ! command -v make >/dev/null || ! command -v xz >/dev/null; then
    echo "skip ffmpeg.exe and the frei0r filter in it: building it needs make and xz (Debian make, xz-utils)"
  elif ffmpeg_exe=$(bash scripts/build-ffmpeg-win.sh); then
    echo "== frei0r\\caldrift.dll in $ffmpeg_exe (Wine)"
    linux_frei0r="$PWD/${CALDRIFT_BUILD:-build}/tools/frei0r"
    (cd "$build" && timeout --kill-after=15 1800 xvfb-run -a -s '-screen 0 640x480x24 -nolisten tcp' \
       bash ../tests/windows/frei0r_ffmpeg.sh . "$ffmpeg_exe" "$linux_frei0r") || {
      echo "FAIL the frei0r filter in ffmpeg.exe" >&2; failed=1; }
  else
    echo "FAIL scripts/build-ffmpeg-win.sh could not build ffmpeg.exe" >&2
    failed=1
  fi
else
  echo "skip the frei0r filter for Windows and its tests: frei0r.h is missing (Debian frei0r-plugins-dev)"
fi

if [ "$failed" -ne 0 ]; then
  echo "Windows tests FAILED" >&2
  exit 1
fi
echo "Windows tests passed"
