#!/usr/bin/env bash
# Fuzzes the scan for a bounded time, starting from the test fixtures;
# fails on any finding (the crashing input is left in the work folder).
#
#   bash fuzz/run.sh [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-180}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null

work="$root/build/fuzz/run"
rm -rf "$work"
mkdir -p "$work/corpus" "$work/findings"
for seed in "$root"/tests/cases/*/static.ini "$root"/examples/static.ini "$root"/fuzz/regressions/*; do
  [ -f "$seed" ] && cp "$seed" "$work/corpus/$(basename "$(dirname "$seed")")-$(basename "$seed")"
done

# Earlier findings must stay fixed.
if compgen -G "$root/fuzz/regressions/*" >/dev/null; then
  "$root/build/fuzz/fuzz/fuzz_scan" "$root"/fuzz/regressions/*
fi

"$root/build/fuzz/fuzz/fuzz_scan" -dict="$root/fuzz/dict.txt" -max_total_time="$seconds" \
  -max_len=4096 -artifact_prefix="$work/findings/" -print_final_stats=1 \
  "$work/corpus" 2>"$work/log" || { tail -40 "$work/log"; exit 1; }
grep -E "^#[0-9]+.*DONE|^stat::number_of_executed_units|^stat::peak_rss_mb" "$work/log"
