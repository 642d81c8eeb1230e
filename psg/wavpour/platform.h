// The only place wavpour talks to the operating system: loading the input.
#pragma once

#include <cstddef>
#include <memory>

struct file_image {
  std::unique_ptr<unsigned char[]> bytes;
  std::size_t size = 0;
};

enum {
  LOAD_OK = 0,
  LOAD_FAILED = 1,  // missing, not a regular file, too big, or a short read
};

// Reads the regular file at path whole into one block, with one read.
int load_file(const char* path, file_image& image);
