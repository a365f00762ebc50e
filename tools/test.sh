#!/usr/bin/env bash
# The test command: installs what every test needs, builds the 64-bit
# Windows program that the wine test runs, then builds and runs every test
# (the "default" workflow, which leaves no part out).
#
# Installs as root; anyone else is told the one command to run first.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
. tools/packages.sh
# The build and the tests; strace watches the program's system calls on the
# port; Boost (Beast, Asio) is the page's; chromium runs the page's browser test;
# mingw-w64 and wine64 build and run the Windows program.
need_packages "the tests" cmake ninja-build g++ nlohmann-json3-dev libgtest-dev strace \
  libboost-dev chromium g++-mingw-w64-x86-64-posix wine64

# The page's browser tests and the checks of its JS: Playwright, ESLint and
# TypeScript from npm, at the versions of its package-lock.json, installed
# again only when that lock has changed.
need_packages "the page's browser tests" nodejs sox
command -v npm >/dev/null || need_packages "the page's browser tests" npm
browser_tests=tools/web/browser_tests
if [ ! -f "$browser_tests/node_modules/.package-lock.json" ] ||
   [ "$browser_tests/package-lock.json" -nt "$browser_tests/node_modules/.package-lock.json" ]; then
  (cd "$browser_tests" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi

cmake --preset mingw64 >/dev/null
cmake --build --preset mingw64
cmake --workflow --preset default
