#!/usr/bin/env bash
# The whole automatic report against curl: the built reporter run with
# "-TLAutoSubmit YES" on a log of each size, against `curl --data-binary` of the
# same body, both as whole processes against one tolva-service on 127.0.0.1.
# Prints the median wall time and peak memory of each and their ratio.
# Usage: bench/report-vs-curl.sh [BUILD_DIR] [SIZES_MIB...]   (default: build 16 64)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
sizes=("$@")
[ ${#sizes[@]} -eq 0 ] && sizes=(16 64)
runs=${TOLVA_BENCH_RUNS:-3}

. bench/with-service.sh
start_service --max-report-bytes $((1024 * 1024 * 1024))

# The reporter with a current client beside it, in a home of its own.
mkdir -p "$work/apps/Tolva.app/Contents" "$work/home/Library/Logs/CrashReporter"
cp -r "$bundle" "$work/apps/"
cat >"$work/apps/Tolva.app/Contents/Info.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleVersion</key><string>2.5.0.154</string></dict></plist>
PLIST
reporter=$work/apps/TolvaCrashReporter.app/Contents/MacOS/TolvaCrashReporter
upload_url="${base_url}ui/3/2.5.0.154/en/errorreport"

# "wall_seconds peak_kib" of one run of the command.
measure() {
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>>"$work/runs.err"
  cat "$work/time"
}
# The median of the runs, "wall peak".
median() {
  sort -n | awk '{ w[NR] = $1; m[NR] = $2 } END { i = int((NR + 1) / 2); print w[i], m[i] }'
}

printf '%-6s %12s %12s %12s %12s %8s\n' "log" "reporter s" "curl s" "reporter MiB" "curl MiB" "ratio"
for size in "${sizes[@]}"; do
  log=$work/home/Library/Logs/CrashReporter/Tolva.exception.log
  python3 bench/make-crash-log.py "$log" "$size"
  # The body the reporter sends: an empty description and the escaped log.
  python3 - "$log" "$work/body" <<'PY'
import re, sys
data = open(sys.argv[1], "rb").read()
escaped = re.sub(rb"[^\x20-\x7e]|[%&=+]", lambda m: b"%%%02x" % m.group()[0], data)
open(sys.argv[2], "wb").write(b"desc=&log=" + escaped)
PY
  : >"$work/reporter.runs"
  : >"$work/curl.runs"
  for _ in $(seq "$runs"); do
    HOME=$work/home XDG_CONFIG_HOME=$work/home/.config QT_QPA_PLATFORM=offscreen \
      measure "$reporter" -TLAutoSubmit YES -TLServiceBaseURL "$base_url" >>"$work/reporter.runs"
    # A run only counts when the service holds the whole log.
    sqlite3 "$work/reports.sqlite" "SELECT writefile('$work/stored', bytes) FROM report_logs ORDER BY number DESC LIMIT 1" >/dev/null
    cmp -s "$work/stored" "$log" || { echo "the reporter's ${size} MiB report did not arrive whole" >&2; exit 1; }
    measure curl -sS -o /dev/null -H 'X-Tolva-Bug-Report: Tolva' \
      -H 'Content-Type: application/x-www-form-urlencoded' --data-binary "@$work/body" "$upload_url" >>"$work/curl.runs"
  done
  read -r reporter_s reporter_kib < <(median <"$work/reporter.runs")
  read -r curl_s curl_kib < <(median <"$work/curl.runs")
  printf '%-6s %12s %12s %12d %12d %8.2f\n' "${size}MiB" "$reporter_s" "$curl_s" $((reporter_kib / 1024)) \
    $((curl_kib / 1024)) "$(awk -v a="$reporter_s" -v b="$curl_s" 'BEGIN { print (b > 0 ? a / b : 0) }')"
done
