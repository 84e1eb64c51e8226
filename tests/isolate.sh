#!/usr/bin/env bash
# Runs one test binary with a home, data, config and temporary directory of its
# own, so that nothing touches the real home. "gui" tests also get a virtual
# display and a session bus.
#
# In a sanitizer build the test command carries LUMBRA_TEST_SANITIZERS and, for
# AddressSanitizer,
# LUMBRA_TEST_PRELOAD (its runtime): the runtime is preloaded into the test
# binary alone, not into xvfb-run or the bus, and from there reaches the
# processes the test starts, WebKit's among them.
set -euo pipefail
kind=$1; shift
root=$(mktemp -d "${TMPDIR:-/tmp}/lumbra-test.XXXXXX")
xvfb=""
cleanup() {
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  fi
  # A program the bus started for the test may still be ending after it gave
  # up its name, its WebKit processes writing their caches into the home; a
  # few seconds, then what is still there fails the test.
  for _ in $(seq 10); do
    rm -rf "$root" 2>/dev/null && return 0
    sleep 0.5
  done
  rm -rf "$root"
}
trap cleanup EXIT
mkdir -p "$root/home" "$root/data" "$root/config" "$root/cache" "$root/tmp" "$root/runtime"
chmod 700 "$root/runtime"
export HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" \
       XDG_CACHE_HOME="$root/cache" TMPDIR="$root/tmp" XDG_RUNTIME_DIR="$root/runtime"
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 GTK_A11Y=none

run=("$@")
if [ -n "${LUMBRA_TEST_SANITIZERS:-}" ]; then
  # A report ends the process with a failure. No suppression files: the
  # settings reach WebKit's sandboxed helpers, which cannot see this tree.
  # Leaks are not reports here (see sanitizers/README).
  export ASAN_OPTIONS="detect_leaks=0:halt_on_error=1:exitcode=86:detect_stack_use_after_return=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:exitcode=87"
  export TSAN_OPTIONS="halt_on_error=1:exitcode=88:second_deadlock_stack=1${LUMBRA_TEST_TSAN_SUPPRESSIONS:+:suppressions=$LUMBRA_TEST_TSAN_SUPPRESSIONS}"
fi
if [ -n "${LUMBRA_TEST_PRELOAD:-}" ]; then
  run=(env "LD_PRELOAD=$LUMBRA_TEST_PRELOAD${LD_PRELOAD:+:$LD_PRELOAD}" "$@")
fi
unset LUMBRA_TEST_PRELOAD LUMBRA_TEST_SANITIZERS LUMBRA_TEST_TSAN_SUPPRESSIONS

if [ "$kind" = gui ]; then
  export LIBGL_ALWAYS_SOFTWARE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
  # The X server picks a free display itself and says which (-displayfd):
  # xvfb-run -a picks one before its server starts, and two tests starting at
  # once could take the same number, one of them losing its display mid-run.
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$root/display" 2>"$root/xvfb.log" &
  xvfb=$!
  for _ in $(seq 300); do
    [ -s "$root/display" ] && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.05
  done
  if ! [ -s "$root/display" ]; then
    echo "Xvfb did not start:" >&2
    cat "$root/xvfb.log" >&2
    exit 1
  fi
  export DISPLAY=":$(tr -dc 0-9 <"$root/display")"
  run=(dbus-run-session -- "${run[@]}")
fi
# Not exec: the home is removed when the test ends.
status=0
"${run[@]}" || status=$?
exit "$status"
