#!/usr/bin/env bash
# Memory faults: builds the plugin and ffgl-check once more with
# AddressSanitizer and UndefinedBehaviorSanitizer (only those two targets and
# what they need) and runs the checker's lifecycle, bad-input, thumbnail,
# display-name and event groups and a short fuzz run against the plugin.
# Any sanitizer report in our code fails; Mesa's own (llvmpipe's JIT, the GL
# driver) are suppressed by library in scripts/sanitizers/. Build directory: $CALDRIFT_ASAN_BUILD (default
# build-asan). Exit code 0 when the run was clean.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh build

build=${CALDRIFT_ASAN_BUILD:-build-asan}
flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCALDRIFT_BUILD_TESTS=OFF -DCALDRIFT_BUILD_BENCHMARKS=OFF \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_MODULE_LINKER_FLAGS="$flags"
cmake --build "$build" -j"$(nproc)" --target Caldrift ffgl-check

supp="$PWD/scripts/sanitizers"
# Every child of the checker is a sanitized process of its own; a report
# ends it with a non-zero code, which the checker reports as a failure.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:suppressions=$supp/asan.supp"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$supp/ubsan.supp"

report="$build/ffgl-check/report.json"
"$build/tools/check/ffgl-check" "$build/Caldrift.so" --size 160x90 --frames 4 \
  --checks lifecycle,bad-input,thumbnail,display-names,events --strict --fuzz "${CALDRIFT_ASAN_FUZZ_SECONDS:-30}" --json "$report"
echo "sanitized run clean; report: $report"
