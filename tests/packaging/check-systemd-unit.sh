#!/bin/sh
# The service's system unit, installed into a scratch prefix, passes
# systemd-analyze verify, and its exposure (systemd-analyze security) stays at
# 2.0 or below; the score is printed:
#   check-systemd-unit.sh BUILD_DIR
set -eu
build_dir=$1
command -v systemd-analyze >/dev/null || { echo "systemd-analyze is not installed (package systemd)"; exit 77; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/usr
cmake --install "$build_dir" --prefix "$prefix" --component tolva-service >/dev/null
unit=$prefix/lib/systemd/system/tolva-service.service

# The manual page it names is checked on its own (it is not installed here).
systemd-analyze verify --man=no "$unit" || { echo "systemd-analyze verify refused $unit"; exit 1; }
grep -qx "Type=notify" "$unit" || { echo "the unit does not wait for the service's readiness"; exit 1; }
for setting in DynamicUser=yes StateDirectory=tolva-service ProtectSystem=strict NoNewPrivileges=yes \
  Restart=on-failure "EnvironmentFile=-$prefix/etc/default/tolva-service"; do
  grep -qx "$setting" "$unit" || { echo "the unit lacks $setting"; exit 1; }
done
grep -q "^RestrictAddressFamilies=" "$unit" && grep -q "^SystemCallFilter=" "$unit" \
  || { echo "the unit restricts neither address families nor system calls"; exit 1; }

security=$(systemd-analyze security --offline=yes --threshold=20 "$unit" 2>&1) || {
  echo "$security"
  echo "the unit's exposure is above 2.0"
  exit 1
}
echo "$security" | grep "Overall exposure level"
