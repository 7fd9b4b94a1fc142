#!/usr/bin/env bash
# build.sh [main|asan] [TARGET...]: configures and builds one of the build trees (all targets
# unless some are named).
#   main  build/       RelWithDebInfo, everything (default)
#   asan  build-asan/  clang, AddressSanitizer + UndefinedBehaviorSanitizer, GUI-free core
#                      libraries, their tests and the fuzz targets
# Every tree is built with warnings as errors. A tree is configured again whenever the options
# below change (a tree configured with other options would keep its stale cache); configure errors
# are shown.
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-main}
shift || true
# Let ccache share results between checkouts in different folders (CI clones anew).
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
jobs=$(nproc)
case "$kind" in
  main)
    dir=build
    options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DOV_WERROR=ON)
    ;;
  asan)
    dir=build-asan
    options=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ -DOV_ENABLE_ASAN=ON -DOV_CORE_ONLY=ON
             -DOV_ENABLE_FUZZ=ON -DOV_BUILD_BENCH=OFF -DOV_WERROR=ON)
    ;;
  *) echo "usage: build.sh [main|asan] [TARGET...]" >&2; exit 2 ;;
esac
stamp="$dir/.ov-configure-options"
wanted="${options[*]}"
if [ ! -f "$dir/build.ninja" ] || [ "$(cat "$stamp" 2>/dev/null)" != "$wanted" ]; then
  mkdir -p "$dir"
  if ! cmake -S . -B "$dir" -G Ninja "${options[@]}" >"$dir/configure.log" 2>&1; then
    cat "$dir/configure.log" >&2
    echo "build.sh: configuring $dir failed" >&2
    exit 1
  fi
  printf '%s' "$wanted" >"$stamp"
fi
if [ $# -gt 0 ]; then
  cmake --build "$dir" -j "$jobs" --target "$@"
else
  cmake --build "$dir" -j "$jobs"
fi
