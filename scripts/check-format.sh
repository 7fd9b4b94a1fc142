#!/usr/bin/env bash
# check-format.sh [BASE]: fails when lines of C++ changed since BASE (default: the previous
# commit, or $OV_FORMAT_BASE) are not formatted as .clang-format says. Only changed lines are
# checked, so older code is reformatted when it is next touched, not all at once.
#   Fix: git clang-format BASE
set -uo pipefail
cd "$(dirname "$0")/.."
base=${1:-${OV_FORMAT_BASE:-HEAD~1}}
if ! git rev-parse --verify -q "$base^{commit}" >/dev/null; then
  echo "check-format: no commit $base; nothing to compare" >&2
  exit 0
fi
out=$(git clang-format --binary clang-format --diff --extensions cpp,h "$base" -- 2>&1)
case "$out" in
  ""|"no modified files to format"|"clang-format did not modify any files") exit 0 ;;
esac
echo "$out"
echo "check-format: the lines above, changed since $base, are not formatted; run: git clang-format $base" >&2
exit 1
