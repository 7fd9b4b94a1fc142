#!/usr/bin/env bash
# package.sh: makes the Debian packages ovsuite-common, ovsuite-service and ovsuite-desktop in
# dist/, checks them with lintian (no error, no warning) and scripts/check-packages.sh, and prints
# one .deb path per line. Exits non-zero on any failure.
#
# The packages are built by dpkg-buildpackage (debian/) from a Release tree in build-deb/ with
# Debian's hardening flags, kept between runs (no clean; ccache) so that a second run only builds
# what changed.
#
#   package.sh [--developer-flags]
#
# --developer-flags compiles with the flags of the developer tree (scripts/build.sh main) instead,
# so that ccache serves what that tree compiled: a quick check of the packaging, not for release
# (the stack protector is missing; the linker's hardening stays).
set -euo pipefail
cd "$(dirname "$0")/.."
flags=release
case "${1:-}" in
  "") ;;
  --developer-flags) flags=developer ;;
  *) echo "usage: package.sh [--developer-flags]" >&2; exit 2 ;;
esac
./scripts/install-deps.sh package >&2

version=$(sed -n 's/^project(ovsuite VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
debian_version=$(dpkg-parsechangelog -S Version)
if [ "${debian_version%-*}" != "$version" ]; then
  echo "package.sh: debian/changelog has $debian_version, the project is $version: add a changelog entry" >&2
  exit 1
fi

# debhelper gives its steps a HOME of their own: name the compiler cache explicitly.
CCACHE_DIR=${CCACHE_DIR:-$(ccache -k cache_dir 2>/dev/null || echo "$HOME/.cache/ccache")}
export CCACHE_DIR CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1

# Only debhelper's records of the last run go; the build tree stays.
rm -rf dist debian/.debhelper debian/tmp debian/ovsuite-common debian/ovsuite-service debian/ovsuite-desktop
rm -f debian/debhelper-build-stamp debian/files debian/*.substvars debian/*.debhelper debian/*.debhelper.log
mkdir -p dist build-deb
# CMake takes the compile flags from the environment only when it makes its cache.
if [ "$(cat build-deb/.ov-package-flags 2>/dev/null)" != "$flags" ]; then
  rm -f build-deb/CMakeCache.txt
  printf '%s' "$flags" >build-deb/.ov-package-flags
fi
export OV_PACKAGE_FLAGS=$flags
arch=$(dpkg --print-architecture)
if ! dpkg-buildpackage -b -nc --no-sign -j"$(nproc)" \
     --buildinfo-option=-udist --changes-option=-udist \
     --buildinfo-file="dist/ovsuite_${debian_version}_${arch}.buildinfo" \
     --changes-file="dist/ovsuite_${debian_version}_${arch}.changes" >build-deb/dpkg-buildpackage.log 2>&1; then
  tail -n 60 build-deb/dpkg-buildpackage.log >&2
  echo "package.sh: dpkg-buildpackage failed (whole log: build-deb/dpkg-buildpackage.log)" >&2
  exit 1
fi

debs=()
for p in ovsuite-common ovsuite-service ovsuite-desktop; do
  f="dist/${p}_${debian_version}_${arch}.deb"
  [ -f "$f" ] || { echo "package.sh: $f was not made" >&2; exit 1; }
  debs+=("$f")
done

if ! lintian --fail-on error,warning --tag-display-limit 0 "${debs[@]}" >&2; then
  echo "package.sh: lintian found errors or warnings" >&2
  exit 1
fi
./scripts/check-packages.sh "${debs[@]}" >&2
printf '%s\n' "${debs[@]}"
