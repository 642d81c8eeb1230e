#!/usr/bin/env bash
# Races diskstamp as a hostile user would and prints what the runs did: in
# each folder given, another process swaps an existing output's name with
# another file's over and over while each run goes, and makes a file at a new
# output's name at a random moment (diskstamp/tests/race.cc says how each run
# is judged). 10,000 runs per build and folder (RUNS=n for another count);
# with WINE_DISKSTAMP=path/diskstamp.exe also 1,000 runs (WINE_RUNS=n) of the
# Windows build under Wine in the first folder. Not a test; CI does not run it.
#
#   bench/race.sh [build/bin] FOLDER...   e.g. /tmp, a tmpfs, a bindfs mount
#
# Prints, per folder and build, the counts race prints; it ends with status 1
# when any run replaced a file it did not find, lost one, or left a temporary
# file behind.
set -euo pipefail

bin=$(realpath "${1:-build/bin}")
shift || true
[ $# -gt 0 ] || { echo "usage: bench/race.sh [build/bin] FOLDER..." >&2; exit 2; }
for tool in diskstamp diskstamp_fallbacks diskstamp_race; do
  [ -x "$bin/$tool" ] || { echo "no $tool in $bin (build the test preset first)" >&2; exit 1; }
done
runs=${RUNS:-10000}
status=0
for folder in "$@"; do
  type=$(df -PT "$folder" | awk 'NR == 2 { print $2 }')
  for build in diskstamp diskstamp_fallbacks; do
    echo "== $folder ($type), $build, $runs runs"
    "$bin/diskstamp_race" -n "$runs" "$folder" "$bin/$build" || status=1
  done
done
if [ -n "${WINE_DISKSTAMP:-}" ]; then
  folder=$1
  echo "== $folder, $WINE_DISKSTAMP under Wine, ${WINE_RUNS:-1000} runs"
  # Wine keeps no Unix modes: the swaps start once the temporary file is there.
  "$bin/diskstamp_race" -p -n "${WINE_RUNS:-1000}" "$folder" wine "$(realpath "$WINE_DISKSTAMP")" ||
    status=1
fi
exit $status
