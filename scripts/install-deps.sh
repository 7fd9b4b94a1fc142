#!/usr/bin/env bash
# Installs every Debian package the suite builds and tests with; `install-deps.sh package` also
# what scripts/package.sh needs to make and check the Debian packages. Idempotent: when all
# packages are present it returns at once without touching apt.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config clang clang-format libclang-rt-14-dev
  qt6-base-dev qt6-serialport-dev libqt6sql6-sqlite libqt6sql6-odbc libqt6sql6-psql
  unixodbc unixodbc-dev odbc-postgresql libsqliteodbc tdsodbc
  libcurl4-openssl-dev libpcap-dev libzip-dev zlib1g-dev libpugixml-dev libsqlite3-dev libsystemd-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  postgresql xvfb xauth socat poppler-utils python3-aiosmtpd util-linux iproute2 python3 openssl
  systemd
)
if [ "${1:-}" = package ]; then
  PACKAGES+=(dpkg-dev debhelper fakeroot lintian help2man desktop-file-utils)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}" >&2
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
