#!/usr/bin/env bash
# Times diskstamp's add and remove against cat copying the same bytes, on a 48 KiB
# file (where starting the process is most of the cost) and a 256 MiB file, and
# reports the time ratios and peak memory. Not a test; CI does not run it.
#
# Needs: hyperfine 1.15 or later (--output=FILE), GNU time at /usr/bin/time, awk,
# optionally strace (counts the system calls), about 1 GiB free in $TMPDIR, and a built diskstamp:
#   Debian: apt-get install hyperfine time
#   usage:  bench/diskstamp-bench.sh [path/to/diskstamp]   (default build/bin/diskstamp)
set -euo pipefail

tool=$(realpath "${1:-build/bin/diskstamp}")
for need in hyperfine /usr/bin/time awk; do
  command -v "$need" >/dev/null || { echo "missing: $need" >&2; exit 1; }
done
[ -x "$tool" ] || { echo "no diskstamp at $tool (build it first)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/diskstamp-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Mean run time in milliseconds of one command, from hyperfine's CSV export.
mean_ms() {
  local csv=$work/result.csv runs=$1
  shift
  hyperfine -N --warmup 3 --runs "$runs" --prepare "rm -f $work/out" --export-csv "$csv" \
    "$@" >/dev/null 2>&1
  awk -F, 'NR == 2 { printf "%.3f", $2 * 1000 }' "$csv"
}

peak_kib() {
  rm -f "$work/out"
  /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

bench_size() {
  local label=$1 kib=$2 runs=$3
  local in=$work/in.bin stamped=$work/stamped.bin
  head -c "$((kib * 1024))" /dev/urandom >"$in"
  "$tool" "$in" "$stamped" >/dev/null
  head -c 128 "$stamped" >"$work/header"
  cat "$work/header" "$in" >"$work/cat-add-in"   # cat copies as many bytes as add writes

  local cat_ms add_ms remove_ms
  cat_ms=$(mean_ms "$runs" --output="$work/out" "cat $work/cat-add-in")
  add_ms=$(mean_ms "$runs" "$tool $in $work/out")
  remove_ms=$(mean_ms "$runs" "$tool -r $stamped $work/out")

  local cat_peak add_peak remove_peak
  cat_peak=$(rm -f "$work/out"; /usr/bin/time -f %M sh -c "exec cat $work/cat-add-in >$work/out" 2>&1 | tail -n 1)
  add_peak=$(peak_kib "$tool" "$in" "$work/out")
  remove_peak=$(peak_kib "$tool" -r "$stamped" "$work/out")

  printf '%-8s cat %9.3f ms | add %9.3f ms (%sx cat) | remove %9.3f ms (%sx cat)\n' \
    "$label" "$cat_ms" "$add_ms" "$(ratio "$add_ms" "$cat_ms")" \
    "$remove_ms" "$(ratio "$remove_ms" "$cat_ms")"
  printf '%-8s peak RSS: cat %s KiB, add %s KiB, remove %s KiB; over input: add %s KiB, remove %s KiB\n' \
    "$label" "$cat_peak" "$add_peak" "$remove_peak" "$((add_peak - kib))" "$((remove_peak - kib))"

  # With strace at hand, show that the data moves in one read and one write.
  if command -v strace >/dev/null; then
    rm -f "$work/out"
    strace -e trace=read,write -o "$work/trace" "$tool" "$in" "$work/out" >/dev/null
    printf '%-8s add system calls moving the data: %s read, %s write\n' "$label" \
      "$(grep -c "^read(3, .* = $((kib * 1024))\$" "$work/trace")" \
      "$(grep -c "^write(3, .* = $((kib * 1024))\$" "$work/trace")"
  fi
}

echo "diskstamp: $tool"
bench_size "48 KiB" 48 300
bench_size "256 MiB" $((256 * 1024)) 10
