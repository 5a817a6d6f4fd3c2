#!/usr/bin/env bash
# Builds the Debian packages from a build folder: scripts/package.sh [BUILD_DIR] [extra cmake options...]
# Builds everything first (scripts/build.sh), then cpack -G DEB; the packages
# land in BUILD_DIR/packages/ (tolva-common, tolva-crash-reporter, tolva-dialer,
# tolva-service, each NAME_VERSION_ARCH.deb), and their names are printed.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
scripts/build.sh "$@"
rm -rf "$build_dir/packages"
(cd "$build_dir" && cpack -G DEB >/dev/null) || {
  echo "package.sh: cpack failed; its log is under $build_dir/_CPack_Packages/" >&2
  exit 1
}
ls "$build_dir"/packages/*.deb
