#!/usr/bin/env bash
# Times building-index on 256 MiB inputs against what no implementation can
# avoid, and against the same job in awk; prints every figure as a ratio
# measured in this one run. Needs hyperfine and mawk (Debian packages).
#
#   bash bench/run.sh [SIZE_MIB]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
size_mib=${1:-256}
runs=${RUNS:-15}
awk_runs=${AWK_RUNS:-3}

for tool in hyperfine mawk cmake; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (apt-get install $tool)" >&2; exit 1; }
done

cmake --preset default >/dev/null
cmake --build --preset default >/dev/null
bin="$root/build/default"
tool="$bin/building-index"

# A RAM-backed folder keeps the disk out of the figures.
base=${BENCH_DIR:-$([ -d /dev/shm ] && echo /dev/shm || echo "${TMPDIR:-/tmp}")}
work=$(mktemp -d "$base/building-index-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

median() {  # the median column of a hyperfine CSV export, for one command
  awk -F, -v row="$2" 'NR == row + 1 { print $4 }' "$1"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
ms() { awk -v s="$1" 'BEGIN { printf "%.1f", s * 1000 }'; }
seconds_taken() {  # one run of a shell command, wall time in seconds
  local start=$EPOCHREALTIME
  (eval "$1") >/dev/null
  awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { print b - a }'
}
# The median of the ratios of runs taken in turn, A then B: a busy spell
# of the machine then slows both sides of a pair alike, which a median of
# each side's own runs, taken one after the other, does not promise.
paired_ratio() {
  local i
  for ((i = 0; i < runs; i++)); do
    awk -v a="$(seconds_taken "$1")" -v b="$(seconds_taken "$2")" 'BEGIN { print a / b }'
  done | sort -g | awk '{ r[NR] = $1 } END { printf "%.2f", (NR % 2) ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2 }'
}

echo "machine: $(nproc) cores, $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)"
echo "input: $size_mib MiB in $base, medians of $runs runs ($awk_runs for awk)"
echo "tool/floor: the median ratio of $runs pairs of runs, tool then floor, taken in turn"
echo
printf '%-12s %7s %9s %9s %9s %9s %9s %10s %9s %7s\n' profile "out/in" tool floor yardstick awk \
  "tool/floor" "tool/yard" "awk/tool" verdict
for profile in dense sparse beyond_ascii; do
  dir="$work/$profile"
  mkdir -p "$dir/tool" "$dir/awk"
  "$bin/bench/make_static_ini" "$profile" $((size_mib * 1024 * 1024)) 1 > "$dir/static.ini"
  # An input changed in the last three seconds is also watched for writes,
  # which costs a run several milliseconds more; a data file is rarely run
  # on that soon after it is saved.
  sleep 3
  ln -s ../static.ini "$dir/tool/static.ini"
  ln -s ../static.ini "$dir/awk/static.ini"

  # The awk script must do the same job: same four files, byte for byte;
  # it writes names beyond ASCII unescaped, so there only the text listings.
  (cd "$dir/tool" && "$tool")
  (cd "$dir/awk" && mawk -f "$root/bench/listings.awk" static.ini)
  compared="_StaticInfoZORPlus.txt _StaticInfoSTD.txt"
  [ "$profile" = beyond_ascii ] || compared+=" _StaticImagesZOPPlus.html _StaticImagesSTD.html"
  for listing in $compared; do
    cmp -s "$dir/tool/$listing" "$dir/awk/$listing" ||
      { echo "bench: the awk script's $listing differs from the tool's ($profile)" >&2; exit 1; }
  done
  written=$(cat "$dir"/tool/_Static* | wc -c)
  input_size=$(stat -c %s "$dir/static.ini")

  # The floor: the input read once in the tool's block size and the
  # listings' bytes written in its write size, to four files, nothing else.
  sizes=$(for listing in _StaticInfoZORPlus.txt _StaticImagesZOPPlus.html _StaticInfoSTD.txt \
    _StaticImagesSTD.html; do stat -c %s "$dir/tool/$listing"; done | tr '\n' ' ')
  mkdir -p "$dir/floor"
  floor="cd $dir/floor && $bin/bench/floor $dir/static.ini $sizes"
  # Reading every byte once and writing as much as the tool writes.
  yardstick="wc -l < $dir/static.ini > /dev/null; head -c $written $dir/static.ini > $dir/copy"
  hyperfine --style none -w 2 -r "$runs" --export-csv "$dir/fast.csv" \
    "cd $dir/tool && $tool" "$yardstick" "$floor" >/dev/null
  hyperfine --style none -w 1 -r "$awk_runs" --export-csv "$dir/awk.csv" \
    "cd $dir/awk && mawk -f $root/bench/listings.awk static.ini" >/dev/null
  t_tool=$(median "$dir/fast.csv" 1)
  t_yard=$(median "$dir/fast.csv" 2)
  t_floor=$(median "$dir/fast.csv" 3)
  t_awk=$(median "$dir/awk.csv" 1)
  tool_floor=$(paired_ratio "cd $dir/tool && $tool" "$floor")
  tool_yard=$(ratio "$t_tool" "$t_yard")
  awk_tool=$(ratio "$t_awk" "$t_tool")
  most=$([ "$profile" = sparse ] && echo 1.5 || echo 2.0)
  verdict=$(awk -v f="$tool_floor" -v a="$awk_tool" -v m="$most" \
    'BEGIN { print (f <= m && a >= 10) ? "met" : "MISSED" }')
  [ "$profile" = beyond_ascii ] && verdict="($verdict)"
  printf '%-12s %7s %7sms %7sms %7sms %7sms %10s %9s %9s %7s\n' "$profile" \
    "$(ratio "$written" "$input_size")" "$(ms "$t_tool")" "$(ms "$t_floor")" "$(ms "$t_yard")" \
    "$(ms "$t_awk")" "$tool_floor" "$tool_yard" "$awk_tool" "$verdict"
  rm -rf "$dir/copy" "$dir/floor"
done

echo
# The bundled example on the disk the repository is on, as a user runs it:
# the tool against reading the same file with cat, and the share of the
# tool's time that its flushes take (the same run with them made no-ops).
disk=$(mktemp -d "$root/build/bench-example.XXXXXX")
trap 'rm -rf "$work" "$disk"' EXIT
cp "$root/examples/static.ini" "$disk/"
hyperfine -N --style none -w 20 -r "${SMALL_RUNS:-300}" --export-csv "$disk/small.csv" \
  "sh -c 'cd $disk && exec $tool'" \
  "sh -c 'cd $disk && LD_PRELOAD=$bin/bench/libno_flush.so exec $tool'" \
  "sh -c 'exec cat $disk/static.ini'" >/dev/null
t_example=$(median "$disk/small.csv" 1)
t_unflushed=$(median "$disk/small.csv" 2)
t_cat=$(median "$disk/small.csv" 3)
echo "the example on $(df --output=fstype "$disk" | tail -1) (medians of ${SMALL_RUNS:-300}):" \
  "tool $(ms "$t_example") ms, cat $(ms "$t_cat") ms, tool/cat $(ratio "$t_example" "$t_cat");" \
  "flushing $(awk -v a="$t_example" -v b="$t_unflushed" 'BEGIN { printf "%.0f", 100 * (a - b) / a }')% of the tool's time"
echo
small="$work/small"
mkdir -p "$small"
"$bin/bench/make_static_ini" dense $((1024 * 1024)) 1 > "$small/static.ini"
# A single reading varies by a hundred KiB or so from run to run, whatever
# the input (where the loader places things): take the median of nine.
peak_rss_median() {
  for _ in 1 2 3 4 5 6 7 8 9; do (cd "$1" && "$bin/bench/peak_rss" "$tool"); done | sort -n | sed -n 5p
}
rss_small=$(peak_rss_median "$small")
rss_large=$(peak_rss_median "$work/dense/tool")
growth=$((rss_large - rss_small))
echo "peak resident memory (median of 9): ${rss_small} KiB at 1 MiB input, ${rss_large} KiB at $size_mib MiB (dense):" \
  "${growth} KiB more, $([ "$growth" -le 64 ] && echo met || echo MISSED) (at most 64 KiB)"
echo "targets: tool at most 2.0 x the floor (dense), 1.5 x (sparse); awk at least 10 x slower;"
echo "  beyond_ascii, every name escaped, has no target of its own: its verdict, in brackets, is dense's"
