#!/usr/bin/env bash
# make run: starts the demo platform (configuration and bundles on loopback)
# in the background, then the shell.
#
# With a display the shell opens its window and the script waits for it to
# close. Without one ($DISPLAY and $WAYLAND_DISPLAY both empty) everything runs
# on a virtual display with a session bus of its own: the script waits until
# the web application reports READY, saves a screenshot, prints where it is,
# and stops. Either way the demo platform is stopped on exit.
#
#   scripts/run.sh [BUILD_DIR]
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
mode=${2:-}
shell_bin="$build/runner/Lumbra"
demo_bin="$build/tools/demo_platform/lumbra-demo-platform"
ready_line="Lumbra: web application ready"
ready_timeout=120

for program in "$shell_bin" "$demo_bin"; do
  if [ ! -x "$program" ]; then
    echo "run: $program is missing; build first (make build)" >&2
    exit 1
  fi
done

if [ "$mode" != --virtual-display ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: running on a virtual display (xvfb-run, dbus-run-session)."
  exec xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- bash "$0" "$build" --virtual-display
fi

run_dir="$build/run"
mkdir -p "$run_dir"
demo_log="$run_dir/demo-platform.log"
shell_log="$run_dir/shell.log"
demo_pid=""
shell_pid=""

# The application id names the shell on the session bus.
app_id=$(sed -n 's/.*kAppId = "\(.*\)";/\1/p' "$build/generated/lumbra/build_settings.h" 2>/dev/null || true)

stop() {
  if [ -n "$shell_pid" ] && kill -0 "$shell_pid" 2>/dev/null; then
    # Quit as the menu does; a shell that does not follow is ended.
    if [ -n "$app_id" ]; then gapplication action "$app_id" quit 2>/dev/null || true; fi
    for _ in $(seq 30); do kill -0 "$shell_pid" 2>/dev/null || break; sleep 0.1; done
    kill "$shell_pid" 2>/dev/null || true
    wait "$shell_pid" 2>/dev/null || true
  fi
  if [ -n "$demo_pid" ] && kill -0 "$demo_pid" 2>/dev/null; then
    kill "$demo_pid" 2>/dev/null || true
    wait "$demo_pid" 2>/dev/null || true
  fi
}
trap stop EXIT
trap 'exit 130' INT TERM

# The demo platform says where it serves once it listens.
"$demo_bin" >"$demo_log" 2>&1 &
demo_pid=$!
for _ in $(seq 100); do
  grep -q "configuration:" "$demo_log" 2>/dev/null && break
  if ! kill -0 "$demo_pid" 2>/dev/null; then
    echo "run: the demo platform did not start:" >&2
    cat "$demo_log" >&2
    exit 1
  fi
  sleep 0.1
done
cat "$demo_log"

if [ "$mode" != --virtual-display ]; then
  echo "Starting the shell ($shell_bin)."
  set +e
  "$shell_bin"
  status=$?
  set -e
  exit "$status"
fi

# The shell's log is encrypted; lumbra-logs reads it. Lines up to here are
# earlier runs'.
data_dir="${XDG_DATA_HOME:-$HOME/.local/share}/$app_id"
log_dir="$data_dir/k9m2x7f4"
log_reader="$build/tools/logreader/lumbra-logs"
read_log() { [ -x "$log_reader" ] && [ -d "$log_dir" ] && "$log_reader" "$log_dir" 2>/dev/null || true; }
log_lines_before=$(read_log | wc -l)

echo "Starting the shell ($shell_bin) in $data_dir; its output goes to $shell_log."
"$shell_bin" >"$shell_log" 2>&1 &
shell_pid=$!
deadline=$((SECONDS + ready_timeout))
until grep -q "$ready_line" "$shell_log" 2>/dev/null; do
  if ! kill -0 "$shell_pid" 2>/dev/null; then
    echo "run: the shell ended before the web application was ready:" >&2
    tail -n 40 "$shell_log" >&2
    exit 1
  fi
  if [ "$SECONDS" -ge "$deadline" ]; then
    echo "run: no READY from the web application within ${ready_timeout}s" >&2
    tail -n 40 "$shell_log" >&2
    exit 1
  fi
  sleep 0.2
done
grep "$ready_line" "$shell_log" | head -n 1

# The loading overlay takes a little over a second to leave.
sleep 2.5
shot="$run_dir/screenshot.png"
xwd -root -silent | convert xwd:- "$shot"
echo "Screenshot of the running shell: $shot"
# The log store writes within five seconds of the last line; let it.
sleep 3
echo "The bundle manager in this run ($log_dir):"
this_run=$(read_log | tail -n +"$((log_lines_before + 1))" | grep " SdkManager " || true)
echo "${this_run:-  (nothing logged)}"
if ! grep -q "Verified " <<<"$this_run"; then
  # No download this time: the copy on disk is current. Its check was logged
  # by the run that installed it.
  earlier=$(read_log | grep " SdkManager \[INF\] Verified " | tail -n 1 || true)
  if [ -n "$earlier" ]; then echo "The copy on disk was installed after: $earlier"; fi
fi
