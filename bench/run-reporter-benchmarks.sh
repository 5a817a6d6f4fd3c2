#!/usr/bin/env bash
# Every benchmark of the reporter against its floor, in one run, on a release
# build: start to the crash alert painted against a bare QMessageBox program;
# presenting a log (a 100 MiB one against showing the same excerpt), escaping
# it into the body, looking for the crash dialog (Google Benchmark); the whole
# automatic report against curl, to the service and to a receiver that only
# reads; quitting during an upload against writing and syncing as many bytes;
# what the wait for a crash log costs (processor time, system calls) against a
# minimal poll; how soon SIGTERM is acted on.
# Usage: bench/run-reporter-benchmarks.sh [BUILD_DIR]   (default: build-release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-release}

scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVA_BENCHMARKS=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target reporter_benchmarks minimal_poll bare_alert first_paint write_sync_floor \
  TolvaCrashReporter tolva-service

echo "== start to the crash alert painted =="
bench/startup-to-alert.sh "$build" 15
echo

echo "== presenting, escaping, looking for the crash dialog =="
"$build/bench/reporter_benchmarks"
echo
echo "== the whole automatic report against curl of the same body =="
bench/report-vs-curl.sh "$build" 16 64
echo
echo "== the automatic report's own cost against curl, to a receiver that only reads the body =="
python3 bench/report-cost-vs-curl.py "$build" 5 16 64
echo
echo "== waiting for a crash log =="
bench/waiting-cpu.sh "$build" 20
bench/waiting-syscalls.sh "$build" 10
echo
echo "== quitting during the upload of a 64 MiB report =="
python3 bench/quit-during-upload.py "$build" 64 5
echo
echo "== SIGTERM during a 64 MiB automatic report =="
python3 bench/quit-latency.py "$build" 64
