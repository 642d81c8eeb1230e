// The derivation of psg3_table.asm, the three-channel player's table: for each
// sample value the volume settings of channels A, B and C, fitted to a
// straight line under every AY volume curve at once.
#pragma once

#include <vector>

#include "ay_curves.h"
#include "test_support.h"

struct psg3_fit {
  // Per curve, in the order of the curves given: the summed output of the
  // three channels that sample value 255 aims at (the line runs from 0).
  std::vector<double> tops;
  // What a sample's channel beyond the first that changes from the value
  // below costs, in squared steps of the line.
  double change_cost;
  // The step's timing: A's write lands 32 T-states before B's and C's 32
  // after, so where C's output less A's changes from one sample to the next
  // the step lands off B's write, smeared in time, by as much as that change
  // (over a sample's 443 T-states, in steps of the line). What that spread
  // costs at a value, squared, and what its change from the value below
  // costs, squared: the first keeps it near zero over the whole range, as a
  // jump between distant values changes it by their difference.
  double spread_weight;
  double timing_weight;
};

// The path through the sample values that costs least: at each value the
// squared distance from each curve's line, in steps of that line, and the
// spread, plus what the move from the value below costs. Each value chooses among the triples
// of settings nearest its points on the lines, and a move must not take the
// summed output down under any curve. 768 bytes, A's 256 settings, then B's,
// then C's; empty when no path rises under every curve.
test_support::bytes fit_psg3_table(const std::vector<ay_curve>& curves, const psg3_fit& fit);

// The fit of psg3_table.asm to ay_curves(): the tops, and the costs of a
// channel more and of the smear, chosen by trying values around them and
// measuring each table in the speaker tests, in the model and in Fuse.
inline const psg3_fit kPsg3Fit = {{0.8, 1.016}, 0.3, 0.3, 1};
