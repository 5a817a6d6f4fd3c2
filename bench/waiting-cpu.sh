#!/usr/bin/env bash
# What waiting for a crash log costs: the built reporter started without any log
# (so that it polls and keeps the system's crash dialog away) against a bare Qt
# program that looks for a file every 0.2 s, both for the same time; prints the
# processor time each used and its share of one core.
# Usage: bench/waiting-cpu.sh [BUILD_DIR] [SECONDS]   (default: build 20)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
seconds=${2:-20}
reporter=$build/src/Crash/TolvaCrashReporter.app/Contents/MacOS/TolvaCrashReporter
poll=$build/bench/minimal_poll
for needed in "$reporter" "$poll"; do
  [ -x "$needed" ] || { echo "missing $needed: build first (scripts/build.sh $build)" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/home/Library/Logs/CrashReporter"

# Processor time (user + system) of a running process, in clock ticks.
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

HOME=$work/home XDG_CONFIG_HOME=$work/home/.config QT_QPA_PLATFORM=offscreen \
  "$reporter" -TLServiceBaseURL http://127.0.0.1:1/ 2>/dev/null &
reporter_pid=$!
pids+=("$reporter_pid")
"$poll" "$work/home/Library/Logs/CrashReporter/Tolva.crash.log" &
poll_pid=$!
pids+=("$poll_pid")
# Past start-up, then the same span for both.
sleep 1
reporter_start=$(ticks "$reporter_pid")
poll_start=$(ticks "$poll_pid")
sleep "$seconds"
reporter_used=$(( $(ticks "$reporter_pid") - reporter_start ))
poll_used=$(( $(ticks "$poll_pid") - poll_start ))
hz=$(getconf CLK_TCK)
awk -v r="$reporter_used" -v p="$poll_used" -v hz="$hz" -v s="$seconds" 'BEGIN {
  printf "waiting %d s: reporter %.2f s of processor time (%.2f %% of a core), minimal poll %.2f s (%.2f %%)\n",
         s, r / hz, 100 * r / hz / s, p / hz, 100 * p / hz / s
}'
