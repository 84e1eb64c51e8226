#!/usr/bin/env bash
# RUN_COMMAND through the dispatcher (non-blocking child, output collected on
# the loop) against GLib's blocking g_spawn_sync of the same program: the
# ratio is baseline time / action time, so 1.0 means no overhead.
# Usage: bench/compare_run_command.sh BUILD_DIR
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
program="$build/bench/process_bench"
[ -x "$program" ] || { echo "missing $program (build first)" >&2; exit 1; }
json=$(bash "$here/../tests/isolate.sh" unit "$program" --benchmark_format=json --benchmark_min_time=0.3 \
  --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true 2>/dev/null)
python3 - "$json" <<'PY'
import json, sys
# Medians of interleaved repetitions: the machine may be busy with other work.
runs = {b["run_name"]: b["real_time"] for b in json.loads(sys.argv[1])["benchmarks"]
        if b.get("aggregate_name") == "median"}
ours, base = runs["BM_RunCommandAction"], runs["BM_BlockingSpawnBaseline"]
print(f"RUN_COMMAND action: {ours:.0f} us, g_spawn_sync: {base:.0f} us (medians)")
print(f"ratio run_command_vs_spawn_sync {base / ours:.2f} target >= 0.8")
PY
