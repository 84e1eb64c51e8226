#!/usr/bin/env bash
# Checking a 20 MB bundle's minisign signature as the bundle manager does
# (parse key and signature, stream the file, BLAKE2b-512 and Ed25519 through
# OpenSSL) against `minisign -V` on the same file; then the local server
# identity's first-start generation time.
#
# Four figures per signature kind, each the best of its runs (other load on
# the machine only ever slows a run down):
#   in process  the file streamed in pieces, libcrypto loaded and
#               initialised already
#   in memory   the bytes held in memory: what the bundle manager pays, as it
#               checks a download before it is extracted
#   as process  the same check as a program of its own, start-up included
#               (the driver loads libApp.so and the libraries behind it)
#   minisign    `minisign -V` as a program, the only way it runs
# The ratio line compares what the bundle manager pays for a download (its
# bytes are in memory when they are checked) with `minisign -V`; the same
# check of the file read from the page cache is printed beside it. OpenSSL
# 3.0's BLAKE2b is portable C, libsodium's (minisign) uses AVX2 where the CPU
# has it: the hash is most of either side's time.
# ROUNDS (default 8) alternating rounds of RUNS (default 5) runs each.
set -euo pipefail
build=${1:-build}
driver="$build/bench/trust_driver"
[ -x "$driver" ] || { echo "missing $driver (build first)" >&2; exit 1; }
command -v minisign >/dev/null || { echo "minisign not installed" >&2; exit 1; }
minisign=$(command -v minisign)

work=$(mktemp -d "${TMPDIR:-/tmp}/bundle-verify.XXXXXX")
trap 'rm -rf "$work"' EXIT
head -c $((20 * 1024 * 1024)) /dev/urandom > "$work/bundle.zip"
minisign -G -W -p "$work/demo.pub" -s "$work/demo.key" >/dev/null </dev/null
minisign -S -s "$work/demo.key" -m "$work/bundle.zip" >/dev/null </dev/null
minisign -S -l -s "$work/demo.key" -m "$work/bundle.zip" -x "$work/legacy.minisig" >/dev/null </dev/null
cat "$work/bundle.zip" >/dev/null  # in the page cache for both sides alike

# A signature by another key must fail, or the figures mean nothing.
minisign -G -W -p "$work/other.pub" -s "$work/other.key" >/dev/null </dev/null
if "$driver" verify "$work/other.pub" "$work/bundle.zip.minisig" "$work/bundle.zip" 2>/dev/null; then
  echo "the driver accepted a signature by another key" >&2
  exit 1
fi

rounds=${ROUNDS:-8}
runs=${RUNS:-5}
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (b < a ? b : a) }'; }
declare -A best
for kind in hashed legacy; do
  sig="$work/bundle.zip.minisig"
  [ "$kind" = legacy ] && sig="$work/legacy.minisig"
  best[$kind.in]=1e9 best[$kind.memory]=1e9 best[$kind.process]=1e9 best[$kind.minisign]=1e9
  for _ in $(seq "$rounds"); do
    v=$("$driver" verify-timed "$runs" "$work/demo.pub" "$sig" "$work/bundle.zip")
    best[$kind.in]=$(min "${best[$kind.in]}" "$v")
    v=$("$driver" verify-timed "$runs" "$work/demo.pub" "$sig" "$work/bundle.zip" memory)
    best[$kind.memory]=$(min "${best[$kind.memory]}" "$v")
    v=$("$driver" spawn-timed "$runs" "$driver" verify "$work/demo.pub" "$sig" "$work/bundle.zip")
    best[$kind.process]=$(min "${best[$kind.process]}" "$v")
    v=$("$driver" spawn-timed "$runs" "$minisign" -V -q -p "$work/demo.pub" -x "$sig" -m "$work/bundle.zip")
    best[$kind.minisign]=$(min "${best[$kind.minisign]}" "$v")
  done
done

identity_ms=$("$driver" identity "${IDENTITY_RUNS:-10}" "$work/identity" | sort -n)
identity_median=$(echo "$identity_ms" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')

for kind in hashed legacy; do
  label="ED (pre-hashed)"
  [ "$kind" = legacy ] && label="Ed (legacy)    "
  printf "20 MB bundle, %s: in process %6.1f ms, in memory %6.1f ms, as process %6.1f ms, minisign -V %6.1f ms\n" \
    "$label" "${best[$kind.in]}" "${best[$kind.memory]}" "${best[$kind.process]}" "${best[$kind.minisign]}"
done
printf "identity generation: median %s ms (min %s, max %s over %s runs)\n" "$identity_median" \
  "$(echo "$identity_ms" | head -1)" "$(echo "$identity_ms" | tail -1)" "$(echo "$identity_ms" | wc -l)"
echo "identity_generation_ms $identity_median"
awk -v o="${best[hashed.process]}" -v t="${best[hashed.minisign]}" 'BEGIN {
  printf "as a process against minisign -V: %.2f (loading the libraries included; for information)\n", o / t }'
awk -v o="${best[hashed.in]}" -v t="${best[hashed.minisign]}" 'BEGIN {
  printf "the file read in process against minisign -V: %.2f (for information)\n", o / t }'
awk -v o="${best[hashed.memory]}" -v t="${best[hashed.minisign]}" 'BEGIN {
  printf "ratio bundle_verify_vs_minisign %.2f target <= 1.0\n", o / t }'
