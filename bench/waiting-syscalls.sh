#!/usr/bin/env bash
# The system calls a second while waiting for a crash log: the built reporter
# started without any log (so that it polls, logs each look and keeps the
# system's crash dialog away), against the minimal poll with the same two
# timers and a log line at each tick (minimal_poll --log), each traced with
# strace for the same span after start-up. The reporter's looks for the crash
# dialog also look at every process that started meanwhile, so on a busy
# machine (a build running) it pays for work the floor has no part in: where
# it may (as root), the script runs both in a process namespace of their own
# with PROCESSES idle processes, a quiet desktop's worth.
# Usage: bench/waiting-syscalls.sh [BUILD_DIR] [SECONDS] [PROCESSES]
#        (default: build-release 10 200; exits 77 without strace)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-release}
seconds=${2:-10}
processes=${3:-200}
if [ -z "${TOLVA_IN_NAMESPACE:-}" ] && [ "$(id -u)" -eq 0 ] && unshare --pid --fork --mount-proc true 2>/dev/null; then
  exec env TOLVA_IN_NAMESPACE=1 unshare --pid --fork --mount-proc "$0" "$build" "$seconds" "$processes"
fi
command -v strace >/dev/null || { echo "strace is not installed"; exit 77; }
reporter=$build/src/Crash/TolvaCrashReporter.app/Contents/MacOS/TolvaCrashReporter
poll=$build/bench/minimal_poll
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home/Library/Logs/CrashReporter"
if [ -n "${TOLVA_IN_NAMESPACE:-}" ]; then
  for _ in $(seq "$processes"); do sleep 1000 & done
  echo "(in a process namespace of its own with $processes idle processes)"
fi

# Calls a second of one command, traced from 2 s after its start (past its
# start-up, and past the second in which the reporter looks again at the
# processes it found at start) for $seconds.
calls_per_second() {
  "$@" 2>/dev/null &
  local pid=$!
  sleep 2
  timeout -s INT "$seconds" strace -f -c -p "$pid" -o "$work/count" 2>/dev/null || true
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  awk -v s="$seconds" '$NF == "total" { printf "%.0f", $(NF-2) / s }' "$work/count"
}

ours=$(HOME=$work/home XDG_CONFIG_HOME=$work/home/.config QT_QPA_PLATFORM=offscreen \
  calls_per_second "$reporter" -TLServiceBaseURL http://127.0.0.1:1/)
bare=$(calls_per_second "$poll" --log "$work/home/Library/Logs/CrashReporter/Tolva.crash.log")
awk -v o="$ours" -v b="$bare" 'BEGIN {
  printf "system calls a second while waiting: reporter %d, minimal poll %d, ratio %.1f (goal: at most 3x)\n", o, b, o / b
}'
