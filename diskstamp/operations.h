// The run: load the input, look for a +3DOS header, then add, remove or check.
#pragma once

#include <cstddef>

#include "options.h"
#include "output_writer.h"

// Detects a header in the loaded input and runs the operation `s.mode` names,
// sending any output to `out`. Returns the exit status.
int run_on_buffer(const run_settings& s, const unsigned char* input, size_t size,
                  output_writer& out);

// The whole program: switches, file names, loading, operation. Returns the exit status.
int diskstamp_main(int argc, const char* const* argv);
