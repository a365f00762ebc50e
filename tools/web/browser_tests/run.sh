#!/usr/bin/env bash
# The page's browser tests (Playwright driving Debian's chromium), as CTest
# runs them:
#
#   run.sh KLANGBAU_WEB KLANGBAU MAKE_DEMO_SOUNDS SOURCE_DIR OUTPUT_DIR
#
# Skipped (status 77), saying why, where chromium or the npm packages are
# missing; tools/test.sh installs both.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
if [ ! -x /usr/bin/chromium ]; then
  echo "chromium fehlt: die Browser-Tests der Seite entfallen (tools/test.sh installiert ihn)"
  exit 77
fi
if [ ! -d "$here/node_modules/@playwright/test" ] || ! command -v node >/dev/null; then
  echo "Playwright fehlt: die Browser-Tests der Seite entfallen (tools/test.sh: npm ci in $here)"
  exit 77
fi
export KLANGBAU_WEB_BINARY="$1" KLANGBAU_BINARY="$2" MAKE_DEMO_SOUNDS_BINARY="$3"
export KLANGBAU_SOURCE_DIR="$4" KLANGBAU_BROWSER_OUTPUT="$5"
cd "$here"
exec node node_modules/@playwright/test/cli.js test
