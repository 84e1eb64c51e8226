#!/usr/bin/env bash
# The local file server side by side with nginx (one worker process) on the
# same files and the same certificate: wrk over HTTPS with keep-alive and 16
# connections. Usage: bench/compare_server.sh BUILD_DIR
#
# Three comparisons, each ending in a "ratio" line:
#   server_small_rps_vs_nginx   requests/s for a 4 KB file
#   server_range_mbps_vs_nginx  MB/s of 1 MB range reads at random offsets of a 256 MB file
#   decrypt_audio_vs_plain      /decrypt-audio against the same ranges served plain, both by this server
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
host=$build/bench/lumbra-serve-bench
duration=${BENCH_DURATION:-5}
rounds=${BENCH_ROUNDS:-3}
threads=${BENCH_SERVER_THREADS:-0}  # 0: the product's own choice

for tool in wrk nginx python3; do
  command -v "$tool" > /dev/null || { echo "$tool is missing: scripts/install-deps.sh --bench" >&2; exit 1; }
done
[ -x "$host" ] || { echo "Build first: $host not found" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/lumbra-compare-server.XXXXXX")
server_pid=""
nginx_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2> /dev/null && wait "$server_pid" 2> /dev/null
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2> /dev/null && wait "$nginx_pid" 2> /dev/null
  rm -rf "$work"
}
trap cleanup EXIT

settings=$build/generated/lumbra/build_settings.h
app_id=$(sed -n 's/.*kAppId = "\(.*\)";/\1/p' "$settings")

export XDG_DATA_HOME=$work/data HOME=$work/home
data=$XDG_DATA_HOME/$app_id
mkdir -p "$data/static-sdk-assets/b" "$data/downloaded-files" "$HOME"
# The server's identity, as this installation made it, for nginx as well.
"$build/bench/bench_download" --identity "$work"
head -c 4096 /dev/urandom > "$data/static-sdk-assets/b/small.bin"
head -c 256M /dev/urandom > "$data/static-sdk-assets/b/big.bin"
ln "$data/static-sdk-assets/b/big.bin" "$data/downloaded-files/big.bin"
cat "$data/static-sdk-assets/b/big.bin" > /dev/null  # into the page cache for both servers

cat > "$work/range.lua" << 'LUA'
-- 1 MB ranges at random 1 MB-aligned offsets of a 256 MB file.
math.randomseed(os.time())
request = function()
  local first = math.random(0, 254) * 1048576
  return wrk.format(nil, nil, {["Range"] = "bytes=" .. first .. "-" .. (first + 1048575)})
end
LUA

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

"$host" "$threads" 00112233445566778899aabbccddeeff f0e1d2c3b4a5968778695a4b3c2d1e0f > "$work/port" &
server_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
server_port=$(head -1 "$work/port")

nginx_port=$(free_port)
mkdir -p "$work/nginx"
cat > "$work/nginx/nginx.conf" << CONF
$( [ "$(id -u)" -eq 0 ] && echo "user root;" )
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  keepalive_requests 1000000;
  keepalive_timeout 75s;
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$nginx_port ssl;
    ssl_certificate $work/cert.pem;
    ssl_certificate_key $work/key.pem;
    location /sdk/ { alias $data/static-sdk-assets/; }
    location /downloaded-files/ { alias $data/downloaded-files/; }
  }
}
CONF
nginx -p "$work/nginx" -e "$work/nginx/error.log" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
sleep 0.5

# Requests per second of one wrk run; the wrk report goes to stderr.
measure() {
  local out
  out=$(wrk -t4 -c16 -d"${duration}s" "$@")
  echo "$out" | grep -E 'Requests/sec|Transfer/sec' >&2
  echo "$out" | awk '/^Requests\/sec:/ { print $2 }'
}
# Best of several alternating runs of two measurements (A then B), so that
# both sides see the same background load: prints "A B".
best_of() {  # args for A ... -- args for B ...
  local a_args=() b_args=() seen=0 best_a=0 best_b=0 a b
  for arg in "$@"; do
    if [ "$arg" = "--" ]; then seen=1; continue; fi
    if [ $seen -eq 0 ]; then a_args+=("$arg"); else b_args+=("$arg"); fi
  done
  for _ in $(seq "$rounds"); do
    a=$(measure "${a_args[@]}")
    b=$(measure "${b_args[@]}")
    best_a=$(awk -v x="$a" -v y="$best_a" 'BEGIN { print (x > y ? x : y) }')
    best_b=$(awk -v x="$b" -v y="$best_b" 'BEGIN { print (x > y ? x : y) }')
  done
  echo "$best_a $best_b"
}
check() {  # url expected-status
  local code
  code=$(curl -sk -o /dev/null -w '%{http_code}' -H 'Range: bytes=0-1048575' "$1")
  [ "$code" = "$2" ] || { echo "Unexpected status $code for $1" >&2; exit 1; }
}

ours=https://127.0.0.1:$server_port
theirs=https://127.0.0.1:$nginx_port
decrypt="$ours/decrypt-audio?sid=bench&p=big.bin"
check "$ours/sdk/b/big.bin" 206
check "$theirs/sdk/b/big.bin" 206
check "$decrypt" 206

echo "== warm-up" >&2
wrk -t4 -c16 -d2s "$ours/sdk/b/small.bin" > /dev/null
wrk -t4 -c16 -d2s "$theirs/sdk/b/small.bin" > /dev/null

echo "== 4 KB file: server, then nginx (best of $rounds)" >&2
read -r small_ours small_nginx < <(best_of "$ours/sdk/b/small.bin" -- "$theirs/sdk/b/small.bin")

echo "== 1 MB ranges of a 256 MB file: server, then nginx (best of $rounds)" >&2
read -r range_ours range_nginx < <(best_of -s "$work/range.lua" "$ours/sdk/b/big.bin" -- \
  -s "$work/range.lua" "$theirs/sdk/b/big.bin")

echo "== the same ranges: /decrypt-audio, then /downloaded-files, both this server (best of $rounds)" >&2
read -r decrypt_rps plain_rps < <(best_of -s "$work/range.lua" "$decrypt" -- \
  -s "$work/range.lua" "$ours/downloaded-files/big.bin")

rss_kb=$(ps -o rss= -p "$server_pid" | tr -d ' ')
echo "server resident memory after the range runs (16 connections): $((rss_kb / 1024)) MB"

mbps() { awk -v r="$1" 'BEGIN { printf "%.1f", r * 1.048576 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
echo "small: server $small_ours req/s, nginx $small_nginx req/s"
echo "range: server $(mbps "$range_ours") MB/s, nginx $(mbps "$range_nginx") MB/s"
echo "decrypt-audio: $(mbps "$decrypt_rps") MB/s, plain $(mbps "$plain_rps") MB/s"
echo "ratio server_small_rps_vs_nginx $(ratio "$small_ours" "$small_nginx") target >= 1.0"
echo "ratio server_range_mbps_vs_nginx $(ratio "$range_ours" "$range_nginx") target >= 0.9"
echo "ratio decrypt_audio_vs_plain $(ratio "$decrypt_rps" "$plain_rps") target >= 0.9"
