// Every operating-system call wavpour makes: reading its input and writing
// standard output. CMake builds platform-posix.cc or platform-win32.cc.
#pragma once

#include <cstddef>
#include <cstdint>

enum {
  INPUT_OK = 0,
  INPUT_FAILED = 1,  // missing, unreadable, not a regular file, or a short read
};

// An input file opened once; its type and size come from the open file.
struct input_file {
  intptr_t handle = -1;
  uint64_t size = 0;
};

int input_open(const char* path, input_file& in);
// Reads exactly `count` bytes at `offset`, or fails.
int input_read_at(input_file& in, uint64_t offset, unsigned char* bytes, size_t count);
void input_close(input_file& in);

// Called once before anything is written to standard output.
void standard_output_begin();
// Writes all of `bytes` to standard output; 0 when done, -1 when it failed.
int standard_output_write(const char* bytes, size_t count);
