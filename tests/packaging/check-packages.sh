#!/bin/bash
# Makes the Debian packages from the build (cpack -G DEB), installs them with
# dpkg -i into a scratch root (as root; otherwise unpacks them with dpkg-deb -x),
# runs each installed program from there, checks that their dependencies are
# real packages of this machine, runs lintian on each (no error; warnings are
# printed), and purges them again:
#   check-packages.sh BUILD_DIR CONTACTS.vcf
set -euo pipefail
. "$(dirname "$0")/../../scripts/service-url.sh"
build_dir=$(cd "$1" && pwd)
contacts=$2
for tool in cpack dpkg-deb dpkg-shlibdeps lintian curl; do
  command -v $tool >/dev/null || { echo "$tool is not installed (scripts/install-deps.sh)"; exit 77; }
done
scratch=$(mktemp -d)
service_pid=
cleanup() {
  [ -z "$service_pid" ] || kill "$service_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

(cd "$build_dir" && cpack -G DEB -B "$scratch/cpack" >"$scratch/cpack.log" 2>&1) || {
  cat "$scratch/cpack.log"
  echo "cpack failed"
  exit 1
}
debs=()
for package in tolva-common tolva-crash-reporter tolva-dialer tolva-service; do
  deb=$(ls "$scratch"/cpack/${package}_*.deb)
  debs+=("$deb")
done

root=$scratch/root
if [ "$(id -u)" -eq 0 ]; then
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
  touch "$root/var/lib/dpkg/status"
  # The libraries they depend on are this machine's, not the scratch root's.
  dpkg --root="$root" --force-script-chrootless --force-depends --log=/dev/null -i "${debs[@]}" >"$scratch/dpkg.log" 2>&1 \
    || { cat "$scratch/dpkg.log"; echo "dpkg -i failed"; exit 1; }
  installed_with="dpkg -i"
else
  for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$root"; done
  installed_with="dpkg-deb -x"
fi

# Every dependency that is not one of ours came from dpkg-shlibdeps and is a
# package installed here.
for deb in "${debs[@]}"; do
  dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/[(|].*//; s/ //g' | while read -r dependency; do
    [ -n "$dependency" ] || continue
    case $dependency in tolva-*) continue ;; esac
    dpkg-query -W -f='${Status}' "$dependency" 2>/dev/null | grep -q 'install ok installed' \
      || { echo "$(basename "$deb") depends on $dependency, which is not installed here"; exit 1; }
  done
done
dpkg-deb -f "${debs[1]}" Depends | grep -q 'libqt6widgets6' || { echo "the reporter's package does not depend on Qt Widgets"; exit 1; }

home=$scratch/home
mkdir -p "$home" "$scratch/runtime"
chmod 0700 "$scratch/runtime"
run() {
  env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= HOME="$home" XDG_CONFIG_HOME="$home/.config" \
    XDG_RUNTIME_DIR="$scratch/runtime" \
    XDG_DATA_HOME="$home/.local/share" XDG_DATA_DIRS="$scratch/none" "$@"
}
reporter=$root/usr/lib/tolva/TolvaCrashReporter.app/Contents/MacOS/TolvaCrashReporter
run "$reporter" --version | grep -qx 'TolvaCrashReporter [0-9.]*' || { echo "the installed reporter gives no version"; exit 1; }
run "$reporter" -TLSendPending YES || { echo "the installed reporter did not deliver an empty pending folder"; exit 1; }
[ -f "$root/usr/lib/tolva/TolvaCrashReporter.app/Contents/Resources/ja.lproj/Localizable.strings" ] \
  || { echo "the installed reporter's bundle does not reach its strings in /usr/share/tolva"; exit 1; }
# The schedule that sends pending reports by itself names the installed reporter.
grep -qF 'ExecStart="/usr/lib/tolva/TolvaCrashReporter.app/Contents/MacOS/TolvaCrashReporter" -TLSendPending YES' \
  "$root/usr/lib/systemd/user/tolva-crash-reports.service" \
  && grep -q "/usr/lib/tolva/TolvaCrashReporter.app/Contents/MacOS/TolvaCrashReporter' -TLSendPending YES" \
    "$root/etc/xdg/autostart/tolva-crash-reports.desktop" \
  || { echo "the installed schedule does not start the installed reporter"; exit 1; }
run "$root/usr/bin/tolva-ab-action" "$contacts" 2>&1 | grep -q 'TolvaABPlugin: "Dial with Tolva" enabled' \
  || { echo "the installed tolva-ab-action did not find the installed dial plug-in"; exit 1; }

# The installed service starts and answers.
service=$root/usr/lib/tolva/tolva-service
"$service" --database "$scratch/reports.sqlite" --port 0 >"$scratch/service.out" 2>&1 &
service_pid=$!
base=$(wait_for_service_url "$scratch/service.out" "$service_pid") || { cat "$scratch/service.out"; echo "the installed service did not start"; exit 1; }
[ "$(curl -sS --fail "${base}ui/3/2.5.0.154/en/getlatestversion")" = F2.5.0.154 ] \
  || { echo "the installed service does not answer"; exit 1; }
kill "$service_pid"
wait "$service_pid" || { echo "the installed service did not end cleanly"; exit 1; }
service_pid=

# Its unit, pointed at the scratch root, passes systemd-analyze verify.
if command -v systemd-analyze >/dev/null; then
  sed "s|/usr/lib/tolva/|$root/usr/lib/tolva/|; s|/etc/|$root/etc/|g" "$root/usr/lib/systemd/system/tolva-service.service" \
    >"$scratch/tolva-service.service"
  systemd-analyze verify --man=no "$scratch/tolva-service.service" || { echo "the installed unit does not verify"; exit 1; }
fi

status=0
for deb in "${debs[@]}"; do
  report=$(lintian --allow-root --tag-display-limit 0 "$deb" 2>&1 | grep -v 'running with root privileges' || true)
  [ -z "$report" ] || echo "$report"
  if echo "$report" | grep -q '^E: '; then
    status=1
  fi
done
[ $status -eq 0 ] || { echo "lintian found errors"; exit 1; }

if [ "$installed_with" = "dpkg -i" ]; then
  dpkg --root="$root" --force-script-chrootless --log=/dev/null -P tolva-crash-reporter tolva-dialer tolva-service tolva-common >/dev/null
  left=$(cd "$root" && find . -mindepth 1 -not -path './var/lib/dpkg*' -not -path ./var -not -path ./var/lib)
  [ -z "$left" ] || { echo "left after purging:"; echo "$left"; exit 1; }
fi
echo "four packages made, installed with $installed_with, run and lintian-clean"
