#!/usr/bin/env bash
# make screenshot: the picture the AppStream file shows in software centres.
#
# Runs the demo platform and the shell on a headless Wayland compositor
# (weston, 1280x800, with its screenshooter enabled by --debug), in a home of
# its own so that it shows a first start, waits until the web application
# reports READY and the loading overlay has gone, and saves the compositor's
# picture of the whole output.
#
#   scripts/screenshot.sh [BUILD_DIR] [OUT]   (OUT: packaging/screenshots/shell.png)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
out=${2:-$root/packaging/screenshots/shell.png}
shell_bin="$build/runner/Lumbra"
demo_bin="$build/tools/demo_platform/lumbra-demo-platform"
ready_line="Lumbra: web application ready"

for program in "$shell_bin" "$demo_bin" weston weston-screenshooter dbus-run-session; do
  if ! command -v "$program" >/dev/null; then
    echo "screenshot: $program is missing (make build; scripts/install-deps.sh)" >&2
    exit 1
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/lumbra-screenshot.XXXXXX")
mkdir -p "$work/home" "$work/data" "$work/config" "$work/cache" "$work/runtime"
chmod 700 "$work/runtime"
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" \
       XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/runtime" GSETTINGS_BACKEND=memory
# No accessibility bus: nothing reads it here, and it would outlive the session.
export NO_AT_BRIDGE=1 GTK_A11Y=none
unset DISPLAY
# No panel: the picture is the maximised window and nothing else.
printf '[core]\nidle-time=0\n\n[shell]\npanel-position=none\n' >"$work/weston.ini"
socket=lumbra-screenshot
pids=()
session=""
stop() {
  # The session's bus starts helpers of its own (the accessibility bus); they
  # share the session's process group.
  if [ -n "$session" ]; then kill -- "-$session" 2>/dev/null || true; fi
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap stop EXIT

wait_for() {  # FILE TEXT SECONDS PID
  local deadline=$((SECONDS + $3))
  until grep -q "$2" "$1" 2>/dev/null; do
    if ! kill -0 "$4" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; then
      echo "screenshot: no \"$2\" in $1:" >&2
      tail -n 30 "$1" >&2
      return 1
    fi
    sleep 0.2
  done
}

weston --config="$work/weston.ini" --backend=headless-backend.so --use-pixman --width=1280 --height=800 \
       --debug --socket="$socket" >"$work/weston.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/$socket" ] && break; sleep 0.1; done
export WAYLAND_DISPLAY=$socket GDK_BACKEND=wayland

"$demo_bin" >"$work/demo.log" 2>&1 &
pids+=($!)
wait_for "$work/demo.log" "configuration:" 30 "${pids[-1]}"

setsid dbus-run-session -- "$shell_bin" >"$work/shell.log" 2>&1 &
session=$!
pids+=($!)
wait_for "$work/shell.log" "$ready_line" 120 "${pids[-1]}"
# The loading overlay takes a little over a second to leave.
sleep 3

(cd "$work" && weston-screenshooter)
shot=$(ls "$work"/wayland-screenshot-*.png 2>/dev/null | head -n 1)
if [ -z "$shot" ]; then
  echo "screenshot: weston-screenshooter saved nothing" >&2
  exit 1
fi
mkdir -p "$(dirname "$out")"
cp "$shot" "$out"
echo "Screenshot of the shell on Wayland: $out"
