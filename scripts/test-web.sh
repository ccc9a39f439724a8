#!/usr/bin/env bash
# The browser build and its page test: builds build-web/ (scripts/build-web.sh)
# and runs tests/web/ with node's test runner against it, in Debian's
# chromium through puppeteer-core: the desktop page (page.test.js) and the
# page on a phone, upright and turned (phone.test.js). The demo-scene
# comparison uses build/tools/render/caldrift-render when it is there.
# Usage: scripts/test-web.sh [folder to serve, default: a fresh build-web/]
# CALDRIFT_WEB_TESTS=REGEX runs only the cases whose names match.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -ge 1 ]; then
  root=$(cd "$1" && pwd)
else
  bash scripts/build-web.sh >/dev/null
  root=$PWD/build-web
fi
export CALDRIFT_WEB_ROOT=$root
export CALDRIFT_RENDER=${CALDRIFT_RENDER:-$PWD/build/tools/render/caldrift-render}
if [ -n "${CALDRIFT_WEB_TESTS:-}" ]; then
  node --test --test-name-pattern="$CALDRIFT_WEB_TESTS" tests/web/
else
  node --test tests/web/
fi
