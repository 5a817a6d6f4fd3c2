#!/usr/bin/env bash
# Lays out a demo folder from a built tree:
#   scripts/demo/prepare.sh DEMO_DIR [BUILD_DIR] [CLIENT_VERSION]
#
#   DEMO_DIR/TolvaCrashReporter.app   a copy of the built reporter
#   DEMO_DIR/Tolva.app                a stand-in client beside it (CFBundleVersion CLIENT_VERSION)
#   DEMO_DIR/home/                    the home folder to run the reporter with, holding
#       Library/Logs/CrashReporter/Tolva.exception.log   the sample crash log
#       Applications/Tolva.app        a link to the client, so that launching "Tolva" by name finds it
#
# The reporter finds the client beside its own bundle, so it has to run from the copy.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
demo_dir=${1:?usage: prepare.sh DEMO_DIR [BUILD_DIR] [CLIENT_VERSION]}
build_dir=${2:-$repo/build}
client_version=${3:-2.5.0.154}

reporter_bundle=$build_dir/src/Crash/TolvaCrashReporter.app
[ -x "$reporter_bundle/Contents/MacOS/TolvaCrashReporter" ] \
  || { echo "No built reporter at $reporter_bundle; run scripts/build.sh first." >&2; exit 1; }

mkdir -p "$demo_dir"
demo_dir=$(cd "$demo_dir" && pwd)
rm -rf "$demo_dir/TolvaCrashReporter.app" "$demo_dir/Tolva.app" "$demo_dir/home" "$demo_dir/tolva-started.txt"

cp -R "$reporter_bundle" "$demo_dir/TolvaCrashReporter.app"

client=$demo_dir/Tolva.app/Contents
mkdir -p "$client/MacOS" "$client/Resources/English.lproj"
sed "s/@CLIENT_VERSION@/$client_version/" "$here/Info.plist.in" > "$client/Info.plist"
install -m 755 "$here/Tolva" "$client/MacOS/Tolva"
printf '"CFBundleName" = "Tolva";\n' > "$client/Resources/English.lproj/InfoPlist.strings"

home=$demo_dir/home
mkdir -p "$home/Library/Logs/CrashReporter" "$home/Applications" "$home/.config"
cp "$here/Tolva.exception.log" "$home/Library/Logs/CrashReporter/Tolva.exception.log"
ln -s "$demo_dir/Tolva.app" "$home/Applications/Tolva.app"
