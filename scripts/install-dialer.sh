#!/usr/bin/env bash
# Builds the dial plug-in and installs TolvaABDialer.bundle into this user's
# address-book plug-in folder, where hosts look for plug-ins:
#   ${XDG_DATA_HOME:-~/.local/share}/Tolva/AddressBook/Plug-Ins/TolvaABDialer.bundle
# Usage: scripts/install-dialer.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
data_home=${XDG_DATA_HOME:-$HOME/.local/share}
case "$data_home" in
  /*) ;;
  *) data_home=$HOME/.local/share ;; # relative XDG paths are ignored, as the hosts do
esac
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-RelWithDebInfo}" >/dev/null
cmake --build "$build_dir" --target TolvaABDialer
cmake --install "$build_dir" --component dialer --prefix "$data_home/Tolva/AddressBook"
