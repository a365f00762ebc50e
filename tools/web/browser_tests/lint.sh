#!/usr/bin/env bash
# The page's JS and these tests' own: ESLint, and TypeScript's checks of
# their JSDoc types (tsc --noEmit), as CTest runs them (WebPageLint).
#
# Skipped (status 77), saying why, where Node or the npm packages are
# missing; tools/test.sh installs both.  Building needs neither.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
if ! command -v node >/dev/null || [ ! -d "$here/node_modules/eslint" ] ||
   [ ! -d "$here/node_modules/typescript" ]; then
  echo "ESLint oder TypeScript fehlt: die Prüfung des JS der Seite entfällt (tools/test.sh: npm ci in $here)"
  exit 77
fi
cd "$here/.."
status=0
# Every check runs, so that one run tells all that is found.
node browser_tests/node_modules/eslint/bin/eslint.js -c browser_tests/eslint.config.js page browser_tests || status=1
node browser_tests/node_modules/typescript/bin/tsc -p browser_tests/tsconfig.page.json || status=1
node browser_tests/node_modules/typescript/bin/tsc -p browser_tests/tsconfig.json || status=1
exit $status
