#!/usr/bin/env bash
# Times diskstamp and wavpour against small static C programs doing the least
# the same job needs (ref_*.c here) and, for the copies, against GNU cat
# writing the same bytes to a new file (in place, where the new file is synced,
# against the reference only); prints each against its target.
# Not a test; CI does not run it. Takes a few minutes.
#
#   bench/run.sh [build/bin]      ROUNDS=n (default 3) sets the rounds;
#                                 CANDIDATE=path times another diskstamp build
#                                 beside the two, for add and remove
#
# Needs hyperfine 1.15 or later (--output=FILE), GNU time at /usr/bin/time, cc
# and c++ able to link -static, awk, and about 5 GiB free in $TMPDIR.
#   Debian: apt-get install hyperfine time
#
# Every timed run creates a new output file (--prepare removes the last one).
# Each round runs every command of a case through hyperfine, one after another,
# a few runs each, so load that comes and goes hits them alike; a case's figure
# is the median over all its rounds' runs. Times are milliseconds.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
bin=$(realpath "${1:-build/bin}")
rounds=${ROUNDS:-3}

for need in hyperfine /usr/bin/time awk cc c++ readelf; do
  command -v "$need" >/dev/null || { echo "missing: $need" >&2; exit 1; }
done
for tool in diskstamp diskstamp_fallbacks wavpour; do
  [ -x "$bin/$tool" ] || { echo "no $tool in $bin (build it first)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/z80tools-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM HUP
mkdir "$work/times" "$work/ref" "$work/in"
in=$work/in out=$work/out.bin

for ref in ref_copy ref_check ref_wav; do
  cc -O2 -static -o "$work/ref/$ref" "$here/$ref.c"
done
ds=$bin/diskstamp
wp=$bin/wavpour
fb=$bin/diskstamp_fallbacks
declare -A prog_path=([ds]=$ds [fb]=$fb) prog_name=([ds]=diskstamp [fb]=fallbacks [cand]=candidate)
progs=(ds fb)
[ -z "${CANDIDATE:-}" ] || { progs+=(cand); prog_path[cand]=$(realpath "$CANDIDATE"); }
# A dynamically linked program pays the loader on every run, which is most of a
# small copy; the buffer-copy build is then rebuilt static from the same
# sources, with the Release flags, so the two copy paths differ in nothing else.
if readelf -l "$fb" | grep -q INTERP; then
  fb=$work/ref/diskstamp_fallbacks prog_path[fb]=$fb
  sources=(main.cc platform-posix.cc
    $(sed -n 's/^z80tools_add_tool(diskstamp SOURCES \(.*\))$/\1/p' "$root/diskstamp/CMakeLists.txt"))
  [ "${#sources[@]}" -gt 2 ] || { echo "no source list in diskstamp/CMakeLists.txt" >&2; exit 1; }
  c++ -std=c++20 -O3 -DNDEBUG -static -DDISKSTAMP_NAMED_TEMP_ONLY -DDISKSTAMP_BUFFER_COPY_ONLY \
    -I"$root/diskstamp" -o "$fb" "${sources[@]/#/$root/diskstamp/}"
  fb_note="(rebuilt static here: $bin/diskstamp_fallbacks is dynamically linked)"
fi

echo "diskstamp:  $ds"
echo "fallbacks:  $fb ${fb_note:-}"
[ -z "${CANDIDATE:-}" ] || echo "candidate:  $(realpath "$CANDIDATE")"
echo "wavpour:    $wp"
echo "hyperfine:  $(hyperfine --version); $(uname -sr); $(nproc) CPUs; ROUNDS=$rounds; medians"
echo "scratch:    $work ($(df -PT "$work" | awk 'NR == 2 { print $2 }'))"
echo

# time_runs KEY RUNS WARMUP [hyperfine options --] COMMAND: one round of KEY.
time_runs() {
  local key=$1 runs=$2 warmup=$3 json=$work/round.json
  shift 3
  local opts=()
  while [ "$1" != "--" ]; do opts+=("$1"); shift; done
  shift
  hyperfine -N --style none --warmup "$warmup" --runs "$runs" "${opts[@]}" \
    --export-json "$json" "$@" >/dev/null 2>"$work/hyperfine.err" ||
    { cat "$work/hyperfine.err" >&2; exit 1; }
  awk '/"times": \[/ { on = 1; next } on && /\]/ { exit } on { gsub(/[ ,]/, ""); print }' \
    "$json" >>"$work/times/$key"
}

# Median of a key's run times, in milliseconds.
median_ms() {
  sort -g "$work/times/$1" | awk '{ t[NR] = $1 }
    END { m = NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2; printf "%.3f", m * 1000 }'
}

peak_kib() {
  rm -f "$out"
  /usr/bin/time -f %M -o "$work/peak" "$@" >/dev/null 2>&1
  tail -n 1 "$work/peak"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
verdict() { awk -v v="$1" -v limit="$2" 'BEGIN { print (v <= limit ? "PASS" : "MISS") }'; }

kib=1024 mib=$((1024 * 1024))
sizes=(4K 48K 1M 64M 256M 1G)
declare -A bytes=([4K]=$((4 * kib)) [48K]=$((48 * kib)) [1M]=$mib [64M]=$((64 * mib))
  [256M]=$((256 * mib)) [1G]=$((1024 * mib)))
# Short runs are the noisiest, so they get more, shorter rounds.
declare -A runs=([4K]=20 [48K]=20 [1M]=10 [64M]=4 [256M]=4 [1G]=3)
declare -A warmup=([4K]=3 [48K]=3 [1M]=2 [64M]=1 [256M]=1 [1G]=1)
declare -A round_count=([4K]=$((5 * rounds)) [48K]=$((5 * rounds)) [1M]=$((4 * rounds))
  [64M]=$((2 * rounds)) [256M]=$rounds [1G]=$rounds)

# Inputs: random bytes, all written by dd in 1 MiB blocks, stamped file too: how
# a file was written (the page-cache folios it left) changes how fast it reads
# back by 10-15 %, so the tool's input and cat's must be written alike. cat's
# input for add is the stamped file (the bytes add writes); for remove, the
# plain file.
for size in "${sizes[@]}"; do
  head -c "${bytes[$size]}" /dev/urandom | dd of="$in/$size" bs=1M iflag=fullblock status=none
  "$ds" "$in/$size" "$work/stamped" >/dev/null 2>&1
  dd if="$work/stamped" of="$in/$size.stamped" bs=1M status=none
  rm "$work/stamped"
done

echo "Timing add and remove ..." >&2
for size in "${sizes[@]}"; do
  for op in add remove; do
    if [ "$op" = add ]; then
      src=$in/$size ds_args=() catin=$in/$size.stamped
    else
      src=$in/$size.stamped ds_args=(-r) catin=$in/$size
    fi
    for ((r = 0; r < round_count[$size]; r++)); do
      common=("${runs[$size]}" "${warmup[$size]}" --prepare "rm -f $out")
      time_runs "$op.$size.cat" "${common[@]}" --output="$out" -- "cat $catin"
      time_runs "$op.$size.ref" "${common[@]}" -- "$work/ref/ref_copy $op $src $out"
      for prog in "${progs[@]}"; do
        time_runs "$op.$size.$prog" "${common[@]}" -- "${prog_path[$prog]} ${ds_args[*]} $src $out"
      done
    done
    cmp -s "$out" "$catin" || { echo "$op $size: the output differs from cat's" >&2; exit 1; }
    rm -f "$out"
    /usr/bin/time -f %M -o "$work/peak" cat "$catin" >"$out"
    echo "$(tail -n 1 "$work/peak")" >"$work/times/$op.$size.cat.peak"
    peak_kib "$work/ref/ref_copy" "$op" "$src" "$out" >"$work/times/$op.$size.ref.peak"
    for prog in "${progs[@]}"; do
      peak_kib "${prog_path[$prog]}" "${ds_args[@]}" "$src" "$out" >"$work/times/$op.$size.$prog.peak"
    done
    rm -f "$out"
  done
done

# In place: a stamped file stamped afresh over itself (-f drops the old
# header), the same bytes every run; ref_copy restamp does the same. Both sync
# the new file before it takes the name, the input being the only copy.
inplace_sizes=(4K 1M 256M)
echo "Timing in place ..." >&2
for size in "${inplace_sizes[@]}"; do
  f=$work/inplace.$size
  dd if="$in/$size.stamped" of="$f" bs=1M status=none
  for ((r = 0; r < round_count[$size]; r++)); do
    common=("${runs[$size]}" "${warmup[$size]}")
    time_runs "inplace.$size.ref" "${common[@]}" -- "$work/ref/ref_copy restamp $f $f"
    for prog in "${progs[@]}"; do
      time_runs "inplace.$size.$prog" "${common[@]}" -- "${prog_path[$prog]} -f $f $f"
    done
  done
  cmp -s "$f" "$in/$size.stamped" || { echo "in place $size: the file is not what it was" >&2; exit 1; }
  peak_kib "$work/ref/ref_copy" restamp "$f" "$f" >"$work/times/inplace.$size.ref.peak"
  for prog in "${progs[@]}"; do
    peak_kib "${prog_path[$prog]}" -f "$f" "$f" >"$work/times/inplace.$size.$prog.peak"
  done
  rm -f "$f"
done

echo "Timing check and wavpour ..." >&2
for size in 4K 1G; do
  for ((r = 0; r < 5 * rounds; r++)); do
    time_runs "check.$size.ds" 40 3 -- "$ds -c 2147483647 $in/$size.stamped"
    time_runs "check.$size.ref" 40 3 -- "$work/ref/ref_check $in/$size.stamped"
  done
  peak_kib "$ds" -c 2147483647 "$in/$size.stamped" >"$work/times/check.$size.ds.peak"
done

# WAVs: mono, 8-bit, PCM. make_wav FILE RATE SAMPLES [JUNK]: a "fmt " chunk,
# then a JUNK chunk of JUNK bytes (a hole) when asked for, then "data".
le() {
  local value=$1 count=$2 i
  for ((i = 0; i < count; i++)); do
    printf "\\x$(printf %02x $((value >> (8 * i) & 255)))"
  done
}
make_wav() {
  local file=$1 rate=$2 samples=$3 junk=${4:-0}
  local riff=$((4 + 8 + 16 + 8 + samples + (samples & 1)))
  [ "$junk" -eq 0 ] || riff=$((riff + 8 + junk))
  {
    printf RIFF; le "$riff" 4; printf 'WAVEfmt '; le 16 4
    le 1 2; le 1 2; le "$rate" 4; le "$rate" 4; le 1 2; le 8 2
    [ "$junk" -eq 0 ] || { printf JUNK; le "$junk" 4; }
  } >"$file"
  [ "$junk" -eq 0 ] || truncate -s "+$junk" "$file"
  {
    printf data; le "$samples" 4; head -c "$samples" /dev/urandom
    [ $((samples & 1)) -eq 0 ] || printf '\0'
  } >>"$file"
}
make_wav "$in/4k.wav" 8000 4096
make_wav "$in/junk.wav" 8000 4096 $((256 * mib - 4096 - 64))
make_wav "$in/1hz.wav" 1 5000
# A RIFF size of 0xFFFFFFFF, a "fmt " chunk, then zeros: empty chunks, 8 bytes
# each, to the end of the input, where the walk is cut short. As a 4 GiB file
# with a hole (4 KiB on disk), and fed through a pipe, 1 GiB from /dev/zero.
# The file is timed warm (read before) and cold: a new file made before each
# run, none of whose hole the page cache holds yet.
{
  printf RIFF; le $((0xffffffff)) 4; printf 'WAVEfmt '; le 16 4
  le 1 2; le 1 2; le 8000 4; le 8000 4; le 1 2; le 8 2
} >"$in/zeros.head"
cp "$in/zeros.head" "$in/zeros.wav"
truncate -s 4G "$in/zeros.wav"
pipe_bytes=$((1024 * mib))
zeros_pipe="bash -c '{ cat $in/zeros.head; head -c $pipe_bytes /dev/zero; } | $wp /dev/stdin 0'"
for w in "$wp $in/zeros.wav 0" "$zeros_pipe"; do
  status=0
  msg=$(bash -c "$w" 2>&1 >/dev/null) || status=$?
  [ "$status" -eq 1 ] && [ "${msg##*: }" = "cut short in a chunk header" ] ||
    { echo "$w: status $status, $msg" >&2; exit 1; }
done

values() { grep -o '&' | wc -l; }
wp_values=$("$wp" "$in/4k.wav" 0 | values)
ref_values=$("$work/ref/ref_wav" "$in/4k.wav" | values)
[ "$wp_values" -eq "$ref_values" ] ||
  { echo "wavpour writes $wp_values values, ref_wav $ref_values" >&2; exit 1; }
wp_1hz_bytes=$("$wp" "$in/1hz.wav" 0 | wc -c)

for ((r = 0; r < 5 * rounds; r++)); do
  time_runs wav.4k.wp 40 3 -- "$wp $in/4k.wav 0"
  time_runs wav.4k.ref 40 3 -- "$work/ref/ref_wav $in/4k.wav"
  time_runs wav.junk.wp 40 3 -- "$wp $in/junk.wav 0"
done
for ((r = 0; r < rounds; r++)); do
  time_runs wav.1hz.wp 5 1 -- "$wp $in/1hz.wav 0"
  time_runs wav.zeros.wp 3 1 -i -- "$wp $in/zeros.wav 0"
  time_runs wav.zeros_cold.wp 3 0 -i --prepare \
    "sh -c 'rm -f $in/cold.wav && cp $in/zeros.head $in/cold.wav && truncate -s 4G $in/cold.wav'" \
    -- "$wp $in/cold.wav 0"
  time_runs wav.pipe.wp 5 1 -i -- "$zeros_pipe"
done
for w in 4k junk 1hz; do
  peak_kib "$wp" "$in/$w.wav" 0 >"$work/times/wav.$w.wp.peak"
done
peak_kib "$wp" "$in/zeros.wav" 0 >"$work/times/wav.zeros.wp.peak" || true  # status 1, as checked

# The table.
peak() { cat "$work/times/$1.peak"; }
mem_limit=2048
printf '\n%-7s %-5s %-10s %10s %10s %10s %6s %6s %-14s %9s %s\n' \
  operation size program "time ms" "cat ms" "ref ms" "x cat" "x ref" "target" "peak KiB" "(<= 2048)"
for op in add remove; do
  for size in "${sizes[@]}"; do
    cat_ms=$(median_ms "$op.$size.cat") ref_ms=$(median_ms "$op.$size.ref")
    for prog in "${progs[@]}"; do
      t=$(median_ms "$op.$size.$prog")
      xcat=$(ratio "$t" "$cat_ms") xref=$(ratio "$t" "$ref_ms")
      case $size in
        4K | 48K) target="x ref <= 1.15 $(verdict "$xref" 1.15)" ;;
        *) target="x cat <= 1.10 $(verdict "$xcat" 1.10)" ;;
      esac
      printf '%-7s %-5s %-10s %10s %10s %10s %6s %6s %-14s %9s %s\n' "$op" "$size" "${prog_name[$prog]}" \
        "$t" "$cat_ms" "$ref_ms" "$xcat" "$xref" "$target" "$(peak "$op.$size.$prog")" \
        "$(verdict "$(peak "$op.$size.$prog")" $mem_limit)"
    done
  done
  printf '%-7s peak KiB of cat / ref_copy: ' "$op"
  for size in "${sizes[@]}"; do
    printf '%s %s/%s  ' "$size" "$(peak "$op.$size.cat")" "$(peak "$op.$size.ref")"
  done
  echo
done

for size in "${inplace_sizes[@]}"; do
  ref_ms=$(median_ms "inplace.$size.ref")
  for prog in "${progs[@]}"; do
    t=$(median_ms "inplace.$size.$prog")
    xref=$(ratio "$t" "$ref_ms")
    case $size in
      4K) target="x ref <= 1.15 $(verdict "$xref" 1.15)" ;;
      *) target="x ref <= 1.10 $(verdict "$xref" 1.10)" ;;
    esac
    printf '%-7s %-5s %-10s %10s %10s %10s %6s %6s %-14s %9s %s\n' "inplace" "$size" \
      "${prog_name[$prog]}" "$t" "-" "$ref_ms" "-" "$xref" "$target" \
      "$(peak "inplace.$size.$prog")" "$(verdict "$(peak "inplace.$size.$prog")" $mem_limit)"
  done
done
printf '%-7s peak KiB of ref_copy: ' inplace
for size in "${inplace_sizes[@]}"; do printf '%s %s  ' "$size" "$(peak "inplace.$size.ref")"; done
echo

echo
c4=$(median_ms check.4K.ds) c1=$(median_ms check.1G.ds)
printf 'check 4K:  diskstamp %s ms, ref_check %s ms (x ref %s), peak %s KiB %s\n' "$c4" \
  "$(median_ms check.4K.ref)" "$(ratio "$c4" "$(median_ms check.4K.ref)")" \
  "$(peak check.4K.ds)" "$(verdict "$(peak check.4K.ds)" $mem_limit)"
printf 'check 1G:  diskstamp %s ms, ref_check %s ms (x ref %s), peak %s KiB %s\n' "$c1" \
  "$(median_ms check.1G.ref)" "$(ratio "$c1" "$(median_ms check.1G.ref)")" \
  "$(peak check.1G.ds)" "$(verdict "$(peak check.1G.ds)" $mem_limit)"
x=$(ratio "$c1" "$c4")
printf 'check 1G / check 4K: %s (<= 1.10 %s)\n' "$x" "$(verdict "$x" 1.10)"

echo
w4=$(median_ms wav.4k.wp) r4=$(median_ms wav.4k.ref) wj=$(median_ms wav.junk.wp)
x=$(ratio "$w4" "$r4")
printf 'wavpour 4 KiB WAV:  %s ms, ref_wav %s ms (%s values each): x ref %s (<= 1.20 %s)\n' \
  "$w4" "$r4" "$wp_values" "$x" "$(verdict "$x" 1.20)"
x=$(ratio "$wj" "$w4")
printf 'wavpour 256 MiB junk WAV: %s ms: x the 4 KiB WAV %s (<= 1.10 %s)\n' "$wj" "$x" \
  "$(verdict "$x" 1.10)"
h=$(median_ms wav.1hz.wp)
rate=$(awk -v b="$wp_1hz_bytes" -v ms="$h" 'BEGIN { printf "%.0f", b / 1e6 / (ms / 1000) }')
printf 'wavpour 1 Hz WAV, %s bytes to /dev/null: %s ms = %s MB/s (>= 250 %s)\n' \
  "$wp_1hz_bytes" "$h" "$rate" "$(awk -v r="$rate" 'BEGIN { print (r >= 250 ? "PASS" : "MISS") }')"
z=$(median_ms wav.zeros.wp)
printf 'wavpour 4 GiB file of empty chunks (a hole), cut short: %s ms (< 3000 %s)\n' "$z" \
  "$(verdict "$z" 3000)"
z=$(median_ms wav.zeros_cold.wp)
printf 'wavpour 4 GiB file of empty chunks, new each run (cold), cut short: %s ms (< 3000 %s)\n' \
  "$z" "$(verdict "$z" 3000)"
p=$(median_ms wav.pipe.wp)
rate=$(awk -v b="$pipe_bytes" -v ms="$p" 'BEGIN { printf "%.0f", b / 1e6 / (ms / 1000) }')
printf 'wavpour 1 GiB of empty chunks through a pipe, cut short: %s ms = %s MB/s (>= 1000 %s)\n' \
  "$p" "$rate" "$(awk -v r="$rate" 'BEGIN { print (r >= 1000 ? "PASS" : "MISS") }')"
for w in 4k junk 1hz zeros; do
  printf 'wavpour peak on the %s WAV: %s KiB (<= 2048 %s)\n' "$w" "$(peak "wav.$w.wp")" \
    "$(verdict "$(peak "wav.$w.wp")" $mem_limit)"
done
