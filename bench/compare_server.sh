#!/usr/bin/env bash
# The local file server (the real one, bench/drivers/serve_bench.cc) side by
# side with nginx on the same files and the same certificate, in one run.
# Usage: bench/compare_server.sh BUILD_DIR
#
#   server_small_rps_vs_nginx      4 KB file, wrk over TLS, 16 keep-alive
#                                  connections, against nginx with as many
#                                  workers as the server has threads (the
#                                  one-worker figure printed beside it)
#   tls_handshake_vs_nginx         median curl time_appconnect of 50 fresh
#                                  connections each
#   server_range_mbps_vs_nginx     MB/s of 1 MB range reads at random offsets
#                                  of a 256 MB file
#   decrypt_audio_vs_plain         /decrypt-audio against the same ranges
#                                  served plain, both by this server
#   health_p99_loaded_vs_idle      p99 of /health on a fresh connection while
#                                  2,000 keep-alive connections (a request a
#                                  second each), 500 silent and 500 trickling
#                                  sockets are open, against the same without;
#                                  and the p99 lateness of a 16 ms timer on the
#                                  server process's main (UI) loop meanwhile
#   server_256mb_body_rss_growth_mb  resident memory gained while a 256 MB
#                                  body streams (bounded: one chunk)
#   and, printed: resident memory per open TLS connection (and how much is
#   given back once they close), ours and nginx's; the peer check's cost.
#
# BENCH_SERVER_THREADS picks the thread count (0: the server's default);
# BENCH_THREAD_SWEEP="1 2 4" also prints the 4 KB figures for those counts.
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
drivers=$build/bench
duration=${BENCH_DURATION:-5}
rounds=${BENCH_ROUNDS:-3}
threads=${BENCH_SERVER_THREADS:-0}
sweep=${BENCH_THREAD_SWEEP:-}
key=00112233445566778899aabbccddeeff
iv=f0e1d2c3b4a5968778695a4b3c2d1e0f

for tool in wrk nginx curl python3; do
  command -v "$tool" > /dev/null || { echo "$tool is missing: scripts/install-deps.sh --bench" >&2; exit 1; }
done
for d in lumbra-serve-bench lumbra-https-load-probe lumbra-peer-check-cost; do
  [ -x "$drivers/$d" ] || { echo "Build first: $drivers/$d not found" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/lumbra-compare-server.XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2> /dev/null && wait "$p" 2> /dev/null; done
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

# Starts the server with N threads (0: its default); sets server_pid,
# server_port and server_threads.
start_server() {
  "$drivers/lumbra-serve-bench" "$1" "$key" "$iv" > "$work/server.out" 2> "$work/server.err" &
  server_pid=$!
  pids+=("$server_pid")
  for _ in $(seq 200); do [ "$(wc -l < "$work/server.out")" -ge 2 ] && break; sleep 0.05; done
  server_port=$(sed -n 1p "$work/server.out")
  server_threads=$(sed -n 2p "$work/server.out")
}
stop_server() { kill "$server_pid" && wait "$server_pid" 2> /dev/null || true; }

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# Starts nginx with N workers; sets nginx_pid, nginx_port, nginx_workers.
start_nginx() {
  nginx_port=$(free_port)
  local dir=$work/nginx-$1
  mkdir -p "$dir"
  cat > "$dir/nginx.conf" << CONF
$( [ "$(id -u)" -eq 0 ] && echo "user root;" )
worker_processes $1;
worker_rlimit_nofile 20000;
daemon off;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 8192; }
http {
  access_log off;
  keepalive_requests 1000000;
  keepalive_timeout 75s;
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$nginx_port ssl;
    ssl_certificate $work/cert.pem;
    ssl_certificate_key $work/key.pem;
    location /sdk/ { alias $data/static-sdk-assets/; }
    location /downloaded-files/ { alias $data/downloaded-files/; }
    location = /health { return 200 "OK"; }
  }
}
CONF
  nginx -p "$dir" -e "$dir/error.log" -c "$dir/nginx.conf" &
  nginx_pid=$!
  pids+=("$nginx_pid")
  for _ in $(seq 100); do curl -sk -o /dev/null "https://127.0.0.1:$nginx_port/health" && break; sleep 0.05; done
  nginx_workers=$(pgrep -P "$nginx_pid" | tr '\n' ' ')
}
stop_nginx() { kill "$nginx_pid" && wait "$nginx_pid" 2> /dev/null || true; }

rps() {  # wrk arguments: requests per second of one run
  wrk -t4 -c16 -d"${duration}s" "$@" | awk '/^Requests\/sec:/ { print $2 }'
}
max() { awk -v x="$1" -v y="$2" 'BEGIN { print (x > y ? x : y) }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
mbps() { awk -v r="$1" 'BEGIN { printf "%.1f", r * 1.048576 }'; }
rss() { awk '/VmRSS/ { print $2 }' "/proc/$1/status"; }
check() {  # url expected-status
  local code
  code=$(curl -sk -o /dev/null -w '%{http_code}' -H 'Range: bytes=0-1048575' "$1")
  [ "$code" = "$2" ] || { echo "Unexpected status $code for $1" >&2; exit 1; }
}

# Best of alternating runs, so that both sides see the same background load.
small_rps() {  # THREADS: prints "threads ours nginx-same nginx-one"
  start_server "$1"
  local n=$server_threads ours=0 same=0 one=0
  start_nginx "$n"; local same_port=$nginx_port same_pid=$nginx_pid
  start_nginx 1; local one_port=$nginx_port one_pid=$nginx_pid
  wrk -t4 -c16 -d1s "https://127.0.0.1:$server_port/sdk/b/small.bin" > /dev/null
  wrk -t4 -c16 -d1s "https://127.0.0.1:$same_port/sdk/b/small.bin" > /dev/null
  for _ in $(seq "$rounds"); do
    ours=$(max "$(rps "https://127.0.0.1:$server_port/sdk/b/small.bin")" "$ours")
    same=$(max "$(rps "https://127.0.0.1:$same_port/sdk/b/small.bin")" "$same")
    one=$(max "$(rps "https://127.0.0.1:$one_port/sdk/b/small.bin")" "$one")
  done
  kill "$same_pid" "$one_pid"; wait "$same_pid" "$one_pid" 2> /dev/null || true
  stop_server
  echo "$n $ours $same $one"
}

for n in $sweep; do
  read -r t ours same one < <(small_rps "$n")
  echo "4 KB, $t threads: server $ours req/s, nginx ($t workers) $same req/s, nginx (1 worker) $one req/s ($(ratio "$ours" "$same")x, $(ratio "$ours" "$one")x)"
done

read -r t small_ours small_nginx small_one < <(small_rps "$threads")
echo "4 KB: server ($t threads) $small_ours req/s, nginx ($t workers) $small_nginx req/s, nginx (1 worker) $small_one req/s ($(ratio "$small_ours" "$small_one")x one worker)"

start_server "$threads"
start_nginx "$server_threads"
ours=https://127.0.0.1:$server_port
theirs=https://127.0.0.1:$nginx_port
decrypt="$ours/decrypt-audio?sid=bench&p=big.bin"
check "$ours/sdk/b/big.bin" 206
check "$theirs/sdk/b/big.bin" 206
check "$decrypt" 206

# Handshakes: fresh curl processes, alternating.
for _ in $(seq 50); do
  curl -sk -o /dev/null -w '%{time_appconnect}\n' "$ours/health" >> "$work/hs_ours"
  curl -sk -o /dev/null -w '%{time_appconnect}\n' "$theirs/health" >> "$work/hs_nginx"
done
median() { sort -n "$1" | awk '{ v[NR] = $1 } END { printf "%.2f", 1000 * v[int((NR + 1) / 2)] }'; }
hs_ours=$(median "$work/hs_ours")
hs_nginx=$(median "$work/hs_nginx")
echo "TLS handshake (curl time_appconnect, median of 50): server $hs_ours ms, nginx $hs_nginx ms"

# Ranges, and the same ranges decrypted.
range_ours=0 range_nginx=0 decrypt_rps=0 plain_rps=0
for _ in $(seq "$rounds"); do
  range_ours=$(max "$(rps -s "$work/range.lua" "$ours/sdk/b/big.bin")" "$range_ours")
  range_nginx=$(max "$(rps -s "$work/range.lua" "$theirs/sdk/b/big.bin")" "$range_nginx")
  decrypt_rps=$(max "$(rps -s "$work/range.lua" "$decrypt")" "$decrypt_rps")
  plain_rps=$(max "$(rps -s "$work/range.lua" "$ours/downloaded-files/big.bin")" "$plain_rps")
done
echo "1 MB ranges: server $(mbps "$range_ours") MB/s, nginx $(mbps "$range_nginx") MB/s; decrypt-audio $(mbps "$decrypt_rps") MB/s, plain $(mbps "$plain_rps") MB/s"
echo "server resident memory after the range runs (16 connections): $(($(rss "$server_pid") / 1024)) MB"

# Memory per open TLS connection.
mem() {  # PORT PIDS...: prints "KB-per-quiet-connection KB-per-just-used-connection given-back-percent"
  local port=$1; shift
  "$drivers/lumbra-https-load-probe" memory "$port" 2000 "$@" > "$work/mem"
  awk '/rss_before_kb/ { b = $2 } /rss_active_kb/ { u = $2 } /rss_open_kb/ { o = $2 } /rss_after_kb/ { a = $2 }
       END { m = (u > o ? u : o); printf "%.1f %.1f %.0f\n", (o - b) / 2000, (u - b) / 2000, (m > b ? 100 * (m - a) / (m - b) : 0) }' "$work/mem"
}
read -r kb_ours kb_busy_ours back_ours < <(mem "$server_port" "$server_pid")
# shellcheck disable=SC2086
read -r kb_nginx kb_busy_nginx back_nginx < <(mem "$nginx_port" $nginx_workers)
echo "resident memory per open TLS connection (2,000 open, idle 2 s): server $kb_ours KB ($kb_busy_ours KB just after a request; $back_ours% given back once closed), nginx $kb_nginx KB ($kb_busy_nginx KB; $back_nginx% given back)"
stop_nginx
stop_server

# A 256 MB body on a fresh server: resident memory sampled while it streams.
start_server "$threads"
before=$(rss "$server_pid")
curl -sk -o /dev/null "https://127.0.0.1:$server_port/sdk/b/big.bin" &
curl_pid=$!
peak=$before
while kill -0 "$curl_pid" 2> /dev/null; do
  now=$(rss "$server_pid"); [ "$now" -gt "$peak" ] && peak=$now
  sleep 0.02
done
wait "$curl_pid"
growth_mb=$(awk -v a="$peak" -v b="$before" 'BEGIN { printf "%.1f", (a - b) / 1024 }')
echo "256 MB body: server resident memory $((before / 1024)) MB before, $((peak / 1024)) MB at most while streaming"
stop_server

# Fresh-connection latency, idle and under load; the server's main loop
# meanwhile.
start_server "$threads"
"$drivers/lumbra-https-load-probe" latency "$server_port" 2000 500 500 300 1000 "$server_pid" > "$work/latency"
sleep 0.5
grep -E '^(load|fresh)' "$work/latency"
idle_p99=$(awk '/idle_p99_ms/ { print $2 }' "$work/latency")
loaded_p99=$(awk '/loaded_p99_ms/ { print $2 }' "$work/latency")
ui_late=$(awk '/ui_timer_p99_late_ms/ { print $2 }' "$work/server.out")
ui_ticks=$(awk '/ui_timer_ticks/ { print $2 }' "$work/server.out")
echo "/health on a fresh connection: p99 $idle_p99 ms idle, $loaded_p99 ms under load (p50 $(awk '/idle_p50_ms/ { print $2 }' "$work/latency") / $(awk '/loaded_p50_ms/ { print $2 }' "$work/latency") ms)"
echo "UI loop under that load: 16 ms timer p99 lateness $ui_late ms over $ui_ticks ticks (goal: under 16 ms)"
stop_server

"$drivers/lumbra-peer-check-cost" 1000 | head -1

echo "ratio server_small_rps_vs_nginx $(ratio "$small_ours" "$small_nginx") target >= 1.0"
echo "ratio tls_handshake_vs_nginx $(ratio "$hs_ours" "$hs_nginx") target <= 1.2"
echo "ratio server_range_mbps_vs_nginx $(ratio "$range_ours" "$range_nginx") target >= 1.0"
echo "ratio decrypt_audio_vs_plain $(ratio "$decrypt_rps" "$plain_rps") target >= 0.95"
echo "ratio health_p99_loaded_vs_idle $(ratio "$loaded_p99" "$idle_p99") target <= 3"
echo "ratio server_256mb_body_rss_growth_mb $growth_mb target <= 32"
