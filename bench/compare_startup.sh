#!/usr/bin/env bash
# Start-up of the shell against WebKit's own MiniBrowser, on one virtual
# display:
#   - time from process start to READY, with the configuration cached and the
#     demo course on disk (the demo platform answers 304 and HEAD), against
#     MiniBrowser from process start to the load event of the same course
#     served by nginx over HTTPS on loopback (the page pings nginx from its
#     load handler; nginx's access log gives the time);
#   - memory: the proportional set size (Pss of /proc/PID/smaps_rollup, so
#     that pages shared between the processes count once) summed over the
#     whole process tree (the program, its WebKit network and web processes,
#     the sandbox helpers) a few seconds after READY / load, against
#     MiniBrowser showing the same course;
#   - the shell's start-up trace (its hidden --trace-startup option): the
#     median time of each step since launch and its share of the time to
#     READY (startup_trace_table.py).
# Both windows have the same size, MiniBrowser's 1024×768: the shell's
# window state is set to that size, not maximised (a fresh installation
# opens maximised, here at the display's 1280×800 less nothing a window
# manager would take, since there is none). Every buffer the size of the
# window, in the UI process and in the web process, grows with it: at
# 1280×800 the shell's tree holds about 10 MB more.
# With LUMBRA_BENCH_SMAPS_DIR set, the UI processes' /proc/PID/smaps at the
# moment of the memory figure are kept there (shell.smaps, minibrowser.smaps,
# the last run of each), and their web processes' (shell-web.smaps,
# minibrowser-web.smaps), for bench/pss_by_mapping.py.
# One warm-up run each, then alternating runs; medians are compared. Each
# run starts with an empty HTTP cache. Twice: first with the whole cache
# directory emptied before every run (the GPU driver's shader cache too: on
# software GL, as under Xvfb, both sides then compile GTK's shaders anew,
# about a second of the UI thread), then with the shader cache kept, as on
# every start after the first.
# As root, everything runs in a network namespace of its own (unshare -n), so
# that the demo platform's fixed port cannot meet another copy of it on a
# shared machine.
#   bash bench/compare_startup.sh BUILD_DIR
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
mode=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
shell_bin="$build/runner/Lumbra"
demo_bin="$build/tools/demo_platform/lumbra-demo-platform"
minibrowser=/usr/lib/x86_64-linux-gnu/webkitgtk-6.0/MiniBrowser
runs=${LUMBRA_BENCH_RUNS:-5}
settle=3

for program in "$shell_bin" "$demo_bin" "$minibrowser"; do
  [ -x "$program" ] || { echo "missing $program (build first)" >&2; exit 1; }
done
command -v nginx >/dev/null || { echo "nginx not installed (scripts/install-deps.sh --bench)" >&2; exit 1; }

if [ "$mode" != --inside ] && [ "$mode" != --netns ]; then
  if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
    exec unshare -n bash -c 'ip link set lo up && exec bash "$0" "$1" --netns' "$0" "$build"
  fi
  echo "not in a network namespace of its own: the demo platform's port may be taken" >&2
  mode=--netns
fi
if [ "$mode" = --netns ]; then
  # A display, session bus and home of its own, as for the gui tests; their
  # chatter goes to stderr, the figures to stdout.
  exec bash "$here/../tests/isolate.sh" gui bash "$0" "$build" --inside
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/compare-startup.XXXXXX")
demo_pid=""
nginx_pid=""
cleanup() {
  for pid in $demo_pid $nginx_pid; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

now_ms() { date +%s%3N; }
now_monotonic_us() { python3 -c 'import time; print(time.monotonic_ns() // 1000)'; }
# An empty HTTP cache; with cache_mode=warm the GPU driver's shader cache stays.
cache_mode=cold
# The shell's window state, in GSettings' key file (the isolated session
# keeps settings in memory, and the shell would open maximised at the
# display's size); the group is the schema's path without its slashes.
schema_path=$(sed -n 's#.*<schema id="[^"]*" path="\([^"]*\)".*#\1#p' "$build/packaging/schemas/"*.gschema.xml | head -n 1)
settings_group=${schema_path#/}
settings_group=${settings_group%/}
write_shell_window_state() {
  mkdir -p "$XDG_CONFIG_HOME/glib-2.0/settings"
  printf '[%s]\nwindow-width=1024\nwindow-height=768\nwindow-maximized=false\n' "$settings_group" \
    >"$XDG_CONFIG_HOME/glib-2.0/settings/keyfile"
}

fresh_cache() {
  mkdir -p "$XDG_CACHE_HOME"
  local keep=mesa_shader_cache
  [ "$cache_mode" = warm ] || keep=/
  find "$XDG_CACHE_HOME" -mindepth 1 -maxdepth 1 ! -name "$keep" -exec rm -rf {} +
}

# Every process below $1, and $1.
tree_pids() {
  ps -e -o pid=,ppid= | awk -v root="$1" '
    { parent[$1] = $2 }
    END {
      print root
      changed = 1; seen[root] = 1
      while (changed) {
        changed = 0
        for (p in parent) if (!(p in seen) && (parent[p] in seen)) { seen[p] = 1; print p; changed = 1 }
      }
    }'
}
tree_pss_kb() {
  local total=0 kb
  for p in $(tree_pids "$1"); do
    kb=$(awk '/^Pss:/ { print $2 }' "/proc/$p/smaps_rollup" 2>/dev/null || true)
    total=$((total + ${kb:-0}))
  done
  echo "$total"
}
# The UI process's mappings, when asked for: keep_smaps PID NAME.
keep_smaps() {
  [ -n "${LUMBRA_BENCH_SMAPS_DIR:-}" ] || return 0
  mkdir -p "$LUMBRA_BENCH_SMAPS_DIR"
  cp "/proc/$1/smaps" "$LUMBRA_BENCH_SMAPS_DIR/$2.smaps" 2>/dev/null || true
  # And the web process that shows the page (NAME-web.smaps).
  local p
  for p in $(tree_pids "$1"); do
    if [ "$(cat "/proc/$p/comm" 2>/dev/null)" = WebKitWebProces ]; then
      cp "/proc/$p/smaps" "$LUMBRA_BENCH_SMAPS_DIR/$2-web.smaps" 2>/dev/null || true
    fi
  done
}
# What each process of the tree holds, by Pss, for the report.
tree_pss_detail() {
  for p in $(tree_pids "$1"); do
    awk -v pid="$p" -v name="$(tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null | cut -c1-70)" \
      '/^Pss:/ { printf "    %7d kB  %s\n", $2, name }' "/proc/$p/smaps_rollup" 2>/dev/null || true
  done
}
stop_tree() {
  local pids
  pids=$(tree_pids "$1")
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
  # WebKit's helpers leave with their UI process; do not let one linger into the next run.
  for _ in $(seq 50); do
    local alive=0
    for p in $pids; do kill -0 "$p" 2>/dev/null && alive=1; done
    [ "$alive" = 0 ] && return
    sleep 0.1
  done
  for p in $pids; do kill -9 "$p" 2>/dev/null || true; done
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# --- the demo platform, and a first shell run that caches configuration and course
"$demo_bin" >"$work/demo.log" 2>&1 &
demo_pid=$!
for _ in $(seq 100); do grep -q "configuration:" "$work/demo.log" 2>/dev/null && break; sleep 0.1; done

# Gives the milliseconds from start to READY in $work/ready_ms, the process
# tree's Pss kilobytes in $work/pss_kb and the start-up trace in
# $work/trace.
run_shell() {
  fresh_cache
  : >"$work/shell.out"
  local start pid
  echo "launched $(now_monotonic_us)" >"$work/trace"
  start=$(now_ms)
  write_shell_window_state
  GSETTINGS_BACKEND=keyfile "$shell_bin" --trace-startup >"$work/shell.out" 2>"$work/shell.err" &
  pid=$!
  local deadline=$((SECONDS + 90))
  until grep -q "Lumbra: web application ready" "$work/shell.out"; do
    if ! kill -0 "$pid" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; then
      echo "the shell did not report READY:" >&2
      # Its own lines, not the trace's, which would fill the tail.
      grep -v "^Lumbra trace: " "$work/shell.err" | tail -n 40 >&2
      tail -n 5 "$work/shell.err" >&2
      stop_tree "$pid"
      exit 1
    fi
    sleep 0.005
  done
  echo $(($(now_ms) - start)) >"$work/ready_ms"
  sleep "$settle"
  tree_pss_kb "$pid" >"$work/pss_kb"
  tree_pss_detail "$pid" >"$work/pss_detail"
  keep_smaps "$pid" shell
  grep "^Lumbra trace: " "$work/shell.err" >>"$work/trace" || true
  stop_tree "$pid"
}

# --- nginx with the same course and a certificate of the same kind
mkdir -p "$work/www" "$work/logs" "$work/tmp"
cert=$work/cert.pem key=$work/key.pem
openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 2 -subj "/CN=localhost" \
  -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" -keyout "$key" -out "$cert" 2>/dev/null
cp "$here/../tools/demo_platform/webapp/"* "$work/www/"
# The load handler tells nginx when MiniBrowser has the page.
sed -i 's#</body>#<script>addEventListener("load", () => fetch("/__loaded?" + Date.now()));</script></body>#' \
  "$work/www/index.html"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$work/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
error_log $work/logs/error.log;
pid $work/nginx.pid;
events { worker_connections 64; }
http {
  log_format timed '\$msec \$request_uri';
  access_log $work/logs/access.log timed;
  include /etc/nginx/mime.types;
  client_body_temp_path $work/tmp;
  proxy_temp_path $work/tmp;
  fastcgi_temp_path $work/tmp;
  uwsgi_temp_path $work/tmp;
  scgi_temp_path $work/tmp;
  server {
    listen 127.0.0.1:$port ssl;
    ssl_certificate $cert;
    ssl_certificate_key $key;
    root $work/www;
    add_header cache-control "public, max-age=86400";
  }
}
CONF
nginx -p "$work" -c "$work/nginx.conf" &
nginx_pid=$!
sleep 0.3

run_minibrowser() {
  fresh_cache
  : >"$work/logs/access.log"
  local start pid
  start=$(now_ms)
  "$minibrowser" --ignore-tls-errors "https://localhost:$port/index.html" >/dev/null 2>"$work/minibrowser.err" &
  pid=$!
  local deadline=$((SECONDS + 90))
  until grep -q "/__loaded" "$work/logs/access.log"; do
    if ! kill -0 "$pid" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; then
      echo "MiniBrowser did not load the page:" >&2
      tail -n 20 "$work/minibrowser.err" >&2
      stop_tree "$pid"
      exit 1
    fi
    sleep 0.005
  done
  local loaded
  loaded=$(awk '/\/__loaded/ { split($1, t, "."); print t[1] t[2]; exit }' "$work/logs/access.log")
  echo $((loaded - start)) >"$work/ready_ms"
  sleep "$settle"
  tree_pss_kb "$pid" >"$work/pss_kb"
  tree_pss_detail "$pid" >"$work/pss_detail"
  keep_smaps "$pid" minibrowser
  stop_tree "$pid"
}

run_shell  # caches the configuration and installs the course
echo "machine load (1, 5, 15 min) at the start: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) CPUs"

compare() {
  cache_mode=$1
  local suffix=$2 what=$3
  run_shell
  run_minibrowser
  : >"$work/shell_ms" && : >"$work/shell_pss" && : >"$work/mini_ms" && : >"$work/mini_pss"
  rm -f "$work"/trace.*
  for i in $(seq "$runs"); do
    run_shell
    cat "$work/ready_ms" >>"$work/shell_ms"
    cat "$work/pss_kb" >>"$work/shell_pss"
    cp "$work/trace" "$work/trace.$i"
    cp "$work/pss_detail" "$work/shell_pss_detail"
    run_minibrowser
    cat "$work/ready_ms" >>"$work/mini_ms"
    cat "$work/pss_kb" >>"$work/mini_pss"
    cp "$work/pss_detail" "$work/mini_pss_detail"
  done
  local shell_ms mini_ms shell_pss mini_pss
  shell_ms=$(median <"$work/shell_ms")
  mini_ms=$(median <"$work/mini_ms")
  shell_pss=$(median <"$work/shell_pss")
  mini_pss=$(median <"$work/mini_pss")
  echo "--- $what"
  echo "machine load (1, 5, 15 min): $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) CPUs"
  python3 "$here/startup_trace_table.py" "$work"/trace.*
  echo "shell start to READY (ms):          $(tr '\n' ' ' <"$work/shell_ms") median $shell_ms"
  echo "MiniBrowser start to load (ms):     $(tr '\n' ' ' <"$work/mini_ms") median $mini_ms"
  echo "shell process tree Pss (kB):        $(tr '\n' ' ' <"$work/shell_pss") median $shell_pss"
  echo "MiniBrowser process tree Pss (kB):  $(tr '\n' ' ' <"$work/mini_pss") median $mini_pss"
  echo "shell process tree by Pss (last run):"
  cat "$work/shell_pss_detail"
  echo "MiniBrowser process tree by Pss (last run):"
  cat "$work/mini_pss_detail"
  awk -v a="$shell_ms" -v b="$mini_ms" -v n="ready_time_vs_minibrowser$suffix" \
    'BEGIN { printf "ratio %s %.2f target <= 0.7\n", n, a / b }'
  awk -v a="$shell_pss" -v b="$mini_pss" -v n="pss_vs_minibrowser$suffix" \
    'BEGIN { printf "ratio %s %.2f target <= 1.0\n", n, a / b }'
}

compare cold "" "every cache emptied before each run"
compare warm "_warm_shader_cache" "the GPU driver's shader cache kept"
