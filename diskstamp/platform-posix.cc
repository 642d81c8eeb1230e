#include "platform.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

file_output::file_output(const char* path) : path_(path) {}

file_output::~file_output() { discard(); }

int input_open(const char* path, input_file& in) {
  // O_NONBLOCK keeps a FIFO without a writer from hanging the open.
  int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return INPUT_OPEN_FAILED;
  struct stat info;
  // The type first: a folder opens and may claim any size.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) {
    close(fd);
    return INPUT_NOT_REGULAR;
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
    if (got <= 0) return INPUT_READ_FAILED;  // an error, or the file shrank
    done += static_cast<size_t>(got);
  }
  return INPUT_OK;
}

void input_close(input_file& in) {
  if (in.handle >= 0) close(static_cast<int>(in.handle));
  in.handle = -1;
}

// The pages stay untouched until a read fills them: one copy of the file in
// memory. A large block is put on huge pages where the system offers them,
// which makes filling it and writing it out several times faster.
unsigned char* allocate_input_block(size_t size) {
#ifdef MADV_HUGEPAGE
  const size_t huge_page = size_t{2} << 20;
  if (size >= 2 * huge_page) {
    size_t rounded = (size + huge_page - 1) & ~(huge_page - 1);
    void* block = aligned_alloc(huge_page, rounded);
    if (block != nullptr) madvise(block, rounded, MADV_HUGEPAGE);  // only a hint
    return static_cast<unsigned char*>(block);
  }
#endif
  return static_cast<unsigned char*>(malloc(size));
}

void standard_output_begin() {}

int standard_output_end() { return fflush(stdout) == 0 && !ferror(stdout) ? 0 : -1; }

static mode_t new_file_mode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

static char* copy_text(const char* text) {
  size_t length = strlen(text);
  char* copy = static_cast<char*>(malloc(length + 1));
  if (copy != nullptr) memcpy(copy, text, length + 1);
  return copy;
}

// `name` put in the folder `path` lies in, as a new string.
static char* in_folder_of(const char* path, const char* name) {
  const char* slash = strrchr(path, '/');
  size_t folder_length = slash == nullptr ? 0 : static_cast<size_t>(slash - path) + 1;
  size_t name_size = strlen(name) + 1;
  char* joined = static_cast<char*>(malloc(folder_length + name_size));
  if (joined == nullptr) return nullptr;
  memcpy(joined, path, folder_length);
  memcpy(joined + folder_length, name, name_size);
  return joined;
}

// The name a symbolic link points at, taken from the link's own folder when
// relative; nullptr when `path` is not a link.
static char* link_target_of(const char* path) {
  char link[4096];
  ssize_t length = readlink(path, link, sizeof link - 1);
  if (length < 0) return nullptr;
  link[length] = '\0';
  return link[0] == '/' ? copy_text(link) : in_folder_of(path, link);
}

// "<folder of target>/.diskstamp-XXXXXX", ready for mkstemp.
static char* temp_template_for(const char* target) {
  return in_folder_of(target, ".diskstamp-XXXXXX");
}

int file_output::open() {
  if (path_[0] == '\0') return WRITE_FAILED;
  struct stat info;
  bool exists = stat(path_, &info) == 0;
  if (!exists && errno != ENOENT) return WRITE_FAILED;
  if (exists && S_ISDIR(info.st_mode)) return WRITE_FAILED;

  if (exists && !S_ISREG(info.st_mode)) {
    // A device or FIFO cannot be replaced by renaming: write it in place.
    handle_ = ::open(path_, O_WRONLY | O_TRUNC | O_CLOEXEC);
    return handle_ < 0 ? WRITE_FAILED : WRITE_OK;
  }

  mode_t mode = new_file_mode();
  if (exists) {
    // Refuse what opening the file for writing would refuse.
    if (access(path_, W_OK) != 0) return WRITE_FAILED;
    mode = info.st_mode & 07777;
  }
  // Replace what a symbolic link points at, not the link itself; a link to a
  // file not yet there gets that file.
  if (exists) {
    target_ = realpath(path_, nullptr);
  } else {
    target_ = link_target_of(path_);
    if (target_ == nullptr) target_ = copy_text(path_);
  }
  if (target_ == nullptr) return WRITE_FAILED;
  temp_path_ = temp_template_for(target_);
  if (temp_path_ == nullptr) return WRITE_FAILED;

  handle_ = mkstemp(temp_path_);
  if (handle_ < 0) {
    free(temp_path_);
    temp_path_ = nullptr;
    return WRITE_FAILED;
  }
  // mkstemp creates 0600; give the file the mode the output should have.
  if (fchmod(static_cast<int>(handle_), mode) != 0) {
    discard();
    return WRITE_FAILED;
  }
  return WRITE_OK;
}

int file_output::write(const unsigned char* bytes, size_t count) {
  if (handle_ < 0) return WRITE_FAILED;
  size_t done = 0;
  while (done < count) {
    ssize_t put = ::write(static_cast<int>(handle_), bytes + done, count - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return WRITE_FAILED;
    done += static_cast<size_t>(put);
  }
  return WRITE_OK;
}

int file_output::commit() {
  if (handle_ < 0) return WRITE_FAILED;
  int closed = close(static_cast<int>(handle_));
  handle_ = -1;
  if (closed != 0) {
    discard();
    return WRITE_FAILED;
  }
  if (temp_path_ == nullptr) return WRITE_OK;
  if (rename(temp_path_, target_) != 0) {
    discard();
    return WRITE_FAILED;
  }
  free(temp_path_);
  temp_path_ = nullptr;
  return WRITE_OK;
}

void file_output::discard() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
  handle_ = -1;
  if (temp_path_ != nullptr) unlink(temp_path_);
  free(temp_path_);
  temp_path_ = nullptr;
  free(target_);
  target_ = nullptr;
}
