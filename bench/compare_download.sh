#!/usr/bin/env bash
# Download throughput of AppDio, and of the bridge's DOWNLOAD_TO_PATH, against
# curl: one 256 MB file from the same
# local HTTPS server (nginx with the local server's certificate on 127.0.0.1), each
# written to disk. Runs alternate; the ratio is the median over seven pairs of
# curl's time over AppDio's (wall time of the whole program on both sides),
# which holds up better than best-of on a busy machine.
#   bash bench/compare_download.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
driver=$build/bench/bench_download
[ -x "$driver" ] || { echo "missing $driver (build first)" >&2; exit 1; }
command -v nginx >/dev/null || { echo "nginx not installed (scripts/install-deps.sh --bench)" >&2; exit 1; }
command -v curl >/dev/null || { echo "curl not installed" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/compare-download.XXXXXX")
nginx_pid=""
cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/www" "$work/logs" "$work/out" "$work/home"
# The driver's services keep their identity and files here, not in the real home.
export XDG_DATA_HOME=$work/data HOME=$work/home
"$driver" --identity "$work"
head -c $((256 * 1024 * 1024)) /dev/urandom > "$work/www/big.bin"
port=$("$driver" --free-port)

cat > "$work/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
error_log $work/logs/error.log;
pid $work/nginx.pid;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $work/tmp;
  proxy_temp_path $work/tmp;
  fastcgi_temp_path $work/tmp;
  uwsgi_temp_path $work/tmp;
  scgi_temp_path $work/tmp;
  server {
    listen 127.0.0.1:$port ssl;
    ssl_certificate $work/cert.pem;
    ssl_certificate_key $work/key.pem;
    root $work/www;
  }
}
CONF
nginx -p "$work" -c "$work/nginx.conf" &
nginx_pid=$!
url="https://127.0.0.1:$port/big.bin"
for _ in $(seq 50); do
  curl -s -o /dev/null --cacert "$work/cert.pem" "https://127.0.0.1:$port/" 2>/dev/null && break || true
  sleep 0.1
done

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.4f\", $1 }"; }
run_appdio() {
  rm -f "$work/out/a.bin"
  local t0 t1; t0=$(now)
  "$driver" ${mode:-} "$url" "$work/out/a.bin" > "$work/driver.out"
  t1=$(now)
  [ "$(stat -c %s "$work/out/a.bin")" -eq $((256 * 1024 * 1024)) ] || { echo "appdio: wrong size" >&2; exit 1; }
  calc "$t1 - $t0"
}
run_curl() {
  rm -f "$work/out/c.bin"
  local t0 t1; t0=$(now)
  curl -s --cacert "$work/cert.pem" -o "$work/out/c.bin" "$url"
  t1=$(now)
  [ "$(stat -c %s "$work/out/c.bin")" -eq $((256 * 1024 * 1024)) ] || { echo "curl: wrong size" >&2; exit 1; }
  calc "$t1 - $t0"
}

compare() {
  local name=$1
  run_appdio >/dev/null; run_curl >/dev/null   # warm the page cache and both programs
  local best_a=1e9 best_c=1e9 ratios=() a c
  for _ in 1 2 3 4 5 6 7; do
    a=$(run_appdio); c=$(run_curl)
    echo "run: $name $a s, curl $c s"
    best_a=$(calc "($a < $best_a) ? $a : $best_a")
    best_c=$(calc "($c < $best_c) ? $c : $best_c")
    ratios+=("$(calc "$c / $a")")
  done
  local median; median=$(printf '%s\n' "${ratios[@]}" | sort -g | sed -n 4p)
  echo "$name best $best_a s ($(calc "256 / $best_a") MB/s); last run: $(cat "$work/driver.out")"
  echo "curl_download best $best_c s ($(calc "256 / $best_c") MB/s)"
  echo "ratio ${name}_vs_curl $(awk "BEGIN { printf \"%.2f\", $median }") target >= 0.9"
}

mode="" compare appdio_download
mode="--bridge" compare download_to_path
