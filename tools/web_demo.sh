#!/usr/bin/env bash
# The page with the demo project: builds Klangbau, makes the demo's sounds in
# build/web-demo and starts klangbau-web on it (Ctrl+C ends it).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
. tools/packages.sh
need_packages "the page" cmake ninja-build g++ nlohmann-json3-dev libboost-dev
cmake --preset console >/dev/null
cmake --build --preset console --target klangbau klangbau-image klangbau-web \
  virtual_receiver make_demo_sounds >/dev/null

work="$root/build/web-demo"
mkdir -p "$work"
cp examples/demo/filelist.txt examples/demo/cv.txt "$work/"
"$root/build/console/tools/make_demo_sounds" "$work" >/dev/null
exec "$root/build/console/tools/web/klangbau-web" --projekt "$work" "$@"
