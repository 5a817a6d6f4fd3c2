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

for file in \
  lib/tolva/TolvaCrashReporter.app/Contents/Info.plist \
  lib/tolva/TolvaCrashReporter.app/Contents/Resources/en.lproj/Localizable.strings \
  lib/tolva/TolvaCrashReporter.app/Contents/Resources/de.lproj/Localizable.strings \
  share/Tolva/AddressBook/Plug-Ins/TolvaABDialer.bundle/Contents/Info.plist \
  share/applications/tolva-ab-action.desktop \
  share/man/man1/TolvaCrashReporter.1 share/man/man1/tolva-ab-action.1 share/man/man1/tolva-service.1; do
  [ -f "$prefix/$file" ] || { echo "not installed: $file"; exit 1; }
done
[ -f "$prefix/share/Tolva/AddressBook/Plug-Ins/TolvaABDialer.bundle/Contents/MacOS/TolvaABDialer" ] \
  || { echo "not installed: the dial plug-in's module"; exit 1; }
for program in lib/tolva/TolvaCrashReporter.app/Contents/MacOS/TolvaCrashReporter bin/tolva-service bin/tolva-ab-action; do
  [ -x "$prefix/$program" ] || { echo "not installed: $program"; exit 1; }
done

# The installed reporter answers --help without a display.
env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= "$prefix/lib/tolva/TolvaCrashReporter.app/Contents/MacOS/TolvaCrashReporter" --help \
  | grep -q '^Usage: TolvaCrashReporter' || { echo "the installed reporter gives no usage"; exit 1; }

# The installed host finds the installed plug-in by itself: no --plugins, nothing in the user's folder.
mkdir -p "$scratch/data"
listing=$(XDG_DATA_HOME=$scratch/data XDG_DATA_DIRS=$scratch/none "$prefix/bin/tolva-ab-action" "$contacts" 2>/dev/null)
echo "$listing" | grep -q 'TolvaABPlugin: "Dial with Tolva" enabled' \
  || { echo "the installed tolva-ab-action found no dial action:"; echo "$listing"; exit 1; }
echo "installed and run from $prefix"
