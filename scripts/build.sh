#!/usr/bin/env bash
# build.sh [main|asan]: configures (once) and builds one of the two build trees.
#   main  build/       RelWithDebInfo, everything (default)
#   asan  build-asan/  clang, AddressSanitizer + UndefinedBehaviorSanitizer, GUI-free core
#                      libraries, their tests and the fuzz targets
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-main}
# Let ccache share results between checkouts in different folders (CI clones anew).
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
jobs=$(nproc)
case "$kind" in
  main)
    dir=build
    [ -f "$dir/build.ninja" ] || cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    ;;
  asan)
    dir=build-asan
    [ -f "$dir/build.ninja" ] || cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DCMAKE_CXX_COMPILER=clang++ -DOV_ENABLE_ASAN=ON -DOV_CORE_ONLY=ON -DOV_ENABLE_FUZZ=ON \
      -DOV_BUILD_BENCH=OFF >/dev/null
    ;;
  *) echo "usage: build.sh [main|asan]" >&2; exit 2 ;;
esac
cmake --build "$dir" -j "$jobs"
