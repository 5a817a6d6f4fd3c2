#!/usr/bin/env bash
# Runs scripts/demo.sh on a bare X server (Xvfb) and plays the user with xdotool:
# Report... in the alert, a description typed into the review window, then Send
# (Ctrl+Return). LANGUAGE=de (or another shipped language) runs it in that language.
# Screenshots of each step go to TOLVA_DEMO_SHOTS (default: demo/shots/).
#
#   scripts/demo/try-under-xvfb.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$PWD

if [ "${1:-}" != --inside-xvfb ]; then
  scripts/install-deps.sh
  exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" "$0" --inside-xvfb
fi

# demo.sh starts by emptying demo/, so the shots wait outside it until the end.
shots_dir=${TOLVA_DEMO_SHOTS:-$repo/demo/shots}
shots=$(mktemp -d)
demo_pid=
cleanup() {
  if [ -n "$demo_pid" ] && kill -0 "$demo_pid" 2>/dev/null; then
    kill -TERM "$demo_pid" 2>/dev/null || true
    wait "$demo_pid" 2>/dev/null || true
  fi
  rm -rf "$shots"
}
trap cleanup EXIT

# With stdin not a terminal the demo stops the service as soon as it has printed the report.
scripts/demo.sh </dev/null &
demo_pid=$!

# Waits (at most 300 s: the first run builds) for a visible window of the reporter
# other than $1. The alert and the review window have the same title (the
# reporter's name, in the user's language), so they are told apart by id.
reporter_window() {
  local id
  for _ in $(seq 3000); do
    for id in $(xdotool search --onlyvisible --class '^TolvaCrashReporter$' 2>/dev/null); do
      if [ "$id" != "${1:-}" ] && [ -n "$(xdotool getwindowname "$id" 2>/dev/null)" ]; then
        echo "$id"
        return
      fi
    done
    sleep 0.1
  done
  echo "try-under-xvfb: no reporter window appeared" >&2
  exit 1
}

shoot() {
  sleep 1
  import -window "$1" -strip "$shots/$2"
}

alert=$(reporter_window)
shoot "$alert" 1-alert.png
# Close, Report..., Reopen; Reopen has the focus.
xdotool windowfocus --sync "$alert" key shift+Tab key space

review=$(reporter_window "$alert")
xdotool windowfocus --sync "$review"
sleep 0.5
xdotool type --delay 30 "Typed under Xvfb: hung up & redialled; 100% reproducible + ünïcödé."
shoot "$review" 2-review.png

# Ctrl+Return sends from the description, in any language.
xdotool key --window "$review" ctrl+Return
sleep 1
import -window root -strip "$shots/3-after-send.png"

# A reporter that is still up a minute after Send is stuck: end it, and the demo says so.
for tick in $(seq 600); do
  kill -0 "$demo_pid" 2>/dev/null || break
  if [ "$tick" = 600 ]; then
    echo "try-under-xvfb: the reporter is still up a minute after Send; ending it" >&2
    kill -TERM "$(xdotool getwindowpid "$review")" 2>/dev/null || true
  fi
  sleep 0.1
done
status=0
wait "$demo_pid" || status=$?
demo_pid=
mkdir -p "$shots_dir"
cp "$shots"/*.png "$shots_dir"/
echo "try-under-xvfb: the demo ended with status $status; screenshots in ${shots_dir#"$repo"/}/"
exit "$status"
