#!/usr/bin/env bash
# Download throughput of AppDio, and of the bridge's DOWNLOAD_TO_PATH, against
# curl: one 256 MB file from the same
# local HTTPS server (nginx with the local server's certificate on 127.0.0.1), each
# written to disk. Runs alternate; the ratio is the median over seven pairs of
# curl's time over AppDio's, which holds up better than best-of on a busy
# machine. The times compared are those of the transfer, from the request
# (name lookup, connection and TLS handshake included) to the last byte on
# disk: curl's own time_total, and the driver's own measure of the same span.
# The whole program's wall time is printed beside them: the driver's includes
# loading libApp.so with the web engine's libraries (about a tenth of a second,
# more on a loaded machine), which a download inside the running shell never
# pays.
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
# Each prints "TRANSFER_SECONDS WALL_SECONDS".
run_appdio() {
  rm -f "$work/out/a.bin"
  local t0 t1; t0=$(now)
  "$driver" ${mode:-} "$url" "$work/out/a.bin" > "$work/driver.out"
  t1=$(now)
  [ "$(stat -c %s "$work/out/a.bin")" -eq $((256 * 1024 * 1024)) ] || { echo "appdio: wrong size" >&2; exit 1; }
  echo "$(cut -d' ' -f2 "$work/driver.out") $(calc "$t1 - $t0")"
}
run_curl() {
  rm -f "$work/out/c.bin"
  local t0 t1 transfer; t0=$(now)
  transfer=$(curl -s --cacert "$work/cert.pem" -o "$work/out/c.bin" -w '%{time_total}' "$url")
  t1=$(now)
  [ "$(stat -c %s "$work/out/c.bin")" -eq $((256 * 1024 * 1024)) ] || { echo "curl: wrong size" >&2; exit 1; }
  echo "$transfer $(calc "$t1 - $t0")"
}

compare() {
  local name=$1
  run_appdio >/dev/null; run_curl >/dev/null   # warm the page cache and both programs
  local best_a=1e9 best_c=1e9 ratios=() wall_ratios=() a c a_wall c_wall
  for _ in 1 2 3 4 5 6 7; do
    read -r a a_wall <<<"$(run_appdio)"
    read -r c c_wall <<<"$(run_curl)"
    echo "run: $name $a s (program $a_wall s), curl $c s (program $c_wall s)"
    best_a=$(calc "($a < $best_a) ? $a : $best_a")
    best_c=$(calc "($c < $best_c) ? $c : $best_c")
    ratios+=("$(calc "$c / $a")")
    wall_ratios+=("$(calc "$c_wall / $a_wall")")
  done
  local median wall_median
  median=$(printf '%s\n' "${ratios[@]}" | sort -g | sed -n 4p)
  wall_median=$(printf '%s\n' "${wall_ratios[@]}" | sort -g | sed -n 4p)
  echo "$name best $best_a s ($(calc "256 / $best_a") MB/s); last run: $(cat "$work/driver.out")"
  echo "curl_download best $best_c s ($(calc "256 / $best_c") MB/s)"
  echo "whole programs, median of curl's wall time over the driver's: $(awk "BEGIN { printf \"%.2f\", $wall_median }")"
  echo "ratio ${name}_vs_curl $(awk "BEGIN { printf \"%.2f\", $median }") target >= 1.0"
}

echo "machine load (1, 5, 15 min): $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) CPUs"
mode="" compare appdio_download
mode="--bridge" compare download_to_path
