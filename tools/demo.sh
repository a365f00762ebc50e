#!/usr/bin/env bash
# The demo: builds Klangbau and programs a virtual receiver with the example
# project of examples/demo, over a pseudo-terminal, in serial mode.
#
#   tools/demo.sh [CMAKE-OPTION...]
#
# Installs what the console program needs when run as root (otherwise it
# names the command that does).  Builds in build/console, with the optional
# parts whose libraries are there; options go to CMake's configure step.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
. tools/packages.sh
need_packages "the console program and its demo" cmake ninja-build g++ nlohmann-json3-dev

cmake --preset console "$@" >/dev/null
cmake --build --preset console --target klangbau klangbau-image virtual_receiver \
  make_demo_sounds >/dev/null

bin="$root/build/console"
work="$root/build/demo"
rm -rf "$work"
mkdir -p "$work"
cp examples/demo/filelist.txt examples/demo/cv.txt "$work/"
cd "$work"
"$bin/tools/make_demo_sounds" .
# r: no reset (a virtual receiver has no reset lines to watch).  The image
# that arrived is kept as demo.bin, for klangbau-image.
exec "$bin/tools/virtual_receiver" --flash 8 --save demo.bin -- \
  "$bin/klangbau" "r{port}" filelist.txt cv.txt
