#!/usr/bin/env bash
# Runs every benchmark: the in-process ones and the side-by-side scripts.
# Each side-by-side script ends with a "ratio NAME VALUE target OP LIMIT" line.
set -uo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
for b in "$build"/bench/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.2
done
for s in "$here"/compare_*.sh "$here"/boot_time.sh; do
  [ -f "$s" ] || continue
  echo "== $(basename "$s")"
  bash "$s" "$build"
done
