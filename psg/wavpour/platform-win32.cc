#include "platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

int input_open(const char* path, input_file& in) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return errno;
  in.handle = reinterpret_cast<intptr_t>(file);
  return 0;
}

long long input_read(input_file& in, unsigned char* bytes, size_t count, int& error) {
  std::FILE* file = reinterpret_cast<std::FILE*>(in.handle);
  size_t got = std::fread(bytes, 1, count, file);
  if (got == 0 && std::ferror(file)) {
    error = errno != 0 ? errno : EIO;
    return -1;
  }
  return static_cast<long long>(got);
}

long long input_read_at(input_file& in, uint64_t offset, unsigned char* bytes, size_t count,
                        int& error) {
  std::FILE* file = reinterpret_cast<std::FILE*>(in.handle);
  if (_fseeki64(file, static_cast<long long>(offset), SEEK_SET) != 0) {
    error = errno;
    return -1;
  }
  return input_read(in, bytes, count, error);
}

void input_close(input_file& in) {
  if (in.handle != -1) std::fclose(reinterpret_cast<std::FILE*>(in.handle));
  in.handle = -1;
}

const char* system_reason(int error) { return std::strerror(error); }

void standard_output_begin() {}

int standard_output_write(const char* bytes, size_t count) {
  if (std::fwrite(bytes, 1, count, stdout) != count) return -1;
  return std::fflush(stdout) == 0 ? 0 : -1;
}
