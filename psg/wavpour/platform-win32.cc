#include "platform.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>

// The name is looked at, then opened: the Windows port replaces this with one
// open of the file.
int input_open(const char* path, input_file& in) {
  struct _stat64 info;
  if (_stat64(path, &info) != 0) return INPUT_FAILED;
  if ((info.st_mode & _S_IFMT) != _S_IFREG || info.st_size < 0) return INPUT_FAILED;
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return INPUT_FAILED;
  in.handle = reinterpret_cast<intptr_t>(file);
  in.size = static_cast<uint64_t>(info.st_size);
  return INPUT_OK;
}

int input_read_at(input_file& in, uint64_t offset, unsigned char* bytes, size_t count) {
  std::FILE* file = reinterpret_cast<std::FILE*>(in.handle);
  if (_fseeki64(file, static_cast<long long>(offset), SEEK_SET) != 0) return INPUT_FAILED;
  return std::fread(bytes, 1, count, file) == count ? INPUT_OK : INPUT_FAILED;
}

void input_close(input_file& in) {
  if (in.handle != -1) std::fclose(reinterpret_cast<std::FILE*>(in.handle));
  in.handle = -1;
}

void standard_output_begin() {}

int standard_output_write(const char* bytes, size_t count) {
  if (std::fwrite(bytes, 1, count, stdout) != count) return -1;
  return std::fflush(stdout) == 0 ? 0 : -1;
}
