#!/usr/bin/env bash
# Peak memory of the service while it takes 64 MiB uploads, one and eight at
# once: bench/service-upload-memory.sh [BUILD_DIR]. Prints the service's
# resident size before, its peak, and after the uploads, and the wall time.
set -euo pipefail
. "$(dirname "$0")/../scripts/service-url.sh"
build_dir=${1:-build}
service=$(realpath "$build_dir/service/tolva-service")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# A form body just under the 64 MiB limit: a crash log, form-encoded.
python3 - <<'PY'
import urllib.parse
line = "Thread 0 Crashed:\t0   libfoo.dylib  0x00007fff5fc0%04x  frame + 123\n"
parts, size, i = [b"desc=memory+test&log="], 21, 0
while size < 64 * 1024 * 1024 - 200:
    encoded = urllib.parse.quote_plus(line % (i % 65536)).encode()
    parts.append(encoded)
    size += len(encoded)
    i += 1
open("body", "wb").write(b"".join(parts))
PY

kib() { awk -v field="$2:" '$1 == field { print $2 }' "/proc/$1/status"; }

for clients in 1 16; do
  rm -f reports.sqlite*
  "$service" --database reports.sqlite --port 0 >out.txt 2>err.txt &
  pid=$!
  url=$(wait_for_service_url out.txt "$pid") || { cat err.txt >&2; exit 1; }
  before=$(kib "$pid" VmRSS)
  start=$(date +%s.%N)
  uploads=()
  for _ in $(seq "$clients"); do
    curl -s -o /dev/null -w "%{http_code}\n" -H "X-Tolva-Bug-Report: Tolva" \
      -H "Content-Type: application/x-www-form-urlencoded" --data-binary @body \
      "${url}ui/3/2.5.0.154/en/errorreport" >>codes.txt &
    uploads+=($!)
  done
  wait "${uploads[@]}"
  end=$(date +%s.%N)
  printf '%d at once: answers %s; RSS before %d MiB, peak %d MiB, after %d MiB; %.1f s\n' "$clients" \
    "$(sort codes.txt | uniq -c | tr -s ' \n' ' ')" $(( before / 1024 )) $(( $(kib "$pid" VmHWM) / 1024 )) \
    $(( $(kib "$pid" VmRSS) / 1024 )) "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')"
  rm -f codes.txt
  kill "$pid"
  wait "$pid" || true
done
