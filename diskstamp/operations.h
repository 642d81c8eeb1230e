// The run: open the input, look for a +3DOS header, then add, remove or check.
#pragma once

#include <cstddef>
#include <cstdint>

#include "header.h"
#include "options.h"
#include "output_writer.h"
#include "platform.h"

// Inputs of 2 GiB or more do not fit the header's signed 32-bit length.
constexpr unsigned long long INPUT_SIZE_LIMIT = 1ull << 31;

// The input as the operations see it: its size and first bytes, and where its
// data comes from. Only check's few bytes are ever held; add and remove copy
// the data in pieces.
struct input_source {
  uint64_t size = 0;
  unsigned char head[PLUS3DOS_HEADER_SIZE] = {};  // the first bytes; all of them when fewer
  const unsigned char* bytes = nullptr;           // the whole input in memory, or
  input_file* file = nullptr;                     // the open file
};

// Opens the input and reads its first bytes; 0, or 1 after printing why not.
int open_input(const char* path, input_file& file, input_source& in);

// Detects a header in the input and runs the operation `s.mode` names, sending
// any output to `out`. Returns the exit status.
int run_on_input(const run_settings& s, input_source& in, output_writer& out);

// The same for an input held whole in memory.
int run_on_buffer(const run_settings& s, const unsigned char* input, size_t size,
                  output_writer& out);
