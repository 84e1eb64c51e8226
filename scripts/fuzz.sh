#!/usr/bin/env bash
# Runs every fuzz target (fuzz/README.md) for a set time on a copy of its seed
# corpus and fails when one of them crashes.
#
#   scripts/fuzz.sh BUILD_DIR SECONDS [JOBS]
#
# JOBS targets run at once (default 1). What a run finds stays in
# BUILD_DIR/fuzz-runs/<target>/ (the grown corpus, the log); only a crash
# comes into the tree, as fuzz/corpus/<target>/regress-<kind>-<sha1>, to be
# committed with its fix. The targets' scratch directories go to a RAM file
# system when there is room on one (the store syncs every record it writes),
# else into BUILD_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."

build=$(cd "$1" && pwd)
seconds=$2
jobs=${3:-1}
runs="$build/fuzz-runs"
mkdir -p "$runs"

scratch_parent="$runs/tmp"
if [ -d /dev/shm ] && [ -w /dev/shm ] && [ "$(df -Pk /dev/shm | awk 'NR==2 {print $4}')" -gt 1048576 ]; then
  scratch_parent=$(mktemp -d /dev/shm/lumbra-fuzz.XXXXXX)
  trap 'rm -rf "$scratch_parent"' EXIT
fi

symbolizer=/usr/lib/llvm-15/bin/llvm-symbolizer
[ -x "$symbolizer" ] && export ASAN_SYMBOLIZER_PATH="$symbolizer"
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

stat() { sed -n "s/^stat::$1: *//p" "$2" | tail -1; }

# One target; writes its line of the summary to $dir/summary, its exit status
# to $dir/status.
run_target() {
  local name=$1 dir="$runs/$1" status=0 begun=$SECONDS
  rm -rf "$dir"
  mkdir -p "$dir/corpus" "$dir/artifacts" "$scratch_parent/$name"
  cp fuzz/corpus/"$name"/* "$dir/corpus/"
  local seeds
  seeds=$(ls "$dir/corpus" | wc -l)
  local args=(-max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1
              -artifact_prefix="$dir/artifacts/")
  [ -f "fuzz/$name.dict" ] && args+=(-dict="fuzz/$name.dict")
  TMPDIR="$scratch_parent/$name" "$build/fuzz/${name}_fuzz" "${args[@]}" "$dir/corpus" >"$dir/log" 2>&1 ||
    status=$?
  rm -rf "${scratch_parent:?}/$name"
  printf '%-16s %10s %12s %6s %16s\n' "$name" "$(stat average_exec_per_sec "$dir/log")" \
    "$(stat number_of_executed_units "$dir/log")" "$((SECONDS - begun))" \
    "$seeds -> $(ls "$dir/corpus" | wc -l)" >"$dir/summary"
  echo "$status" >"$dir/status"
}

targets=()
for source in fuzz/*_fuzz.cc; do targets+=("$(basename "$source" _fuzz.cc)"); done

started=$SECONDS
for name in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_target "$name" &
done
wait

printf '%-16s %10s %12s %6s %16s\n' target exec/s runs secs corpus
failed=()
for name in "${targets[@]}"; do
  dir="$runs/$name"
  cat "$dir/summary"
  status=$(cat "$dir/status" 2>/dev/null || echo "no status")
  [ "$status" = 0 ] && continue
  failed+=("$name")
  echo "--- $name failed (exit $status); the end of $dir/log:"
  tail -n 60 "$dir/log"
  for artifact in "$dir"/artifacts/*; do
    [ -f "$artifact" ] || continue
    kind=$(basename "$artifact" | cut -d- -f1)
    kept="fuzz/corpus/$name/regress-$kind-$(sha1sum "$artifact" | cut -c1-12)"
    cp "$artifact" "$kept"
    echo "--- kept the input as $kept (commit it with the fix)"
  done
done
echo "all targets: $((SECONDS - started)) s"

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets that failed: ${failed[*]}"
  exit 1
fi
