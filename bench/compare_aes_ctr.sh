#!/usr/bin/env bash
# AES-128-CTR decryption throughput of the stream session registry (one
# seekable decryptor fed 16 KB buffers, as /decrypt-audio streams) against
# `openssl speed -evp aes-128-ctr` with 16 KB blocks, on this machine, one core each.
# ROUNDS (default 5) sets the number of alternating rounds.
set -euo pipefail
build=${1:-build}
bench="$build/bench/crypto_bench"
[ -x "$bench" ] || { echo "missing $bench (build with Google Benchmark)" >&2; exit 1; }
command -v openssl >/dev/null || { echo "openssl not installed" >&2; exit 1; }

# Alternating rounds, best of each side: other load on the machine only ever
# slows a run down, so the fastest run is the fairest figure for both.
rounds=${ROUNDS:-5}
ours=0
theirs=0
for _ in $(seq "$rounds"); do
  o=$("$bench" --benchmark_filter='^BM_CtrDecryptor/16384$' --benchmark_min_time=1 --benchmark_format=json 2>/dev/null |
      jq -r '.benchmarks[0].bytes_per_second')
  # "AES-128-CTR    6321063.05k": thousands of bytes per second.
  t=$(openssl speed -evp aes-128-ctr -bytes 16384 -seconds 1 2>/dev/null |
      awk 'toupper($1) == "AES-128-CTR" { v = $NF } END { sub(/k$/, "", v); printf "%.0f", v * 1000 }')
  ours=$(awk -v a="$ours" -v b="$o" 'BEGIN { printf "%.0f", (b > a ? b : a) }')
  theirs=$(awk -v a="$theirs" -v b="$t" 'BEGIN { printf "%.0f", (b > a ? b : a) }')
done

awk -v o="$ours" -v t="$theirs" 'BEGIN {
  printf "registry AES-128-CTR   %8.1f MB/s\n", o / 1e6
  printf "openssl speed (EVP)    %8.1f MB/s\n", t / 1e6
  printf "ratio aes_ctr_vs_openssl %.2f target >= 0.9\n", o / t
}'
