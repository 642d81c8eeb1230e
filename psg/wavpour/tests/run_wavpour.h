// The built wavpour, run through the shared runner, and the lines it writes to
// standard error. Its output is capped at the runner's 1 MiB, so a run that
// writes without end is cut off; the longest expected output is some 40 KiB.
#pragma once

#include <string>
#include <vector>

#include "test_support.h"

using test_support::run_result;

inline run_result run_wavpour(const std::vector<std::string>& args,
                              const test_support::run_options& options = {}) {
  return test_support::run_program(WAVPOUR_BINARY, args, options);
}

// Why `file` gave nothing to convert, as wavpour words it on standard error.
inline std::string wavpour_reason(const std::string& file, const std::string& reason) {
  return "wavpour: " + file + ": " + reason + "\n";
}

// The warning for a file that declares samples wider than 8 bits.
inline std::string width_warning(const std::string& file, int bits) {
  return wavpour_reason(file, "warning: " + std::to_string(bits) +
                                  "-bit samples; each byte is read as one 8-bit sample (make an "
                                  "8-bit file with: sox in.wav -b 8 out.wav)");
}
