// Every operating-system call diskstamp makes: reading the input, replacing the
// output, and the standard streams. CMake builds platform-posix.cc or
// platform-win32.cc.
#pragma once

#include <cstddef>
#include <cstdint>

#include "output_writer.h"

// Results of the input calls.
enum {
  INPUT_OK = 0,
  INPUT_OPEN_FAILED,  // the file cannot be opened
  INPUT_NOT_REGULAR,  // it opens, but is a folder, device, FIFO or socket
  INPUT_READ_FAILED,  // a read failed or came short
};

// An input file opened once; its type and size come from the open file.
struct input_file {
  intptr_t handle = -1;
  uint64_t size = 0;
};

// Opens `path` for reading. Only a regular file is accepted, and an open never
// waits (a FIFO without a writer is refused, not waited on).
int input_open(const char* path, input_file& in);
// Reads exactly `count` bytes at `offset`, or fails.
int input_read_at(input_file& in, uint64_t offset, unsigned char* bytes, size_t count);
void input_close(input_file& in);

// A block for a whole input, put on huge pages where that makes filling and
// writing it faster; nullptr when there is no memory. Freed with free().
unsigned char* allocate_input_block(size_t size);

// Writes `path` through a temporary file in its folder, renamed over it on commit,
// so a failed run leaves an existing file untouched. Devices and FIFOs are
// written directly.
class file_output final : public output_writer {
 public:
  explicit file_output(const char* path);
  ~file_output();
  file_output(const file_output&) = delete;
  file_output& operator=(const file_output&) = delete;

  int open() override;
  int write(const unsigned char* bytes, size_t count) override;
  int commit() override;
  void discard() override;

 private:
  const char* path_;
  char* target_ = nullptr;     // the file finally replaced (symlinks resolved)
  char* temp_path_ = nullptr;  // nullptr when writing directly
  intptr_t handle_ = -1;
};

// Standard output carries every report line (printed with printf). Called once
// at the start, before anything is printed.
void standard_output_begin();
// Flushes standard output; 0 when everything printed reached it, else -1.
int standard_output_end();
