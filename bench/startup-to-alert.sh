#!/usr/bin/env bash
# Start to the crash alert painted: the built reporter, with a client's
# exception log waiting, against a bare program that shows a QMessageBox with
# the same texts, both under a fresh Xvfb, runs interleaved. Prints each one's
# median time to its first paint and peak memory by then, and the ratios.
# Usage: bench/startup-to-alert.sh [BUILD_DIR] [RUNS]   (default: build-release 15)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-release}
runs=${2:-15}
reporter=$build/src/Crash/TolvaCrashReporter.app/Contents/MacOS/TolvaCrashReporter
for needed in "$reporter" "$build/bench/bare_alert" "$build/bench/first_paint"; do
  [ -x "$needed" ] || { echo "missing $needed: build the benchmarks first (bench/run-reporter-benchmarks.sh)" >&2; exit 1; }
done

work=$(mktemp -d)
xvfb_pid=
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(cat "$work/display")
export QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$work/runtime
mkdir -m 0700 "$work/runtime"
mkdir -p "$work/home/Library/Logs/CrashReporter"
printf 'Exception: boom\nThread 0 Crashed\n' >"$work/home/Library/Logs/CrashReporter/Tolva.exception.log"

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
: >"$work/reporter"
: >"$work/bare"
for _ in $(seq "$runs"); do
  HOME=$work/home XDG_CONFIG_HOME=$work/home/.config "$build/bench/first_paint" "$reporter" \
    -TLServiceBaseURL http://127.0.0.1:1/ -AppleLanguages en 2>/dev/null >>"$work/reporter"
  "$build/bench/first_paint" "$build/bench/bare_alert" 2>/dev/null >>"$work/bare"
done
ours=$(cut -d' ' -f1 "$work/reporter" | median)
bare=$(cut -d' ' -f1 "$work/bare" | median)
ours_kib=$(cut -d' ' -f2 "$work/reporter" | median)
bare_kib=$(cut -d' ' -f2 "$work/bare" | median)
awk -v o="$ours" -v b="$bare" -v om="$ours_kib" -v bm="$bare_kib" -v n="$runs" 'BEGIN {
  printf "start to the alert painted (median of %d): reporter %.1f ms, bare QMessageBox %.1f ms, ratio %.2f (goal: at most 1.1x)\n", n, o * 1000, b * 1000, o / b
  printf "peak memory by then: reporter %.1f MiB, bare %.1f MiB, ratio %.2f\n", om / 1024, bm / 1024, om / bm
}'
