// The run: load the input, look for a +3DOS header, then add, remove or check.
#pragma once

#include <cstddef>

#include "options.h"
#include "output_writer.h"

// Results of loading the input.
enum {
  LOAD_OK = 0,
  LOAD_OPEN_FAILED,  // the file cannot be opened
  LOAD_READ_FAILED,  // opens, but is not a regular file or cannot be read whole
  LOAD_TOO_LARGE,    // 2 GiB or more: beyond the header's signed 32-bit length
  LOAD_NO_MEMORY,
};

constexpr unsigned long long INPUT_SIZE_LIMIT = 1ull << 31;

// One heap block holding a whole file; freed when it goes out of scope.
struct file_buffer {
  unsigned char* bytes = nullptr;
  size_t size = 0;

  file_buffer() = default;
  file_buffer(const file_buffer&) = delete;
  file_buffer& operator=(const file_buffer&) = delete;
  ~file_buffer();
};

// Reads the file whole into one block; returns a LOAD_ code.
int load_file(const char* path, file_buffer& buffer);

// Prints the message of a failed load; returns the exit status, 1.
int report_load_failure(int result);

// Detects a header in the loaded input and runs the operation `s.mode` names,
// sending any output to `out`. Returns the exit status.
int run_on_buffer(const run_settings& s, const unsigned char* input, size_t size,
                  output_writer& out);
