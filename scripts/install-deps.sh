#!/usr/bin/env bash
# Installs the Debian packages that building, testing, benchmarking and the demo need.
# Skips apt entirely when everything is already there; needs root otherwise.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev libglib2.0-dev libplist-dev libplist++-dev libplist-utils
  libcpp-httplib-dev libmicrohttpd-dev libssl-dev libsqlite3-dev sqlite3 libcurl4-openssl-dev iso-codes
  curl time python3
  libebook-contacts1.2-dev
  xvfb xauth xdotool xdg-utils imagemagick fonts-dejavu-core
  qt6-translations-l10n at-spi2-core dbus python3-pyatspi python3-gi
  clang libclang-rt-14-dev clang-format strace
  nlohmann-json3-dev libmstch-dev libboost-dev libpqxx-dev postgresql
  systemd
  chromium
  libxdamage-dev
  python3-prometheus-client
  dpkg-dev file lintian mandoc nginx openssl libsystemd-dev libmicrohttpd-dev fonts-noto-cjk
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" </dev/null
