#!/bin/bash
# The nginx recipe of the README, on this machine: the sample configuration
# with a fresh certificate for 127.0.0.1 and free ports passes nginx -t; then a
# report posted through nginx over TLS is stored by the service behind it and
# read back through nginx with the readers' token:
#   check-nginx-recipe.sh SERVICE RECIPE
set -euo pipefail
. "$(dirname "$0")/../../scripts/service-url.sh"
service=$1
recipe=$2
for tool in nginx openssl curl python3; do
  command -v $tool >/dev/null || { echo "$tool is not installed (scripts/install-deps.sh)"; exit 77; }
done
scratch=$(mktemp -d)
service_pid=
nginx_pid=
cleanup() {
  [ -z "$nginx_pid" ] || kill -QUIT "$nginx_pid" 2>/dev/null || true
  [ -z "$service_pid" ] || kill "$service_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
# nginx's workers run as nobody when the test runs as root: they must reach the folder.
chmod 0755 "$scratch"

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
  -keyout "$scratch/key.pem" -out "$scratch/cert.pem" 2>/dev/null
chmod 0600 "$scratch/key.pem"
head -c 32 /dev/urandom | base64 | tr -d '/+=' >"$scratch/reader-token"
chmod 0600 "$scratch/reader-token"
token=$(cat "$scratch/reader-token")

# As the unit runs it: nginx on this machine is a trusted proxy.
"$service" --database "$scratch/reports.sqlite" --port 0 --reader-token-file "$scratch/reader-token" \
  --trusted-proxy 127.0.0.1 \
  >"$scratch/service.out" 2>&1 &
service_pid=$!
service_url=$(wait_for_service_url "$scratch/service.out" "$service_pid") \
  || { cat "$scratch/service.out"; echo "the service did not start"; exit 1; }
service_port=${service_url##*:}
service_port=${service_port%/}

read -r https_port http_port < <(python3 -c '
import socket
sockets = [socket.socket() for _ in range(2)]
for s in sockets:
    s.bind(("127.0.0.1", 0))
print(*[s.getsockname()[1] for s in sockets])')

# The recipe as shipped, with this machine's names, ports and certificate; every change must take.
substitutions=(
  "s|listen 443 ssl http2;|listen 127.0.0.1:$https_port ssl http2;|"
  "s|listen \[::\]:443 ssl http2;||"
  "s|listen 80;|listen 127.0.0.1:$http_port;|"
  "s|listen \[::\]:80;||"
  "s|server_name reports.example.org;|server_name 127.0.0.1;|"
  "s|/etc/ssl/certs/reports.example.org.pem|$scratch/cert.pem|"
  "s|/etc/ssl/private/reports.example.org.key|$scratch/key.pem|"
  "s|proxy_pass http://127.0.0.1:8080;|proxy_pass http://127.0.0.1:$service_port;|"
)
cp "$recipe" "$scratch/site.conf"
for substitution in "${substitutions[@]}"; do
  before=$(cat "$scratch/site.conf")
  sed -i "$substitution" "$scratch/site.conf"
  [ "$before" != "$(cat "$scratch/site.conf")" ] || { echo "the recipe has changed: $substitution takes nothing"; exit 1; }
done

mkdir -p "$scratch/temp"
cat >"$scratch/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $scratch/nginx.pid;
error_log $scratch/error.log;
events { worker_connections 64; }
http {
    access_log $scratch/access.log;
    client_body_temp_path $scratch/temp/body;
    proxy_temp_path $scratch/temp/proxy;
    fastcgi_temp_path $scratch/temp/fastcgi;
    uwsgi_temp_path $scratch/temp/uwsgi;
    scgi_temp_path $scratch/temp/scgi;
    include $scratch/site.conf;
}
CONF
nginx -t -q -p "$scratch" -c "$scratch/nginx.conf" || { echo "nginx -t refused the recipe"; exit 1; }

nginx -p "$scratch" -c "$scratch/nginx.conf" 2>>"$scratch/error.log" &
nginx_pid=$!
front=https://127.0.0.1:$https_port
tls=(--cacert "$scratch/cert.pem" -sS)
for _ in $(seq 600); do
  curl "${tls[@]}" -o /dev/null "$front/" 2>/dev/null && break
  kill -0 "$nginx_pid" 2>/dev/null || break
  sleep 0.1
done

latest=$(curl "${tls[@]}" --fail "$front/ui/3/2.5.0.154/en/getlatestversion") || { cat "$scratch/error.log"; exit 1; }
[ "$latest" = F2.5.0.154 ] || { echo "getlatestversion through nginx answered: $latest"; exit 1; }

printf 'Exception: EXC_BAD_ACCESS (0x0001)\nThread 0 Crashed:\n0   Tolva  0x1000 main + 12\n' >"$scratch/crash.log"
curl "${tls[@]}" --fail -o "$scratch/answer" -H 'X-Tolva-Bug-Report: Tolva' \
  -H 'X-Tolva-Report-Id: 6c1f2a8e-0b7d-4c55-9d0e-3f5a1b2c4d6e' \
  --data-urlencode 'desc=Sent through nginx, über TLS' --data-urlencode "log@$scratch/crash.log" \
  "$front/ui/3/2.5.0.154/en/errorreport" || { echo "the upload through nginx failed"; exit 1; }
[ -s "$scratch/answer" ] || { echo "the upload through nginx got an empty answer"; exit 1; }

# Readers need the token through nginx too.
status=$(curl "${tls[@]}" -o /dev/null -w '%{http_code}' "$front/api/reports/1")
[ "$status" = 401 ] || { echo "the report was readable through nginx without the token ($status)"; exit 1; }
report=$(curl "${tls[@]}" --fail -H "Authorization: Bearer $token" "$front/api/reports/1")
echo "$report" | grep -q 'Sent through nginx, über TLS' && echo "$report" | grep -q 'EXC_BAD_ACCESS' \
  || { echo "the report read back through nginx is not the one sent: $report"; exit 1; }

# Plain HTTP sends browsers to HTTPS.
location=$(curl -sS -o /dev/null -w '%{http_code} %{redirect_url}' "http://127.0.0.1:$http_port/reports")
[ "$location" = "301 https://127.0.0.1/reports" ] || { echo "plain HTTP answered: $location"; exit 1; }
echo "nginx -t passed; a report posted over TLS through nginx was stored and read back"
