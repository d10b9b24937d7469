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

# Most of the time on short inputs, where most cases lie; the rest on
# inputs up to a megabyte, started from long runs of the mark's bytes and
# blanks, which no short input can reach.
short_seconds=$(( seconds * 2 / 3 ))
long_seconds=$(( seconds - short_seconds ))
"$root/build/fuzz/fuzz/fuzz_scan" -dict="$root/fuzz/dict.txt" -max_total_time="$short_seconds" \
  -max_len=4096 -artifact_prefix="$work/findings/" -print_final_stats=1 \
  "$work/corpus" 2>"$work/log" || { tail -40 "$work/log"; exit 1; }
grep -E "^#[0-9]+.*DONE|^stat::number_of_executed_units|^stat::peak_rss_mb" "$work/log"

mkdir -p "$work/long"
python3 - "$work/long" <<'PY'
import sys
megabyte = 1 << 20
for name, unit in [("marks", b"\xef\xbb\xbf"), ("ligatures", b"\xef\xbb\xbb"),
                   ("guillemets", b"\xbb "), ("spaced_marks", b"\xef \xbb\t\xbf")]:
    run = unit * (megabyte // len(unit))
    with open(f"{sys.argv[1]}/{name}", "wb") as seed:
        seed.write(b"[buildings.House$A]\r\n" + run + b"[buildings.House$B]\r\n")
PY
"$root/build/fuzz/fuzz/fuzz_scan" -dict="$root/fuzz/dict.txt" -max_total_time="$long_seconds" \
  -max_len=1048576 -len_control=0 -artifact_prefix="$work/findings/" -print_final_stats=1 \
  "$work/long" 2>"$work/log-long" || { tail -40 "$work/log-long"; exit 1; }
grep -E "^#[0-9]+.*DONE|^stat::number_of_executed_units|^stat::peak_rss_mb" "$work/log-long"
