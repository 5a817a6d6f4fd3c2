#!/usr/bin/env bash
# Every benchmark of the reporter against its floor, in one run, on a release
# build: presenting a log, escaping it into the body, looking for the crash
# dialog (Google Benchmark); the whole automatic report against curl; what the
# wait for a crash log costs against a minimal poll; how soon SIGTERM is acted on.
# Usage: bench/run-reporter-benchmarks.sh [BUILD_DIR]   (default: build-release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-release}

scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVA_BENCHMARKS=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target reporter_benchmarks minimal_poll TolvaCrashReporter tolva-service

echo "== presenting, escaping, looking for the crash dialog =="
"$build/bench/reporter_benchmarks"
echo
echo "== the whole automatic report against curl of the same body =="
bench/report-vs-curl.sh "$build" 16 64
echo
echo "== waiting for a crash log =="
bench/waiting-cpu.sh "$build" 20
echo
echo "== SIGTERM during a 64 MiB automatic report =="
python3 bench/quit-latency.py "$build" 64
