#!/usr/bin/env bash
# Takes the README's screenshots of the reference service's pages into docs/screenshots/
# with headless Chromium at 1280x900: the signatures (grouped, searched, second page), one
# signature's reports, and a report with hostile and very long texts.
#
#   scripts/take-service-screenshots.sh [BUILD_DIR]
#
# The service runs on 127.0.0.1 with a fresh database in a temporary folder.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
build=${1:-build}
service=$repo/$build/service/tolva-service
[ -x "$service" ] || { echo "Build first: scripts/build.sh $build" >&2; exit 1; }
command -v chromium >/dev/null || { echo "chromium is not installed (scripts/install-deps.sh)" >&2; exit 1; }

shots=$repo/docs/screenshots
mkdir -p "$shots"
work=$(mktemp -d)
service_pid=
cleanup() {
  if [ -n "$service_pid" ] && kill -0 "$service_pid" 2>/dev/null; then
    kill -TERM "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

"$service" --database "$work/reports.sqlite" --port 0 >"$work/service.out" 2>"$work/service.err" &
service_pid=$!
base_url=
for _ in $(seq 1 100); do
  base_url=$(sed -n 's|^listening on \(http://127\.0\.0\.1:[0-9]*/\)$|\1|p' "$work/service.out" | head -n 1)
  [ -n "$base_url" ] && break
  sleep 0.1
done
[ -n "$base_url" ] || { cat "$work/service.err" >&2; exit 1; }

# A crash log in the client's format whose crashed thread ends in FRAME.
crash_log() {
  printf 'Exception:  EXC_BAD_ACCESS (0x0001)\nCodes:      KERN_PROTECTION_FAILURE (0x0002) at 0x%08x\n\n' "$RANDOM"
  printf 'Thread 0 Crashed:\n0   libobjc.A.dylib         0x90a594c7 objc_msgSend + 23\n'
  printf '1   com.tolva.Tolva         0x0003b2f4 %s + %d\n' "$1" "$RANDOM"
  printf '2   com.tolva.Tolva         0x0003a118 -[TLCallWindow windowWillClose:] + 88\n'
  printf '3   com.apple.AppKit        0x93724cb8 -[NSWindow close] + 360\n'
}

post() { # VERSION DESCRIPTION LOG
  curl -sf -o /dev/null -H 'X-Tolva-Bug-Report: Tolva' -H "X-Tolva-Report-Id: $(cat /proc/sys/kernel/random/uuid)" \
    --data-urlencode "desc=$2" --data-urlencode "log=$3" "${base_url}ui/3/$1/en/errorreport"
}

versions=(2.5.0.79 2.5.0.154 2.5.1.12)
for i in $(seq 1 57); do
  post "${versions[i % 3]}" "Crash number $i while hanging up" "$(crash_log "-[TLFeature$i run:]")"
done
for i in $(seq 1 6); do
  post "${versions[i % 3]}" "The call window froze after a transfer ($i)" "$(crash_log '-[TLCallController hangUp:]')"
done
long_word=$(printf 'A%.0s' $(seq 1 3000))
many_lines=$(for i in $(seq 1 80); do echo "line $i of a very long description"; done)
hostile=$(printf '<script>alert("x")</script> &amp; "quotes" evil\xe2\x80\xaeexe.live \xe2\x81\xa6isolated\xe2\x81\xa9 zero\xe2\x80\x8bwidth\n%s\n%s' "$long_word" "$many_lines")
post '2.5.0.154<b>' "$hostile" "$(crash_log '-[TLCallController hangUp:]')
<img src=x onerror=alert(1)> $long_word"

report=$(curl -sf "${base_url}api/reports?q=evil" | sed -n 's/^ *"number": \([0-9]*\),$/\1/p' | head -n 1)
signature=$(curl -sf "${base_url}api/reports/$report" | sed -n '/"signature"/,/}/s/^ *"id": "\([0-9a-f]*\)",*$/\1/p' | head -n 1)

shoot() { # NAME PATH
  local profile
  profile=$(mktemp -d)
  local flags=(--headless --disable-gpu --no-first-run --disable-background-networking --disable-component-update
    --disable-sync "--user-data-dir=$profile" --hide-scrollbars --window-size=1280,900 "--screenshot=$shots/$1")
  [ "$(id -u)" -eq 0 ] && flags+=(--no-sandbox)
  chromium "${flags[@]}" "$base_url$2" >/dev/null 2>&1
  rm -rf "$profile"
  echo "$shots/$1"
}

shoot service-signatures.png "reports"
shoot service-signatures-searched.png "reports?q=froze"
shoot service-signatures-page-2.png "reports?page=2"
shoot service-signature.png "signatures/$signature"
shoot service-report.png "reports/$report"
