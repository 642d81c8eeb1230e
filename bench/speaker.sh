#!/usr/bin/env bash
# Prints what the example players sound like at the speaker: SINAD for each
# wavpour mode (and an ideal 8-bit DAC) on each test sound, and the idle
# noise on silence relative to a full-scale sine. The figures come from the
# examples' speaker test, which renders the AY's output from the players'
# register writes on an emulated Z80 (see examples/tests/speaker_test.cc).
# Not a test; CI does not run it.
#
#   bench/speaker.sh [build-test/bin]
#
# Needs a build with the tests (cmake --workflow --preset test), and sox,
# espeak-ng and pasmo on PATH.
set -euo pipefail

bin=$(realpath "${1:-build-test/bin}")
[ -x "$bin/examples_tests" ] || { echo "no examples_tests in $bin (build the tests first)" >&2; exit 1; }

out=$("$bin/examples_tests" --gtest_filter='Speaker.*' 2>&1) || { echo "$out" >&2; exit 1; }
grep -q '^\[  SKIPPED \]' <<<"$out" && { echo "$out" >&2; exit 1; }
grep ' | ' <<<"$out" | awk -F ' [|] ' '{ printf "%-24s", $1; for (i = 2; i <= NF; i++) printf "%17s", $i; print "" }'
