// Finding the samples in a RIFF/WAVE file image: the "fmt " chunk, then the
// "data" chunk behind it. Only mono PCM is accepted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "output_sink.h"

// A whole input file in one block.
struct file_image {
  std::unique_ptr<unsigned char[]> bytes;
  std::size_t size = 0;
};

enum {
  LOAD_OK = 0,
  LOAD_FAILED = 1,  // missing, not a regular file, too big, or a short read
};

// Reads the regular file at path whole into one block.
int load_file(const char* path, file_image& image);

struct wav_data {
  std::uint32_t sample_rate = 0;
  const unsigned char* samples = nullptr;  // the "data" chunk's body, inside the image
  std::uint32_t size = 0;                  // bytes of it present in the image
};

enum {
  SCAN_DATA_FOUND = 0,
  SCAN_NOTHING_TO_CONVERT = 1,
};

// Walks the image; prints the three format comment lines when it meets the
// "fmt " chunk. Never reads outside [image, image + size).
int scan_wav(const unsigned char* image, std::size_t size, output_sink& out, wav_data& wav);
