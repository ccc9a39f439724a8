#!/usr/bin/env bash
# The test command's tests on a busy machine: busy loops (three by default,
# CALDRIFT_BUSY_LOOPS=N) share the cores while ctest runs on build/ and the
# page tests run in headless chromium, as many rounds as asked. A test that
# waits for a time where it should wait for a condition fails here. The loops
# are stopped however the script ends (a failure, Ctrl-C).
# Usage: scripts/test-loaded.sh [ROUNDS, default 2]
# Needs build/ built (scripts/test.sh, or cmake --build build) and, for the
# page tests, what scripts/test-web.sh needs; CALDRIFT_LOADED_WEB=0 leaves
# the page tests out.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-2}
loops=${CALDRIFT_BUSY_LOOPS:-3}
jobs=$(nproc)

busy=()
stop_loops() {
  local pid
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${busy[@]}"; do wait "$pid" 2>/dev/null || true; done
  busy=()
}
trap stop_loops EXIT
trap 'exit 130' INT TERM

for _ in $(seq "$loops"); do
  bash -c 'while :; do :; done' &
  busy+=("$!")
done
echo "test-loaded: $loops busy loops on $jobs cores (pids ${busy[*]})"

failed=0
for round in $(seq "$rounds"); do
  echo "test-loaded: round $round of $rounds, ctest (load average $(cut -d' ' -f1-3 /proc/loadavg))"
  if ! ctest --test-dir build --output-on-failure -j"$jobs"; then
    echo "test-loaded: round $round: ctest failed"
    failed=1
  fi
  if [ "${CALDRIFT_LOADED_WEB:-1}" != 0 ]; then
    echo "test-loaded: round $round of $rounds, the page tests (load average $(cut -d' ' -f1-3 /proc/loadavg))"
    if ! bash scripts/test-web.sh; then
      echo "test-loaded: round $round: the page tests failed"
      failed=1
    fi
  fi
done
stop_loops
if [ "$failed" != 0 ]; then
  echo "test-loaded: FAILED under load"
  exit 1
fi
echo "test-loaded: every test passed in $rounds rounds under $loops busy loops"
