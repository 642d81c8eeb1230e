// Where add and remove send their bytes: a file on disk, or memory in tests.
#pragma once

#include <cstddef>

// Return codes of the writer's calls.
enum { WRITE_OK = 0, WRITE_FAILED = 1 };

struct output_writer {
  // Prepares the output; WRITE_FAILED means it could not be opened.
  virtual int open() = 0;
  // Appends bytes; every byte is written or WRITE_FAILED is returned.
  virtual int write(const unsigned char* bytes, size_t count) = 0;
  // Completes the output; only after WRITE_OK is it in place.
  virtual int commit() = 0;
  // Throws away a partly written output after a failure.
  virtual void discard() = 0;

 protected:
  ~output_writer() = default;
};
