#!/usr/bin/env bash
# SdkManager::ensure of a 20 MB web bundle of 2,000 files (first download from
# the demo platform over HTTPS on loopback, decoding, writing, swapping in)
# against `unzip -o -q` of the same archive from a local file.
# Usage: bench/compare_ensure.sh BUILD_DIR [RUNS]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
runs=${2:-7}
driver=$build/bench/lumbra-bundle-bench
makezip=$build/tools/demo_platform/lumbra-make-zip
for tool in "$driver" "$makezip"; do
  [ -x "$tool" ] || { echo "missing $tool (build first)" >&2; exit 1; }
done
command -v unzip >/dev/null || { echo "unzip is not installed" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/lumbra-bench-ensure.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$driver" generate "$work/src" 2000 20
"$makezip" "$work/bundle.zip" "$work/src"
echo "archive: $(du -h "$work/bundle.zip" | cut -f1) for $(find "$work/src" -type f | wc -l) files"
rm -rf "$work/src"

# unzip: each run into an empty directory, like ensure's first download.
times=()
for _ in $(seq "$runs"); do
  rm -rf "$work/unzip"
  start=$(date +%s%N)
  unzip -o -q "$work/bundle.zip" -d "$work/unzip"
  end=$(date +%s%N)
  times+=($(( (end - start) / 1000 )))
done
unzip_us=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p")
rm -rf "$work/unzip"

# Signed as the demo platform signs, when this build tree has the demo key
# pair: the ensure then also fetches and checks the signature, as it does in
# the product.
signature=()
if [ -f "$build/signing/demo.key" ] && command -v minisign >/dev/null; then
  minisign -S -s "$build/signing/demo.key" -m "$work/bundle.zip" -x "$work/bundle.zip.minisig" >/dev/null </dev/null
  signature=("$work/bundle.zip.minisig")
  echo "signed with the build tree's demo key: the ensure verifies the signature"
fi
out=$(XDG_DATA_HOME="$work/data" HOME="$work/home" "$driver" ensure "$work/bundle.zip" "$runs" "${signature[@]}")
echo "$out"
ensure_ms=$(echo "$out" | awk '/^ensure_ms/ {print $2}')
unzip_ms=$(awk -v us="$unzip_us" 'BEGIN {printf "%.2f", us / 1000}')
echo "unzip_ms $unzip_ms"
awk -v e="$ensure_ms" -v u="$unzip_ms" 'BEGIN {printf "ratio ensure_time_vs_unzip %.2f target <= 1.0\n", e / u}'
