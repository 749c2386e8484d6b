#!/usr/bin/env bash
# Runs one libFuzzer target for a bounded time with a fixed seed, on a fresh copy of
# its seed corpus: either a folder of seeds, or a script that writes them.
#   run-fuzzer.sh FUZZER SEEDS WORK_DIR SECONDS [libFuzzer options...]
set -euo pipefail
fuzzer=$1 seeds=$2 work=$3 seconds=$4
shift 4

rm -rf "$work"
mkdir -p "$work"
if [ -d "$seeds" ]; then
  cp "$seeds"/* "$work/"
else
  python3 "$seeds" "$work"
fi
exec "$fuzzer" -seed=1 -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 "$@" "$work"
