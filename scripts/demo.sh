#!/usr/bin/env bash
# The main job: installs what is missing, builds, and shows one crash being reported.
#
# It starts the reference service on 127.0.0.1 with a fresh database in demo/, lays out
# a demo home with a sample crash log and a stand-in Tolva client beside a copy of the
# reporter, and starts the reporter against the service. With a display you click
# Report..., type a description and press Send; without one the same flow runs
# unattended (-TLAutoSubmit YES) on Qt's offscreen platform. Either way the stored
# report is printed at the end.
#
#   scripts/demo.sh             # the service takes the report at once
#   scripts/demo.sh --offline   # the service cannot take it: the report is kept
#                               # pending and delivered by -TLSendPending YES
#                               # once the service is back
set -euo pipefail

offline=no
case "${1:-}" in
  --offline) offline=yes ;;
  "") ;;
  *) echo "usage: scripts/demo.sh [--offline]" >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."
. scripts/service-url.sh
repo=$PWD

scripts/install-deps.sh
# Only what the demo runs: the reporter (with its bundle) and the service, not the tests.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-RelWithDebInfo}" >/dev/null
cmake --build build --target TolvaCrashReporter tolva-service
echo "Built the reporter and the service into build/."

demo_dir=$repo/demo
service=$repo/build/service/tolva-service
database=$demo_dir/reports.sqlite
# How long the unattended run may take before it counts as stuck.
unattended_limit_seconds=${TOLVA_DEMO_TIME_LIMIT:-60}

service_pid=
reporter_pid=
stop_children() {
  if [ -n "$reporter_pid" ] && kill -0 "$reporter_pid" 2>/dev/null; then
    kill -TERM "$reporter_pid" 2>/dev/null || true
    wait "$reporter_pid" 2>/dev/null || true
  fi
  reporter_pid=
  if [ -n "$service_pid" ] && kill -0 "$service_pid" 2>/dev/null; then
    kill -TERM "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  service_pid=
}
trap stop_children EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Every run starts from an empty demo folder and a fresh database.
rm -rf "$demo_dir"
mkdir -p "$demo_dir"
scripts/demo/prepare.sh "$demo_dir" "$repo/build"

attended=no
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  attended=yes
fi

# Starts the service on port $1 (0: a free one) with any further options, and
# sets base_url from its first line, "listening on http://127.0.0.1:PORT/".
start_service() {
  local port=$1
  shift
  : >"$demo_dir/service.out"
  "$service" --database "$database" --port "$port" "$@" >>"$demo_dir/service.out" 2>>"$demo_dir/service.err" &
  service_pid=$!
  if ! base_url=$(wait_for_service_url "$demo_dir/service.out" "$service_pid"); then
    echo "The service did not start; its messages:" >&2
    cat "$demo_dir/service.err" >&2
    exit 1
  fi
}

stop_service() {
  if [ -n "$service_pid" ] && kill -0 "$service_pid" 2>/dev/null; then
    kill -TERM "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  service_pid=
}

if [ "$offline" = yes ] && [ "$attended" = no ]; then
  # Nobody is there to press Send Later, and the automatic mode waits two minutes
  # for a version answer that never comes: here the service answers the version
  # but refuses every report (413), which keeps it pending just the same.
  start_service 0 --max-report-bytes 16
else
  start_service 0
fi
echo "Service: ${base_url} (database $database)"
service_port=${base_url##*:}
service_port=${service_port%/}
if [ "$offline" = yes ] && [ "$attended" = yes ]; then
  stop_service
  echo "Offline: the service is stopped now; it comes back once the reporter has ended."
fi

reporter=(
  env -u XDG_DATA_HOME HOME="$demo_dir/home" XDG_CONFIG_HOME="$demo_dir/home/.config"
  "$demo_dir/TolvaCrashReporter.app/Contents/MacOS/TolvaCrashReporter"
  -TLServiceBaseURL "$base_url"
)
# The client hands the reporter its own path; the reporter reopens it from there.
client_path=$demo_dir/Tolva.app

if [ "$attended" = yes ]; then
  cat <<EOF

The reporter is starting with the sample crash log. In its alert click "Report...",
type what you were doing into the review window and press "Send" (or "Send and
Reopen", which also starts the stand-in client). Closing the window quits without sending.
EOF
  if [ "$offline" = yes ]; then
    cat <<EOF
The service is down, so the sheet waits for its answer: press "Send Later" on the sheet
to keep the report for later (Cancel would drop it).
EOF
  fi
  echo
  "${reporter[@]}" "$client_path" 2>"$demo_dir/reporter.log" &
  reporter_pid=$!
  status=0
  wait "$reporter_pid" || status=$?
  reporter_pid=
else
  echo "No display (neither DISPLAY nor WAYLAND_DISPLAY is set): running the same flow unattended with -TLAutoSubmit YES on Qt's offscreen platform."
  QT_QPA_PLATFORM=offscreen "${reporter[@]}" -TLAutoSubmit YES "$client_path" 2>"$demo_dir/reporter.log" &
  reporter_pid=$!
  status=
  for _ in $(seq $((unattended_limit_seconds * 10))); do
    if ! kill -0 "$reporter_pid" 2>/dev/null; then
      status=0
      wait "$reporter_pid" || status=$?
      break
    fi
    sleep 0.1
  done
  if [ -z "$status" ]; then
    echo "The reporter did not finish within ${unattended_limit_seconds} s; stopping it." >&2
    kill -TERM "$reporter_pid" 2>/dev/null || true
    wait "$reporter_pid" 2>/dev/null || true
    status=124
  fi
  reporter_pid=
fi

echo "The reporter ended (exit status $status). What it logged (all of it in demo/reporter.log):"
grep -E 'Tolva [Cc]rash [Rr]eporter' "$demo_dir/reporter.log" | sed 's/^/  /' || true
[ -f "$demo_dir/tolva-started.txt" ] && echo "The stand-in client was started (demo/tolva-started.txt)."

if [ "$offline" = yes ]; then
  echo
  echo "Pending reports (demo/home/.local/share/Tolva/CrashReporter/Pending/):"
  ls -l "$demo_dir/home/.local/share/Tolva/CrashReporter/Pending" 2>/dev/null | sed 's/^/  /' || echo "  (none)"
  stop_service
  start_service "$service_port"
  echo "The service is back at ${base_url}; delivering with -TLSendPending YES:"
  send_status=0
  env -u XDG_DATA_HOME HOME="$demo_dir/home" XDG_CONFIG_HOME="$demo_dir/home/.config" QT_QPA_PLATFORM=offscreen \
    "$demo_dir/TolvaCrashReporter.app/Contents/MacOS/TolvaCrashReporter" \
    -TLSendPending YES -TLServiceBaseURL "$base_url" 2>>"$demo_dir/reporter.log" || send_status=$?
  echo "It ended with exit status $send_status (0: nothing is left pending). What it logged:"
  grep -E 'pending report' "$demo_dir/reporter.log" | sed 's/^/  /' || true
fi

if ! report=$("$service" --database "$database" --print-report latest 2>/dev/null); then
  # Reopen, Close, closing the window, Cancel or Send Later on the sheet: the user chose
  # not to send now, and the reporter ended normally. That is no failure of the demo.
  if [ "$attended" = yes ] && [ "$status" -eq 0 ] && ! grep -q 'crash log sent to Tolva' "$demo_dir/reporter.log"; then
    pending_dir=$demo_dir/home/.local/share/Tolva/CrashReporter/Pending
    if [ -n "$(ls -A "$pending_dir" 2>/dev/null)" ]; then
      echo "Nothing was sent now: the report waits in demo/home/.local/share/Tolva/CrashReporter/Pending/ for a later run (-TLSendPending YES)."
    else
      echo "Nothing was sent: the report goes only when you press Send or Send and Reopen."
    fi
    exit 0
  fi
  echo "No report was stored. The reporter's last lines:" >&2
  tail -n 5 "$demo_dir/reporter.log" >&2
  exit 1
fi
number=$(printf '%s\n' "$report" | sed -n 's/^report: //p' | head -n 1)
port=${base_url#http://127.0.0.1:}
port=${port%/}

echo
echo "The service stored this report:"
echo "----------------------------------------------------------------------"
printf '%s\n' "$report"
echo "----------------------------------------------------------------------"

if [ "$attended" = yes ] && [ -t 0 ]; then
  echo "See it in a browser at ${base_url}reports/${number} (all reports: ${base_url}reports)."
  read -r -p "Press Enter to stop the service. " _ || true
fi
stop_children
cat <<EOF
Service stopped. The database stays at demo/reports.sqlite; to look at it again:
  build/service/tolva-service --database demo/reports.sqlite --print-report latest
or in a browser, with the service started again on the same port:
  build/service/tolva-service --database demo/reports.sqlite --port ${port}
  then open ${base_url}reports/${number}
EOF
