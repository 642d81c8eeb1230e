/*
 * Opens and reads input, tells files apart and writes standard output through POSIX calls.
 * input_open fills in the handle and the seekable flag and, for a regular file, the identity that
 * names_file compares later. Read errors travel as errno values, which system_reason turns into
 * words. standard_output_begin has to run before an input is opened, and standard_output_write
 * relies on the flag it sets.
 */
#include "platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

void platform_arguments(int&, char**&) {}

int input_open(const char* path, input_file& in) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat info;
  in.handle = fd;
  in.seekable = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (in.seekable)
    in.identity = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
  return 0;
}

long long input_read(input_file& in, unsigned char* bytes, size_t count, int& error) {
  for (;;) {
    ssize_t got = read(static_cast<int>(in.handle), bytes, count);
    if (got >= 0) return got;
    if (errno != EINTR) {
      error = errno;
      return -1;
    }
  }
}

long long input_read_at(input_file& in, uint64_t offset, unsigned char* bytes, size_t count,
                        int& error) {
  size_t done = 0;
  while (done < count) {
    ssize_t got = pread(static_cast<int>(in.handle), bytes + done, count - done,
                        static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = errno;
      return -1;
    }
    // The end of the file gives a short count, not an error: 100 bytes asked for at offset 950 of
    // a 1000-byte file return 50.
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<long long>(done);
}

uint64_t input_next_data(input_file& in, uint64_t offset) {
#ifdef SEEK_DATA
  if (offset > static_cast<uint64_t>(INT64_MAX)) return offset;
  const int fd = static_cast<int>(in.handle);
  // This moves the descriptor's position, which input_read_at ignores but input_read would carry
  // on from.
  const off_t data = lseek(fd, static_cast<off_t>(offset), SEEK_DATA);
  if (data >= 0) return static_cast<uint64_t>(data) > offset ? static_cast<uint64_t>(data) : offset;
  // No data at or past the offset: a hole to the end, or the offset is past it.
  struct stat info;
  // In a 1000-byte file with a hole from 600 on, offset 700 gives 1000. Other errors fall through
  // and return the offset unchanged.
  if (errno == ENXIO && fstat(fd, &info) == 0 && static_cast<uint64_t>(info.st_size) > offset)
    return static_cast<uint64_t>(info.st_size);
#else
  (void)in;
#endif
  return offset;
}

void input_close(input_file& in) {
  if (in.handle >= 0) close(static_cast<int>(in.handle));
  in.handle = -1;
}

bool names_file(const char* path, const file_identity& identity) {
  struct stat info;
  return stat(path, &info) == 0 && S_ISREG(info.st_mode) &&
         static_cast<uint64_t>(info.st_dev) == identity.device &&
         static_cast<uint64_t>(info.st_ino) == identity.index;
}

bool in_process_folder(const char* path) {
  const char* slash = std::strrchr(path, '/');
  // Only the folder is resolved, because the last name may itself be a link leading elsewhere.
  // "/dev/stdin" gives "/dev/", and a bare "a.wav" gives ".".
  const std::string folder = slash == nullptr ? "." : std::string(path, slash - path + 1);
  char* real = realpath(folder.c_str(), nullptr);
  if (real == nullptr) return false;
  // realpath drops the trailing slash; putting it back lets "/dev" match while "/devices" does
  // not.
  const std::string resolved = std::string(real) + "/";
  free(real);
  return resolved.rfind("/dev/", 0) == 0 || resolved.rfind("/proc/", 0) == 0;
}

bool shell_is_cmd() { return false; }

int invalid_argument_error() { return EINVAL; }

const char* system_reason(int error) { return strerror(error); }

// A standard output closed at start would hand its number to the input file;
// the null device takes it instead, and writes to it fail on purpose below.
static bool standard_output_was_closed = false;

void standard_output_begin() {
  // Goes upward because open returns the lowest free number, so each gap is filled by its own
  // descriptor.
  for (int fd = 0; fd <= 2; fd++) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == STDOUT_FILENO) standard_output_was_closed = true;
    int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened != fd && opened >= 0) close(opened);
  }
}

int standard_output_write(const char* bytes, size_t count) {
  if (standard_output_was_closed) return -1;
  size_t done = 0;
  while (done < count) {
    ssize_t put = write(STDOUT_FILENO, bytes + done, count - done);
    if (put < 0 && errno == EINTR) continue;
    // A write that takes nothing counts as a failure, or the loop could spin forever.
    if (put <= 0) return -1;
    done += static_cast<size_t>(put);
  }
  return 0;
}
