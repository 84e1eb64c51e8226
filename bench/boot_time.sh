#!/usr/bin/env bash
# Time from process start to the start URL being handed to the page host,
# with a cached configuration and the bundle on disk (the demo platform
# answers 304 and HEAD with an unchanged tag). Reported as a figure: the web
# view's own start is compared with a bare web view elsewhere. Then one more
# run's start-up marks, from process start: what comes before "main entered"
# is the dynamic loader mapping and relocating the web engine's libraries.
#   bash bench/boot_time.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
timer=$build/bench/boot_timer
demo=$build/tools/demo_platform/lumbra-demo-platform
[ -x "$timer" ] && [ -x "$demo" ] || { echo "build first" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/boot-time.XXXXXX")
# The demo platform presents the shell installation's identity: both use
# this data directory.
export XDG_DATA_HOME=$work/data HOME=$work/home
mkdir -p "$HOME"
"$demo" > "$work/demo.log" 2>&1 &
demo_pid=$!
trap 'kill $demo_pid 2>/dev/null; wait $demo_pid 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do grep -q "configuration:" "$work/demo.log" 2>/dev/null && break; sleep 0.1; done
"$timer" > /dev/null   # first start: downloads the configuration and the bundle
times=()
for _ in 1 2 3 4 5 6 7; do times+=("$("$timer" | cut -d' ' -f1)"); done
median=$(printf '%s\n' "${times[@]}" | sort -g | sed -n 4p)
echo "runs (ms): ${times[*]}"
echo "boot_to_start_url_ms $median (median of 7, cached configuration, bundle on disk)"
echo "boot trace, one run (ms since process start):"
"$timer" --trace 2>&1 >/dev/null | sed 's/^/  /'
