// Every operating-system call of diskstamp: loading the input, writing the output.
#pragma once

#include <cstddef>

#include "output_writer.h"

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

// Reads the file whole with one read into one block and closes it again.
int load_file(const char* path, file_buffer& buffer);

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
  int fd_ = -1;
};
