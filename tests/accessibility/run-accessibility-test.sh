#!/bin/sh
# Runs reporter_accessibility.py in a session bus of its own:
#   run-accessibility-test.sh --bundle TolvaCrashReporter.app --service tolva-service
# Exit status 77 (skipped) only where no session bus can start here.
here=$(dirname "$0")
if ! reason=$(dbus-run-session -- true 2>&1); then
  echo "SKIPPED: no session bus can start here: $reason"
  exit 77
fi
exec dbus-run-session -- /usr/bin/python3 "$here/reporter_accessibility.py" "$@"
