/*
 * Loads a whole regular file into memory, all or nothing. The size is taken from the path first, a
 * buffer of that size is filled by one read, and the image receives both only when the read is
 * complete.
 */
#include "platform.h"

#include <cstdint>
#include <cstdio>
#include <limits>
#include <new>
#include <utility>

#include <sys/stat.h>

#ifdef _WIN32
#define stat_struct struct _stat64
#define stat_call _stat64
#define is_regular(mode) (((mode)&_S_IFMT) == _S_IFREG)
#else
#define stat_struct struct stat
#define stat_call stat
#define is_regular(mode) S_ISREG(mode)
#endif

// Only regular files: a directory or a device would open but read nothing
// sensible, and its size says nothing about what a read returns.
static int regular_file_size(const char* path, std::size_t& size) {
  stat_struct info;
  if (stat_call(path, &info) != 0) return LOAD_FAILED;
  if (!is_regular(info.st_mode) || info.st_size < 0) return LOAD_FAILED;
  // With a 32-bit size_t, a 5 GiB size would wrap to 1 GiB in the cast below.
  if (static_cast<std::uintmax_t>(info.st_size) > std::numeric_limits<std::size_t>::max())
    return LOAD_FAILED;
  size = static_cast<std::size_t>(info.st_size);
  return LOAD_OK;
}

int load_file(const char* path, file_image& image) {
  image.bytes.reset();
  image.size = 0;

  std::size_t size = 0;
  if (regular_file_size(path, size) != LOAD_OK) return LOAD_FAILED;

  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return LOAD_FAILED;

  // An empty file still gets one byte of buffer, while its size stays 0.
  std::unique_ptr<unsigned char[]> bytes(new (std::nothrow) unsigned char[size == 0 ? 1 : size]);
  if (!bytes) {
    std::fclose(file);
    return LOAD_FAILED;
  }

  const std::size_t got = std::fread(bytes.get(), 1, size, file);
  std::fclose(file);
  // A file that shrank after its size was taken reads short and is refused.
  if (got != size) return LOAD_FAILED;

  image.bytes = std::move(bytes);
  image.size = size;
  return LOAD_OK;
}
