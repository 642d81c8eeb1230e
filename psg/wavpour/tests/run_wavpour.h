// The built wavpour, run through the shared runner, and the lines it writes to
// standard error. Its output is capped at the runner's 1 MiB, so a run that
// writes without end is cut off; the longest expected output is some 40 KiB.
#pragma once

#include <cstdint>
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

// The warning for a "data" chunk of more samples than the cap converts, when
// the input holds more: `held` is what the warning says in its brackets
// ("0.51 s of 0.63 s at 8000 Hz; -n 5000 converts them all").
inline std::string long_sound_warning(const std::string& file, std::uint64_t declared,
                                      const std::string& held, std::uint32_t cap = 4096) {
  return wavpour_reason(file, "warning: only the first " + std::to_string(cap) + " of the " +
                                  std::to_string(declared) +
                                  " samples the \"data\" chunk declares are converted (" + held +
                                  ")");
}

// The second line of a refusal that sox can mend: the one command that
// converts `in` into `out`, both as the hint writes them for the shell.
inline std::string conversion_hint(const std::string& file, const std::string& in,
                                   const std::string& out) {
  return wavpour_reason(file, "convert it first with: sox -D " + in +
                                  " -r 8000 -c 1 -b 8 -e unsigned-integer " + out);
}

// The warning for a mode that is not a sign and 1 to 10 digits.
inline std::string mode_warning(const std::string& file, const std::string& mode, int read_as) {
  return wavpour_reason(file, "warning: mode \"" + mode + "\" is not a whole number; read as " +
                                  std::to_string(read_as));
}

inline const std::string USAGE_LINE =
    "usage: wavpour [-n samples] file.wav mode [label] (mode 0 levels, 1 bits, 2 three "
    "channels)\n";

// The line in front of the usage line for a third argument that is no label.
inline std::string not_a_label(const std::string& text) {
  return "wavpour: \"" + text +
         "\" is not a label: letters, digits and _, not starting with a "
         "digit\n";
}
