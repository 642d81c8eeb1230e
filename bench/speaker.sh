#!/usr/bin/env bash
# Prints what the example players sound like at the speaker: SINAD for each
# wavpour mode (and an ideal 8-bit DAC) on each test sound, and the idle
# noise on silence relative to a full-scale sine. The figures come from the
# examples' speaker tests (see examples/tests/speaker_test.cc): the model
# renders the AY's output from the players' register writes on an emulated
# Z80 under each known volume curve (level_map.cc's, and the Spectrum 128's
# that Fuse uses), and the same binaries are recorded as they play in Fuse.
# One row for each way of hearing a player, one column for each sound.
# Not a test; CI does not run it.
#
#   bench/speaker.sh [build-test/bin]
#
# Needs a build with the tests (cmake --workflow --preset test), and sox,
# espeak-ng, pasmo, fuse-sdl and fmfconv on PATH.
set -euo pipefail

bin=$(realpath "${1:-build-test/bin}")
[ -x "$bin/examples_tests" ] || { echo "no examples_tests in $bin (build the tests first)" >&2; exit 1; }

out=$("$bin/examples_tests" --gtest_filter='Speaker.*' 2>&1) || { echo "$out" >&2; exit 1; }
grep -q '^\[  SKIPPED \]' <<<"$out" && { echo "$out" >&2; exit 1; }
# Each test prints a table of sounds by ways; both are turned round and put
# one under the other, the model's first.
grep ' | ' <<<"$out" | awk -F ' [|] ' '
  /^SINAD/ { base = ways; for (i = 2; i <= NF; i++) way[ways++] = $i; sounds = 0; next }
  { if (base == 0) sound[sounds] = $1; for (i = 2; i <= NF; i++) cell[base + i - 2, sounds] = $i; sounds++ }
  END {
    printf "%-30s", "SINAD dB, idle noise dB"
    for (s = 0; s < sounds; s++) printf "%15s", sound[s]
    print ""
    for (w = 0; w < ways; w++) {
      printf "%-30s", way[w]
      for (s = 0; s < sounds; s++) printf "%15s", cell[w, s]
      print ""
    }
  }'
