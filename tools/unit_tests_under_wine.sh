#!/usr/bin/env bash
# The core's unit tests as a 64-bit Windows program, under wine64 in a wine
# prefix of its own that is gone afterwards.  Exit status 77 (a skip) where
# wine64 or the program is missing.
#
#   unit_tests_under_wine.sh KLANGBAU_UNIT_TESTS.EXE
set -euo pipefail
program=$1
loader=
for candidate in /usr/lib/wine/wine64 "$(command -v wine64 || true)"; do
  if [ -n "$candidate" ] && [ -x "$candidate" ]; then loader=$candidate; break; fi
done
server=
for candidate in /usr/lib/wine/wineserver64 /usr/lib/wine/wineserver "$(command -v wineserver || true)"; do
  if [ -n "$candidate" ] && [ -x "$candidate" ]; then server=$candidate; break; fi
done
if [ -z "$loader" ] || [ -z "$server" ]; then
  echo "UnitTestsUnderWine skipped: wine64 is not installed (Debian: wine64)"
  exit 77
fi
if [ ! -f "$program" ]; then
  echo "UnitTestsUnderWine skipped: $program not built (cmake --preset mingw64 && cmake --build --preset mingw64)"
  exit 77
fi

prefix=$(mktemp -d)
# The prefix's wine server ends before the prefix goes.
trap 'WINEPREFIX="$prefix" "$server" -k 2>/dev/null || true; WINEPREFIX="$prefix" "$server" -w 2>/dev/null || true; rm -rf "$prefix"' EXIT
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
echo "[ wine     ] $program under $loader"
"$loader" "$program" --gtest_color=no
