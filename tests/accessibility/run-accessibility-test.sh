#!/bin/sh
# Runs reporter_accessibility.py in a session bus of its own:
#   run-accessibility-test.sh --bundle TolvaCrashReporter.app --service tolva-service
# Exit status 77 (skipped) only where no session bus can start here.
here=$(dirname "$0")
# The AT-SPI bus puts its socket under XDG_RUNTIME_DIR (else ~/.cache/at-spi/):
# a folder of its own keeps runs side by side apart.
# The test's scratch files go there too (TMPDIR), so nothing stays behind even when
# the test itself is killed.
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR=$runtime TMPDIR=$runtime
if ! reason=$(dbus-run-session -- true 2>&1); then
  echo "SKIPPED: no session bus can start here: $reason"
  exit 77
fi
dbus-run-session -- /usr/bin/python3 "$here/reporter_accessibility.py" "$@"
