#!/usr/bin/env bash
# Takes the README's screenshots of the crash reporter into docs/screenshots/:
# the critical alert, and the review window with a description typed in. They are
# taken on a bare X server (Xvfb, no window manager), so windows have no frames.
#
#   scripts/take-screenshots.sh
#
# Nothing is sent: the reporter points at a closed port on 127.0.0.1 and Send is never pressed.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

if [ "${1:-}" != --inside-xvfb ]; then
  scripts/install-deps.sh
  scripts/build.sh build
  exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" "$0" --inside-xvfb
fi

shots=$repo/docs/screenshots
mkdir -p "$shots"
work=$(mktemp -d)
reporter_pid=
cleanup() {
  if [ -n "$reporter_pid" ] && kill -0 "$reporter_pid" 2>/dev/null; then
    kill -TERM "$reporter_pid" 2>/dev/null || true
    wait "$reporter_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

scripts/demo/prepare.sh "$work" "$repo/build"

# Waits (at most 20 s) for a visible window with exactly this title; prints its id.
window_titled() {
  local id
  id=$(timeout 20 xdotool search --sync --onlyvisible --name "^$1\$" | head -n 1) || true
  if [ -z "$id" ]; then
    echo "No window \"$1\" appeared; the reporter said:" >&2
    cat "$work/reporter.log" >&2
    exit 1
  fi
  echo "$id"
}

# A window is mapped before Qt has painted it; give it a moment.
shoot() {
  sleep 1
  import -window "$1" -strip "$shots/$2"
  echo "Wrote docs/screenshots/$2"
}

env HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
  "$work/TolvaCrashReporter.app/Contents/MacOS/TolvaCrashReporter" \
  -TLServiceBaseURL http://127.0.0.1:9/ "$work/Tolva.app" 2>"$work/reporter.log" &
reporter_pid=$!

alert=$(window_titled 'The application Tolva quit unexpectedly\.')
shoot "$alert" crash-alert.png

# The buttons read Close, Report..., Reopen; Reopen has the focus, so Report... is one back.
xdotool windowfocus --sync "$alert" key shift+Tab key space

review=$(window_titled 'Tolva Crash Reporter')
xdotool windowfocus --sync "$review"
sleep 0.5
xdotool type --delay 30 "I hung up a call and pressed Redial at once; Tolva quit."
shoot "$review" review-window.png
