// The built wavpour, run through the shared runner. Its output is capped at
// the runner's 1 MiB, so a run that writes without end is cut off; the longest
// expected output is some 40 KiB.
#pragma once

#include <string>
#include <vector>

#include "test_support.h"

using test_support::run_result;

inline run_result run_wavpour(const std::vector<std::string>& args,
                              const test_support::run_options& options = {}) {
  return test_support::run_program(WAVPOUR_BINARY, args, options);
}
