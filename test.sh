#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite: the format check of the last
# commit's changes, the normal build, then the sanitizer build of the core libraries with the fuzz
# targets (both with warnings as errors). Exits non-zero on any failure.
set -uo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh || exit 1
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

status=0
./scripts/check-format.sh || status=1
./scripts/build.sh main || exit 1
ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 600 || status=1
./scripts/build.sh asan || exit 1
ctest --test-dir build-asan --output-on-failure -j "$(nproc)" --timeout 600 || status=1
exit $status
