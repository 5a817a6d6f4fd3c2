# Sourced by the benchmark scripts that run the built reporter against one
# tolva-service on 127.0.0.1. Needs $build; sets $service, $bundle and $work (a
# scratch folder), and start_service [SERVICE_ARGS...] sets $base_url. When the
# script ends the service is stopped, keep_results runs (a script may define its
# own) and $work is removed.
. scripts/service-url.sh
service=$build/service/tolva-service
bundle=$build/src/Crash/TolvaCrashReporter.app
for needed in "$service" "$bundle/Contents/MacOS/TolvaCrashReporter"; do
  [ -x "$needed" ] || { echo "missing $needed: build first (scripts/build.sh $build)" >&2; exit 1; }
done

work=$(mktemp -d)
service_pid=
keep_results() { :; }
cleanup() {
  if [ -n "$service_pid" ]; then
    kill -TERM "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  keep_results
  rm -rf "$work"
}
trap cleanup EXIT

start_service() {
  "$service" --database "$work/reports.sqlite" --port 0 "$@" >"$work/service.out" 2>"$work/service.err" &
  service_pid=$!
  base_url=$(wait_for_service_url "$work/service.out" "$service_pid") || { echo "the service did not start" >&2; cat "$work/service.err" >&2; exit 1; }
}
