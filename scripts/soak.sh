#!/usr/bin/env bash
# make soak: the shell with the demo platform under load for a set time, and
# what it holds at the start and at the end.
#
#   scripts/soak.sh [BUILD_DIR] [SECONDS]
#
# The demo platform serves soak.html as its bundle's page; the page runs
# bridge calls (store, files, device facts), downloads through the shell,
# byte ranges from the local server, and restarts itself every 20 seconds.
# Resident memory and open descriptors of the shell process (and the sum over
# its WebKit processes) are sampled every 10 seconds after a warm-up; the
# script fails when the shell's descriptors or memory grew beyond a bound by
# the end, when the page reported a failure, or when the load stalled.
#
# Everything runs on a virtual display with a session bus and home of its
# own, and, as root, in a network namespace of its own (loopback only), so
# that the demo platform's fixed port never meets another copy on this machine.
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
seconds=${2:-180}
warmup=${SOAK_WARMUP:-30}
fd_allowance=${SOAK_FD_ALLOWANCE:-16}
# Memory may settle somewhat above the first sample (caches, the allocator's
# arenas); growth beyond this share plus a fixed allowance is a leak.
rss_share=${SOAK_RSS_SHARE:-25}
rss_allowance_kb=${SOAK_RSS_ALLOWANCE_KB:-65536}

shell_bin="$build/runner/Lumbra"
demo_bin="$build/tools/demo_platform/lumbra-demo-platform"
logs_bin="$build/tools/logreader/lumbra-logs"
for program in "$shell_bin" "$demo_bin" "$logs_bin"; do
  [ -x "$program" ] || { echo "soak: $program is missing; build first" >&2; exit 1; }
done

if [ -z "${LUMBRA_SOAK_INSIDE:-}" ]; then
  export LUMBRA_SOAK_INSIDE=1
  if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
    exec unshare -n -- bash -c 'ip link set lo up && exec xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- bash "$0" "$@"' "$0" "$build" "$seconds"
  fi
  exec xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- bash "$0" "$build" "$seconds"
fi

root=$(mktemp -d "${TMPDIR:-/tmp}/lumbra-soak.XXXXXX")
mkdir -p "$root/home" "$root/data" "$root/config" "$root/cache" "$root/tmp" "$root/runtime"
chmod 700 "$root/runtime"
export HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" \
       XDG_CACHE_HOME="$root/cache" TMPDIR="$root/tmp" XDG_RUNTIME_DIR="$root/runtime"
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 GTK_A11Y=none LIBGL_ALWAYS_SOFTWARE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1

demo_pid=""
shell_pid=""
cleanup() {
  if [ -n "$shell_pid" ] && kill -0 "$shell_pid" 2>/dev/null; then
    kill -TERM "$shell_pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$shell_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$shell_pid" 2>/dev/null || true
  fi
  if [ -n "$demo_pid" ]; then kill "$demo_pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT

"$demo_bin" --main-file soak.html >"$root/demo.log" 2>&1 &
demo_pid=$!
for _ in $(seq 100); do
  grep -q "configuration:" "$root/demo.log" 2>/dev/null && break
  kill -0 "$demo_pid" 2>/dev/null || { echo "soak: the demo platform did not start" >&2; cat "$root/demo.log" >&2; exit 1; }
  sleep 0.1
done

"$shell_bin" >"$root/shell.log" 2>&1 &
shell_pid=$!
ready_line="Lumbra: web application ready"
for _ in $(seq 600); do
  grep -q "$ready_line" "$root/shell.log" && break
  kill -0 "$shell_pid" 2>/dev/null || { echo "soak: the shell ended" >&2; tail -n 40 "$root/shell.log" >&2; exit 1; }
  sleep 0.2
done
grep -q "$ready_line" "$root/shell.log" || { echo "soak: no READY" >&2; tail -n 40 "$root/shell.log" >&2; exit 1; }

# The shell and every process below it (WebKit's web and network processes).
descendants() {
  local pids=("$1") next=("$1") kids
  while [ ${#next[@]} -gt 0 ]; do
    kids=$(pgrep -P "$(IFS=,; echo "${next[*]}")" 2>/dev/null || true)
    [ -z "$kids" ] && break
    mapfile -t next <<<"$kids"
    pids+=("${next[@]}")
  done
  echo "${pids[@]}"
}
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
fds() { ls "/proc/$1/fd" 2>/dev/null | wc -l; }
sample() {
  local total_rss=0 total_fds=0 p
  for p in $(descendants "$shell_pid"); do
    total_rss=$((total_rss + $(rss_kb "$p")))
    total_fds=$((total_fds + $(fds "$p")))
  done
  echo "$(rss_kb "$shell_pid") $(fds "$shell_pid") $total_rss $total_fds"
}

echo "soak: shell running (pid $shell_pid); warming up for ${warmup}s, then ${seconds}s under load"
sleep "$warmup"
read -r start_rss start_fds start_all_rss start_all_fds <<<"$(sample)"
printf 'soak: start  shell %6d kB RSS %4d fds   with WebKit %7d kB RSS %4d fds\n' \
  "$start_rss" "$start_fds" "$start_all_rss" "$start_all_fds"
end=$((SECONDS + seconds))
while [ "$SECONDS" -lt "$end" ]; do
  sleep 10
  kill -0 "$shell_pid" 2>/dev/null || { echo "soak: the shell ended under load" >&2; tail -n 40 "$root/shell.log" >&2; exit 1; }
  read -r rss n all_rss all_n <<<"$(sample)"
  printf 'soak: %4ds  shell %6d kB RSS %4d fds   with WebKit %7d kB RSS %4d fds\n' \
    "$((seconds - (end - SECONDS)))" "$rss" "$n" "$all_rss" "$all_n"
done
read -r end_rss end_fds end_all_rss end_all_fds <<<"$(sample)"
printf 'soak: end    shell %6d kB RSS %4d fds   with WebKit %7d kB RSS %4d fds\n' \
  "$end_rss" "$end_fds" "$end_all_rss" "$end_all_fds"

# The orderly quit writes the log out; then the page's own account is read.
kill -TERM "$shell_pid"
for _ in $(seq 100); do kill -0 "$shell_pid" 2>/dev/null || break; sleep 0.1; done
shell_pid=""
log_text=$("$logs_bin" "$XDG_DATA_HOME"/*/k9m2x7f4 2>/dev/null || true)
rounds=$(grep -c "soak round" <<<"$log_text" || true)
restarts=$(grep -c "$ready_line" "$root/shell.log" || true)
failures=$(grep -c "soak failure" <<<"$log_text" || true)
echo "soak: $rounds load rounds, $((restarts - 1)) page restarts, $failures failures"

status=0
if [ "$failures" -gt 0 ]; then
  grep "soak failure" <<<"$log_text" | head -n 5 >&2
  status=1
fi
if [ "$rounds" -lt 10 ]; then
  echo "soak: the load stalled; the end of the shell's log:" >&2
  tail -n 30 <<<"$log_text" >&2
  status=1
fi
if [ "$end_fds" -gt $((start_fds + fd_allowance)) ]; then
  echo "soak: open descriptors grew from $start_fds to $end_fds" >&2
  status=1
fi
rss_limit=$((start_rss + start_rss * rss_share / 100 + rss_allowance_kb))
if [ "$end_rss" -gt "$rss_limit" ]; then
  echo "soak: resident memory grew from $start_rss kB to $end_rss kB (limit $rss_limit kB)" >&2
  status=1
fi
[ "$status" -eq 0 ] && echo "soak: passed"
exit "$status"
