#!/usr/bin/env bash
# Takes the README's screenshots of the crash reporter into docs/screenshots/:
# the critical alert, and the review window with a description typed in. They are
# taken on a bare X server (Xvfb, no window manager), so windows have no frames.
#
#   scripts/take-screenshots.sh             # English: crash-alert.png, review-window.png,
#                                           #   review-window-details.png (the Details open)
#   scripts/take-screenshots.sh de          # German: crash-alert-de.png, review-window-de.png
#   scripts/take-screenshots.sh ja          # Japanese (a CJK font, fonts-noto-cjk)
#
# Nothing is sent: the reporter points at a closed port on 127.0.0.1 and Send is never pressed.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

if [ "${1:-}" != --inside-xvfb ]; then
  scripts/install-deps.sh
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-RelWithDebInfo}" >/dev/null
  cmake --build build --target TolvaCrashReporter
  exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" "$0" --inside-xvfb "${1:-en}"
fi
language=$2
suffix=
[ "$language" = en ] || suffix=-$language
declare -A descriptions=(
  [en]="I hung up a call and pressed Redial at once; Tolva quit."
  [de]="Ich habe ein Gespräch beendet und sofort die Wahlwiederholung gedrückt; Tolva wurde beendet."
  [fr]="J’ai raccroché puis appuyé tout de suite sur Rappeler ; Tolva s’est arrêté."
  [ja]="通話を切ってすぐにリダイヤルを押したら、Tolva が終了しました。"
)
description=${descriptions[$language]:-${descriptions[en]}}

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

# Waits (at most 20 s) for a visible window of the reporter other than $1; prints its id.
# The alert and the review window have the same title, so they are told apart by id.
reporter_window() {
  local id
  for _ in $(seq 200); do
    for id in $(xdotool search --onlyvisible --pid "$reporter_pid" 2>/dev/null); do
      if [ "$id" != "${1:-}" ] && [ -n "$(xdotool getwindowname "$id" 2>/dev/null)" ]; then
        echo "$id"
        return
      fi
    done
    sleep 0.1
  done
  echo "No reporter window appeared; the reporter said:" >&2
  cat "$work/reporter.log" >&2
  exit 1
}

# A window is mapped before Qt has painted it; give it a moment.
shoot() {
  sleep 1
  import -window "$1" -strip "$shots/$2"
  echo "Wrote docs/screenshots/$2"
}

env HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
  "$work/TolvaCrashReporter.app/Contents/MacOS/TolvaCrashReporter" \
  -AppleLanguages "$language" -TLServiceBaseURL http://127.0.0.1:9/ "$work/Tolva.app" 2>"$work/reporter.log" &
reporter_pid=$!

alert=$(reporter_window)
shoot "$alert" "crash-alert$suffix.png"

# The buttons read Close, Report..., Reopen; Reopen has the focus, so Report... is one back.
xdotool windowfocus --sync "$alert" key shift+Tab key space

review=$(reporter_window "$alert")
xdotool windowfocus --sync "$review"
sleep 0.5
xdotool type --delay 30 "$description"
shoot "$review" "review-window$suffix.png"

# The Details disclosure, opened with its keyboard letter (English only).
if [ "$language" = en ]; then
  xdotool key alt+t
  shoot "$review" "review-window-details.png"
fi
