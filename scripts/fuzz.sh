#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each of them
# for a fixed time on its seed corpus; fails on the first finding.
#   scripts/fuzz.sh [BUILD_DIR] [SECONDS_PER_TARGET] [TARGET...]
# Defaults: build-fuzz, 600 seconds, every target. FUZZ_JOBS runs that many
# targets at once (default 1). Each run's new inputs go to BUILD_DIR/fuzz/work/<target>/,
# a finding to BUILD_DIR/fuzz/findings/<target>/ and its log to BUILD_DIR/fuzz/logs/.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build-fuzz}
seconds=${2:-600}
shift $(( $# < 2 ? $# : 2 ))

CC=clang CXX=clang++ cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOLVA_FUZZ=ON -DBUILD_TESTING=OFF -DTOLVA_BENCHMARKS=OFF >/dev/null

targets=("$@")
[ ${#targets[@]} -gt 0 ] || mapfile -t targets < "$build_dir/fuzz/targets.txt"
# Only the targets and what they link, not the applications.
cmake --build "$build_dir" --target "${targets[@]}"
# The fuzz targets are headless: none may load Qt Gui or Widgets.
scripts/check-headless.sh "${targets[@]/#/$build_dir/fuzz/}" >/dev/null
jobs=${FUZZ_JOBS:-1}
out="$build_dir/fuzz"
mkdir -p "$out/logs"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run_one() {
  local target=$1
  local work="$out/work/$target" findings="$out/findings/$target"
  rm -rf "$work" && mkdir -p "$work" "$findings"
  # -rss_limit_mb and -timeout turn memory blow-ups and hangs into findings.
  if "$out/$target" "$work" "fuzz/corpus/${target#fuzz_}" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$findings/" >"$out/logs/$target.log" 2>&1; then
    echo "$target: $(grep -m1 '^stat::number_of_executed_units' "$out/logs/$target.log" | awk '{print $2}') executions, no finding"
  else
    echo "$target: FINDING, see $out/logs/$target.log and $findings/" >&2
    tail -n 40 "$out/logs/$target.log" >&2
    return 1
  fi
}

failed=0
running=0
for target in "${targets[@]}"; do
  run_one "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
exit "$failed"
