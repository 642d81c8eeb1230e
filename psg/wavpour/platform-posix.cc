#include "platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

int input_open(const char* path, input_file& in) {
  // O_NONBLOCK keeps a FIFO without a writer from hanging the open.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return INPUT_FAILED;
  struct stat info;
  // Only regular files: a folder or a device opens, but its size says nothing
  // about what a read returns.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) {
    close(fd);
    return INPUT_FAILED;
  }
  in.handle = fd;
  in.size = static_cast<uint64_t>(info.st_size);
  return INPUT_OK;
}

int input_read_at(input_file& in, uint64_t offset, unsigned char* bytes, size_t count) {
  size_t done = 0;
  while (done < count) {
    ssize_t got = pread(static_cast<int>(in.handle), bytes + done, count - done,
                        static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return INPUT_FAILED;  // an error, or the file shrank
    done += static_cast<size_t>(got);
  }
  return INPUT_OK;
}

void input_close(input_file& in) {
  if (in.handle >= 0) close(static_cast<int>(in.handle));
  in.handle = -1;
}

void standard_output_begin() {}

int standard_output_write(const char* bytes, size_t count) {
  size_t done = 0;
  while (done < count) {
    ssize_t put = write(STDOUT_FILENO, bytes + done, count - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return -1;
    done += static_cast<size_t>(put);
  }
  return 0;
}
