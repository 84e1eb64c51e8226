#!/usr/bin/env bash
# Runs one test binary with a home, data, config and temporary directory of its
# own, so that nothing touches the real home. "gui" tests also get a virtual
# display and a session bus.
set -euo pipefail
kind=$1; shift
root=$(mktemp -d "${TMPDIR:-/tmp}/lumbra-test.XXXXXX")
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/home" "$root/data" "$root/config" "$root/cache" "$root/tmp" "$root/runtime"
chmod 700 "$root/runtime"
export HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" \
       XDG_CACHE_HOME="$root/cache" TMPDIR="$root/tmp" XDG_RUNTIME_DIR="$root/runtime"
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 GTK_A11Y=none
if [ "$kind" = gui ]; then
  export LIBGL_ALWAYS_SOFTWARE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
  exec xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- "$@"
fi
exec "$@"
