#!/bin/sh
# Installs the build into a scratch prefix and checks the schedule that sends
# pending reports by itself: the systemd user units pass `systemd-analyze
# verify` and name the installed reporter, and the autostart entry does too.
#   check-schedule.sh BUILD_DIR
# Exits 77 (a skip) only when systemd-analyze is not installed.
set -eu
build_dir=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
cmake --install "$build_dir" --prefix "$prefix" >/dev/null

reporter=$prefix/lib/tolva/TolvaCrashReporter.app/Contents/MacOS/TolvaCrashReporter
units=$prefix/lib/systemd/user
for file in "$units/tolva-crash-reports.service" "$units/tolva-crash-reports.timer" \
  "$prefix/etc/xdg/autostart/tolva-crash-reports.desktop"; do
  [ -f "$file" ] || { echo "not installed: $file"; exit 1; }
done
[ "$(readlink "$units/timers.target.wants/tolva-crash-reports.timer")" = ../tolva-crash-reports.timer ] \
  || { echo "the timer is not enabled for every user"; exit 1; }
grep -qxF "ExecStart=\"$reporter\" -TLSendPending YES" "$units/tolva-crash-reports.service" \
  || { echo "the service does not run the installed reporter:"; cat "$units/tolva-crash-reports.service"; exit 1; }
grep -qF "exec '$reporter' -TLSendPending YES" "$prefix/etc/xdg/autostart/tolva-crash-reports.desktop" \
  || { echo "the autostart entry does not run the installed reporter"; exit 1; }
for key in Persistent=true RandomizedDelaySec= OnStartupSec= OnCalendar=hourly; do
  grep -q "^$key" "$units/tolva-crash-reports.timer" || { echo "the timer has no $key"; exit 1; }
done

if ! command -v systemd-analyze >/dev/null 2>&1; then
  echo "systemd-analyze is not installed (Debian package systemd): units not verified"
  exit 77
fi
# systemd is not PID 1 here: the units are verified, not started. Verifying
# user units needs a runtime folder of the user's own.
runtime=$scratch/runtime
mkdir -m 0700 "$runtime"
output=$(XDG_RUNTIME_DIR=$runtime systemd-analyze --user --man=no verify \
  "$units/tolva-crash-reports.service" "$units/tolva-crash-reports.timer" 2>&1) || {
  echo "systemd-analyze verify failed:"; echo "$output"; exit 1; }
[ -z "$output" ] || { echo "systemd-analyze verify is not clean:"; echo "$output"; exit 1; }
echo "schedule installed and verified in $prefix"
