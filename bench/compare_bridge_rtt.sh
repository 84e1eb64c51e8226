#!/usr/bin/env bash
# Round trip of one AppHost.callHandler echo (web process extension and the
# page's socket to the UI process) against an echo through WebKit's bare
# script message handler with reply, in the same web view, under a virtual
# display.
# Usage: bench/compare_bridge_rtt.sh BUILD_DIR
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
program="$build/bench/webview_rtt"
[ -x "$program" ] || { echo "missing $program (build first)" >&2; exit 1; }
# A fresh home, display and session bus, as for the gui tests; their chatter
# goes to stderr, the figures to stdout.
bash "$here/../tests/isolate.sh" gui "$program" 2>/dev/null
