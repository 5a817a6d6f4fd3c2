#!/usr/bin/env bash
# How often one automatic report touches (opens or stats) the files it reads
# its settings from: the built reporter, copied with a client "Tolva.app"
# beside it, run with "-TLAutoSubmit YES" in a home of its own that holds a
# crash log and a settings file, against one tolva-service on 127.0.0.1, under
# `strace -f -e trace=%file`. Prints the count for the settings file, the
# reporter's Info.plist and the client's Info.plist.
# Usage: bench/settings-file-touches.sh [BUILD_DIR]   (default: build; exits 77 without strace)
# KEEP_TRACE=FILE keeps the whole trace there.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

command -v strace >/dev/null || { echo "strace is not installed" >&2; exit 77; }
. bench/with-service.sh
keep_results() { [ -z "${KEEP_TRACE:-}" ] || cp "$work/trace" "$KEEP_TRACE" 2>/dev/null || true; }
start_service

# The reporter finds its client beside its own bundle, so it runs from a copy.
mkdir -p "$work/apps/Tolva.app/Contents/MacOS" "$work/home/Library/Logs/CrashReporter"
cp -R "$bundle" "$work/apps/"
reporter_plist=$work/apps/TolvaCrashReporter.app/Contents/Info.plist
client_plist=$work/apps/Tolva.app/Contents/Info.plist
cat >"$client_plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleExecutable</key><string>Tolva</string>
<key>CFBundleIdentifier</key><string>com.tolva.Tolva</string>
<key>CFBundleVersion</key><string>2.5.0.154</string>
</dict></plist>
PLIST
printf '#!/bin/sh\n' >"$work/apps/Tolva.app/Contents/MacOS/Tolva"
chmod +x "$work/apps/Tolva.app/Contents/MacOS/Tolva"
printf 'Exception: boom\nPPC Thread State\nsrr0: 0x0\n' >"$work/home/Library/Logs/CrashReporter/Tolva.exception.log"

# The settings file of the reporter's domain (its CFBundleIdentifier), holding one default.
domain=$(sed -n '/<key>CFBundleIdentifier<\/key>/{n;s|.*<string>\(.*\)</string>.*|\1|p}' "$reporter_plist")
[ -n "$domain" ] || { echo "no CFBundleIdentifier in $reporter_plist" >&2; exit 1; }
settings=$work/home/.config/Tolva/$domain.conf
mkdir -p "$(dirname "$settings")"
printf '[General]\nTLDebug=NO\n' >"$settings"

status=0
env -u XDG_DATA_HOME HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" QT_QPA_PLATFORM=offscreen \
  timeout 120 strace -f -qq -o "$work/trace" -e trace=%file \
  "$work/apps/TolvaCrashReporter.app/Contents/MacOS/TolvaCrashReporter" \
  -TLAutoSubmit YES -TLServiceBaseURL "$base_url" >"$work/reporter.out" 2>"$work/reporter.err" || status=$?
if [ "$status" -ne 0 ] || ! grep -q 'crash log sent to Tolva' "$work/reporter.err"; then
  echo "the automatic report did not go through (exit status $status):" >&2
  tail -n 5 "$work/reporter.err" >&2
  exit 1
fi

# Opens and stats that name the file (by its path; the calls that follow a
# descriptor name none).
touches() {
  grep -E '(^|[ ])(open|openat|openat2|creat|stat|lstat|newfstatat|fstatat64|statx|access|faccessat|faccessat2)\(' "$work/trace" \
    | grep -cF "\"$1\"" || true
}
printf '%-28s %s\n' "settings file" "$(touches "$settings")"
printf '%-28s %s\n' "reporter's Info.plist" "$(touches "$reporter_plist")"
printf '%-28s %s\n' "client's Info.plist" "$(touches "$client_plist")"
