#!/usr/bin/env bash
# Takes the README's screenshots of the reference service's pages into docs/screenshots/
# with headless Chromium at 1280x900: the front page of a triager's morning (30 days of
# reports from four versions, one signature fixed and back again), the signatures (grouped,
# searched, second page), one signature's page, and a report with hostile and very long texts.
#
#   scripts/take-service-screenshots.sh [BUILD_DIR]
#
# The service runs on 127.0.0.1 with a fresh database in a temporary folder.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/service-url.sh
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

# The service's clock reads this file, so that the reports can arrive over 30 days.
clock=$work/clock
echo 2026-03-02T09:00:00Z >"$clock"
echo "triager $(head -c 24 /dev/urandom | base64 | tr -d '/+=')" >"$work/writers"
chmod 600 "$work/writers" # the service refuses a token file others may read
writer_token=$(cut -d' ' -f2 "$work/writers")
"$service" --database "$work/reports.sqlite" --port 0 --test-clock-file "$clock" --writer-token-file "$work/writers" \
  >"$work/service.out" 2>"$work/service.err" &
service_pid=$!
base_url=$(wait_for_service_url "$work/service.out" "$service_pid") || { cat "$work/service.err" >&2; exit 1; }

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

at() { date -u -d "2026-03-31T10:00:00Z - $1 hours" +%Y-%m-%dT%H:%M:%SZ >"$clock"; }

# 30 days of a service's life: older versions first, each day a few reports of ten
# signatures, the call window's crash the most frequent; 2.5.0.154 arrives a week ago.
versions=(2.5.0.79 2.5.0.99 2.5.0.130)
for day in $(seq 29 -1 1); do
  [ "$day" -le 7 ] && versions=(2.5.0.99 2.5.0.130 2.5.0.154)
  for i in $(seq 1 $((day % 4 + 2))); do
    at $((day * 24 + i))
    post "${versions[(day + i) % 3]}" "Crash number $day.$i while hanging up" "$(crash_log "-[TLFeature$((i % 6)) run:]")"
  done
  at $((day * 24 + 7))
  post "${versions[day % 3]}" "The call window froze after a transfer ($day)" "$(crash_log '-[TLCallController hangUp:]')"
done
# Fixed in 2.5.0.154 two weeks ago; today 2.5.0.154 sends it again.
at 300
post 2.5.0.79 "Echo on a conference call" "$(crash_log '-[TLConference mixFrames:]')"
signature_of() { curl -sf "${base_url}api/signatures?sort=most" | sed -n 's/^ *"id": "\([0-9a-f]*\)",*$/\1/p' | while read -r id; do
  curl -sf "${base_url}api/signatures/$id" | grep -q "$1" && echo "$id"; done | head -n 1; }
echo '{"status": "fixed", "fixed_in": "2.5.0.154", "note": "The mixer no longer reads past the last frame."}' |
  curl -sf -o /dev/null -H "Authorization: Bearer $writer_token" -H 'Content-Type: application/json' --data-binary @- \
    "${base_url}api/signatures/$(signature_of mixFrames)/status"
# This morning: the regression, two new crashes in 2.5.0.154 and the call window rising.
for hour in 5 4 3 2; do
  at $hour
  post 2.5.0.154 "The call window froze again ($hour)" "$(crash_log '-[TLCallController hangUp:]')"
done
at 3
post 2.5.0.154 "Echo again" "$(crash_log '-[TLConference mixFrames:]')"
at 2
post 2.5.0.154 "Crashed when I opened the dial pad" "$(crash_log '-[TLDialPad showDigits:]')"
at 1
post 2.5.0.154 "Crashed when the contact had no photo" "$(crash_log '-[TLContactCard loadPhoto:]')"
post 2.5.0.154 "Same with another contact" "$(crash_log '-[TLContactCard loadPhoto:]')"
for i in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15; do
  post 2.5.0.130 "More of them ($i)" "$(crash_log "-[TLFeature$((i % 6)) run:]")"
done
long_word=$(printf 'A%.0s' $(seq 1 3000))
many_lines=$(for i in $(seq 1 80); do echo "line $i of a very long description"; done)
hostile=$(printf '<script>alert("x")</script> &amp; "quotes" evil\xe2\x80\xaeexe.live \xe2\x81\xa6isolated\xe2\x81\xa9 zero\xe2\x80\x8bwidth\n%s\n%s' "$long_word" "$many_lines")
post '2.5.0.154<b>' "$hostile" "$(crash_log '-[TLCallController hangUp:]')
<img src=x onerror=alert(1)> $long_word"
at 0

report=$(curl -sf "${base_url}api/reports?q=evil" | sed -n 's/^ *"number": \([0-9]*\),$/\1/p' | head -n 1)
signature=$(curl -sf "${base_url}api/reports/$report" | sed -n '/"signature"/,/}/s/^ *"id": "\([0-9a-f]*\)",*$/\1/p' | head -n 1)

shoot() { # NAME PATH
  local profile
  profile=$(mktemp -d)
  local flags=(--headless --disable-gpu --no-first-run --disable-background-networking --disable-component-update
    --disable-sync "--user-data-dir=$profile" --hide-scrollbars "--window-size=1280,${3:-900}" "--screenshot=$shots/$1")
  [ "$(id -u)" -eq 0 ] && flags+=(--no-sandbox)
  chromium "${flags[@]}" "$base_url$2" >/dev/null 2>&1
  rm -rf "$profile"
  echo "$shots/$1"
}

shoot service-front.png "" 1700
shoot service-signatures.png "reports"
shoot service-signatures-searched.png "reports?q=froze"
shoot service-signatures-page-2.png "reports?page=2"
shoot service-signature.png "signatures/$signature"
shoot service-signature-regressed.png "signatures/$(signature_of mixFrames)"
shoot service-report.png "reports/$report"
