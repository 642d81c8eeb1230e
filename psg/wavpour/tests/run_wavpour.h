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

// The warning for a file that declares samples wider than 8 bits; `word` is
// the file as its sox hint writes it for a shell ("" when as given).
inline std::string width_warning(const std::string& file, int bits, const std::string& word = "") {
  return wavpour_reason(file, "warning: " + std::to_string(bits) +
                                  "-bit samples; each byte is read as one 8-bit sample (make an "
                                  "8-bit file with: sox -D " +
                                  (word.empty() ? file : word) + " -b 8 out.wav)");
}

// The warning for a "data" chunk of more than the 4096 bytes converted, when
// the input holds more: `held` is what those bytes hold ("0.51 s at 8000 Hz"),
// and above 8000 Hz the warning gives the sox command that converts first.
inline std::string long_sound_warning(const std::string& file, std::uint64_t declared,
                                      const std::string& held, bool above_8000 = false,
                                      const std::string& word = "") {
  std::string text = "warning: only the first 4096 of the " + std::to_string(declared) +
                     " bytes the \"data\" chunk declares are converted (" + held;
  if (above_8000)
    text += "; 4096 bytes at 8000 Hz hold 0.51 s: convert first with sox -D " +
            (word.empty() ? file : word) + " -r 8000 -c 1 -b 8 -e unsigned-integer out.wav";
  return wavpour_reason(file, text + ")");
}

// The warning for a mode that is not a sign and 1 to 10 digits.
inline std::string mode_warning(const std::string& file, const std::string& mode, int read_as) {
  return wavpour_reason(file, "warning: mode \"" + mode + "\" is not a whole number; read as " +
                                  std::to_string(read_as));
}

inline const std::string USAGE_LINE =
    "usage: wavpour file.wav mode [label] (mode 0 levels, 1 bits, 2 three channels)\n";
