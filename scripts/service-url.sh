# Sourced by the scripts and checks that start tolva-service with --port 0.
# wait_for_service_url OUTPUT PID prints the address the service announces on
# its first line of OUTPUT ("listening on http://127.0.0.1:PORT/") once it is
# there, and fails when process PID ends first or after 60 s without it.
wait_for_service_url() {
  local output=$1 pid=$2 url
  for _ in $(seq 600); do
    url=$(sed -n 's|^listening on \(http://[^ ]*/\)$|\1|p' "$output" 2>/dev/null | head -n 1)
    if [ -n "$url" ]; then
      echo "$url"
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
