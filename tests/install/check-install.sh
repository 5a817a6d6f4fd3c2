#!/bin/sh
# Installs the build into a scratch prefix and runs the installed programs:
#   check-install.sh BUILD_DIR CONTACTS.vcf
set -eu
build_dir=$1
contacts=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
cmake --install "$build_dir" --prefix "$prefix" >/dev/null

plugins=$(cd "$prefix" && echo lib/*/tolva/AddressBook/Plug-Ins)
for file in \
  lib/tolva/TolvaCrashReporter.app/Contents/Info.plist \
  lib/tolva/TolvaCrashReporter.app/Contents/Resources/en.lproj/Localizable.strings \
  lib/tolva/TolvaCrashReporter.app/Contents/Resources/de.lproj/Localizable.strings \
  share/tolva/TolvaCrashReporter/Resources/ja.lproj/Localizable.strings \
  share/icons/hicolor/scalable/apps/tolva-crash-reporter.svg \
  share/applications/tolva-crash-reporter.desktop \
  "$plugins/TolvaABDialer.bundle/Contents/Info.plist" \
  share/applications/tolva-ab-action.desktop \
  share/man/man1/TolvaCrashReporter.1.gz share/man/man1/tolva-ab-action.1.gz share/man/man1/tolva-service.1.gz \
  lib/systemd/system/tolva-service.service etc/default/tolva-service \
  share/doc/tolva-service/examples/nginx-tolva-service.conf share/doc/tolva-common/copyright; do
  [ -f "$prefix/$file" ] || { echo "not installed: $file"; exit 1; }
done
# Compiled code under lib/, none under share/.
[ -f "$prefix/$plugins/TolvaABDialer.bundle/Contents/MacOS/TolvaABDialer" ] \
  || { echo "not installed: the dial plug-in's module"; exit 1; }
[ ! -e "$prefix/share/Tolva" ] || { echo "something is installed under share/Tolva"; exit 1; }
for program in lib/tolva/TolvaCrashReporter.app/Contents/MacOS/TolvaCrashReporter lib/tolva/tolva-service bin/tolva-ab-action; do
  [ -x "$prefix/$program" ] || { echo "not installed: $program"; exit 1; }
done
# The service is no user's tool.
[ ! -e "$prefix/bin/tolva-service" ] || { echo "tolva-service is installed in bin/"; exit 1; }
# The unit and the desktop entry name the programs where they were installed.
grep -qx "ExecStart=$prefix/lib/tolva/tolva-service .*" "$prefix/lib/systemd/system/tolva-service.service" \
  || { echo "the unit does not start $prefix/lib/tolva/tolva-service"; exit 1; }
grep -q "^EnvironmentFile=-$prefix/etc/default/tolva-service\$" "$prefix/lib/systemd/system/tolva-service.service" \
  || { echo "the unit does not read $prefix/etc/default/tolva-service"; exit 1; }
grep -qx "Exec=$prefix/lib/tolva/TolvaCrashReporter.app/Contents/MacOS/TolvaCrashReporter %f" \
  "$prefix/share/applications/tolva-crash-reporter.desktop" \
  || { echo "the reporter's desktop entry does not start the installed reporter"; exit 1; }

# The installed reporter answers --help without a display.
env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= "$prefix/lib/tolva/TolvaCrashReporter.app/Contents/MacOS/TolvaCrashReporter" --help \
  | grep -q '^Usage: TolvaCrashReporter' || { echo "the installed reporter gives no usage"; exit 1; }

# The installed reporter finds its strings (through the bundle's link into share/):
# delivering pending reports with none there ends at once, with 0, in German too.
mkdir -p "$scratch/home"
env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= HOME=$scratch/home XDG_CONFIG_HOME=$scratch/home/.config \
  XDG_DATA_HOME=$scratch/home/.local/share \
  "$prefix/lib/tolva/TolvaCrashReporter.app/Contents/MacOS/TolvaCrashReporter" -TLSendPending YES -AppleLanguages de \
  || { echo "the installed reporter did not deliver an empty pending folder"; exit 1; }
"$prefix/lib/tolva/tolva-service" --version | grep -qx 'tolva-service [0-9.]*' \
  || { echo "the installed service gives no version"; exit 1; }

# The installed host finds the installed plug-in by itself: no --plugins, nothing in the user's folder.
mkdir -p "$scratch/data"
listing=$(XDG_DATA_HOME=$scratch/data XDG_DATA_DIRS=$scratch/none "$prefix/bin/tolva-ab-action" "$contacts" 2>/dev/null)
echo "$listing" | grep -q 'TolvaABPlugin: "Dial with Tolva" enabled' \
  || { echo "the installed tolva-ab-action found no dial action:"; echo "$listing"; exit 1; }
echo "installed and run from $prefix"
