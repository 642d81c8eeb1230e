#include "platform.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

void platform_arguments(int&, char**&) {}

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

unsigned char* allocate_page_block(size_t size) {
  size_t rounded = (size + PAGE_SIZE_FOR_COPY - 1) / PAGE_SIZE_FOR_COPY * PAGE_SIZE_FOR_COPY;
  return static_cast<unsigned char*>(aligned_alloc(PAGE_SIZE_FOR_COPY, rounded));
}

void free_page_block(unsigned char* block) { free(block); }

void input_close(input_file& in) {
  if (in.handle >= 0) close(static_cast<int>(in.handle));
  in.handle = -1;
}

// Standard streams closed at start get the null device, so no file opened
// later takes their numbers; a closed standard output still counts as failed.
static bool standard_output_was_closed = false;

static bool descriptor_is_open(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

void standard_output_begin() {
  for (int fd = 0; fd <= 2; fd++) {
    if (descriptor_is_open(fd)) continue;
    if (fd == STDOUT_FILENO) standard_output_was_closed = true;
    // open() takes the lowest free number, which is this one.
    int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened != fd && opened >= 0) close(opened);
  }
}

int standard_output_end() {
  bool written = fflush(stdout) == 0 && !ferror(stdout);
  return written && !standard_output_was_closed ? 0 : -1;
}

// The replacement's name while one is on disk and not yet renamed into place:
// the one record of it, for commit, discard and the signal handler.
static char pending_name[4096];
static volatile sig_atomic_t pending_named = 0;

static void set_pending(const char* name) {
  snprintf(pending_name, sizeof pending_name, "%s", name);
  pending_named = 1;
}

static void clear_pending() { pending_named = 0; }

// A signal that ends the run removes the named temporary file first, then ends
// the process as the signal would have.
static void remove_pending_and_reraise(int sig) {
  if (pending_named) unlink(pending_name);
  signal(sig, SIG_DFL);
  raise(sig);
}

static void install_cleanup_handlers() {
  static const int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ};
  for (int sig : ending_signals) {
    struct sigaction old;
    // A signal ignored by whoever started the run stays ignored.
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = remove_pending_and_reraise;
    sigfillset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
  }
}

static char* copy_text(const char* text) {
  size_t length = strlen(text);
  char* copy = static_cast<char*>(malloc(length + 1));
  if (copy != nullptr) memcpy(copy, text, length + 1);
  return copy;
}

// The folder `path` lies in, as a new string ("." for a bare name).
static char* folder_of(const char* path) {
  const char* slash = strrchr(path, '/');
  if (slash == nullptr) return copy_text(".");
  size_t length = slash == path ? 1 : static_cast<size_t>(slash - path);
  char* folder = static_cast<char*>(malloc(length + 1));
  if (folder == nullptr) return nullptr;
  memcpy(folder, path, length);
  folder[length] = '\0';
  return folder;
}

// "<folder>/.diskstamp-XXXXXX" with six fresh random letters.
static void temp_name_in(const char* folder, char* name, size_t size) {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static unsigned long long state = 0;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  state = state * 6364136223846793005ull + 1442695040888963407ull +
          static_cast<unsigned long long>(now.tv_nsec) + static_cast<unsigned long long>(getpid());
  char suffix[7];
  unsigned long long bits = state;
  for (int i = 0; i < 6; i++, bits /= 62) suffix[i] = letters[bits % 62];
  suffix[6] = '\0';
  snprintf(name, size, "%s/.diskstamp-%s", folder, suffix);
}

// The file a symbolic link leads to, resolved by the kernel (so its checks on
// links in shared folders apply); nullptr when the link leads nowhere.
static char* resolve_existing(const char* path, struct stat& info) {
#ifdef O_PATH
  int fd = ::open(path, O_PATH | O_CLOEXEC);
  if (fd < 0) return nullptr;
  char* resolved = nullptr;
  char proc_name[64], target[4096];
  snprintf(proc_name, sizeof proc_name, "/proc/self/fd/%d", fd);
  ssize_t length = readlink(proc_name, target, sizeof target - 1);
  if (fstat(fd, &info) == 0 && length > 0 && target[0] == '/') {
    target[length] = '\0';
    resolved = copy_text(target);
  }
  close(fd);
  return resolved;
#else
  char* resolved = realpath(path, nullptr);
  if (resolved != nullptr && stat(resolved, &info) != 0) {
    free(resolved);
    return nullptr;
  }
  return resolved;
#endif
}

#ifdef __linux__
static void copy_attribute(int fd, const char* from, const char* name) {
  static char value[65536];
  ssize_t length = getxattr(from, name, value, sizeof value);
  if (length >= 0) fsetxattr(fd, name, value, static_cast<size_t>(length), 0);
}

// The access ACL and the user.* attributes, where the file system has them.
// Never security.capability: the kernel drops it too when a file's bytes change.
// A new file takes the folder's default ACL; where the old file had no ACL,
// that one goes again, so the replacement grants no one a right.
static void copy_attributes(int fd, const char* from) {
  static const char acl[] = "system.posix_acl_access";
  if (getxattr(from, acl, nullptr, 0) < 0 && errno == ENODATA)
    fremovexattr(fd, acl);
  else
    copy_attribute(fd, from, acl);
  static char names[65536];
  ssize_t length = listxattr(from, names, sizeof names);
  for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(strlen(names + at)) + 1) {
    if (strncmp(names + at, "user.", 5) == 0) copy_attribute(fd, from, names + at);
  }
}
#else
static void copy_attributes(int, const char*) {}
#endif

// Gives the replacement what the file it replaces had. Where the owner cannot
// be kept the caller owns the new file, keeping the group where it may (as
// sed -i does); a set-id bit never goes to a new owner, setgid never to a new group.
static int keep_metadata(int fd, const char* from, const struct stat& info) {
  mode_t mode = info.st_mode & 07777;
  if (fchown(fd, info.st_uid, info.st_gid) != 0) fchown(fd, static_cast<uid_t>(-1), info.st_gid);
  struct stat now;
  if (fstat(fd, &now) != 0) return WRITE_FAILED;
  if (now.st_uid != info.st_uid) mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
  if (now.st_gid != info.st_gid) mode &= ~static_cast<mode_t>(S_ISGID);
  copy_attributes(fd, from);
  return fchmod(fd, mode) == 0 ? WRITE_OK : WRITE_FAILED;
}

static mode_t new_file_mode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

file_output::file_output(const char* path) : path_(path) {}

file_output::~file_output() { discard(); }

// Where the file system allows, the replacement is created without a name and
// gets one only when complete, so a run killed before then leaves nothing. A
// build with DISKSTAMP_NAMED_TEMP_ONLY always takes the named fallback, so
// tests cover that path.
int file_output::create_replacement() {
  char* folder = folder_of(target_);
  if (folder == nullptr) return WRITE_FAILED;
  install_cleanup_handlers();
#if defined(O_TMPFILE) && !defined(DISKSTAMP_NAMED_TEMP_ONLY)
  int fd = ::open(folder, O_TMPFILE | O_WRONLY | O_CLOEXEC, exists_ ? 0600 : 0666);
  if (fd >= 0) {
    handle_ = fd;
    unnamed_ = true;
    free(folder);
    return WRITE_OK;
  }
#endif
  // A named temporary file; the signal handler removes it if the run is cut short.
  char name[4096];
  int named = -1;
  for (int attempt = 0; attempt < 100 && named < 0; attempt++) {
    temp_name_in(folder, name, sizeof name);
    named = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (named < 0 && errno != EEXIST) break;
  }
  free(folder);
  if (named < 0) return WRITE_FAILED;
  set_pending(name);
  handle_ = named;
  if (!exists_ && fchmod(named, new_file_mode()) != 0) {
    discard();
    return WRITE_FAILED;
  }
  return WRITE_OK;
}

int file_output::open() {
  if (path_[0] == '\0') return WRITE_FAILED;
  struct stat info;
  if (lstat(path_, &info) != 0) {
    if (errno != ENOENT) return WRITE_FAILED;
    // A new file: created by renaming onto this very name, so a link planted
    // here meanwhile is replaced, never followed.
    exists_ = false;
    target_ = copy_text(path_);
  } else if (S_ISLNK(info.st_mode)) {
    // Replace what the link leads to, as cp does; a dangling link is refused.
    target_ = resolve_existing(path_, info);
    if (target_ == nullptr) return WRITE_FAILED;
    exists_ = true;
  } else {
    exists_ = true;
    target_ = copy_text(path_);
  }
  if (target_ == nullptr) return WRITE_FAILED;

  if (exists_ && S_ISDIR(info.st_mode)) return WRITE_FAILED;
  if (exists_ && !S_ISREG(info.st_mode)) {
    // A device or FIFO cannot be replaced by renaming: write it in place.
    handle_ = ::open(target_, O_WRONLY | O_TRUNC | O_CLOEXEC);
    direct_ = true;
    return handle_ < 0 ? WRITE_FAILED : WRITE_OK;
  }
  // Refuse what opening the file for writing would refuse.
  if (exists_ && access(target_, W_OK) != 0) return WRITE_FAILED;
  existing_ = info;
  return create_replacement();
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

// Up to a few MiB the kernel's copy is the quickest: it needs no buffer, whose
// first use costs more than the copy. Beyond that the data, 128 bytes out of
// step with the pages of the file it comes from, copies faster through an
// aligned buffer. Where the kernel refuses (across file systems, to a device)
// the buffer does it all. A build with DISKSTAMP_BUFFER_COPY_ONLY always takes
// the buffer, so tests cover that path.
int file_output::copy_from(const unsigned char* lead, size_t lead_size, input_file& in,
                           uint64_t offset, uint64_t count) {
#if defined(__linux__) && !defined(DISKSTAMP_BUFFER_COPY_ONLY)
  constexpr uint64_t KERNEL_COPY_LIMIT = 4 * COPY_PIECE_SIZE;
  if (count <= KERNEL_COPY_LIMIT) {
    if (handle_ < 0) return WRITE_FAILED;
    if (lead_size > 0 && write(lead, lead_size) != WRITE_OK) return WRITE_FAILED;
    uint64_t done = 0;
    while (done < count) {
      loff_t from = static_cast<loff_t>(offset + done);
      ssize_t copied =
          copy_file_range(static_cast<int>(in.handle), &from, static_cast<int>(handle_), nullptr,
                          static_cast<size_t>(count - done), 0);
      if (copied > 0) {
        done += static_cast<uint64_t>(copied);
        continue;
      }
      if (copied == 0) return WRITE_INPUT_FAILED;  // the input ended early: it shrank
      if (errno == EINTR) continue;
      if (errno == EFBIG || errno == ENOSPC || errno == EDQUOT) return WRITE_FAILED;
      break;  // refused here (EXDEV, EINVAL, ...): the buffer does the rest
    }
    return output_writer::copy_from(nullptr, 0, in, offset + done, count - done);
  }
#endif
  return output_writer::copy_from(lead, lead_size, in, offset, count);
}

// Links the finished unnamed file into the target's folder under a fresh name.
int file_output::name_replacement() {
  char* folder = folder_of(target_);
  if (folder == nullptr) return WRITE_FAILED;
  char proc_name[64], name[4096];
  snprintf(proc_name, sizeof proc_name, "/proc/self/fd/%d", static_cast<int>(handle_));
  int linked = -1;
  for (int attempt = 0; attempt < 100 && linked != 0; attempt++) {
    temp_name_in(folder, name, sizeof name);
    // Named before the link exists, so a signal right after it still finds it.
    set_pending(name);
    linked = linkat(AT_FDCWD, proc_name, AT_FDCWD, name, AT_SYMLINK_FOLLOW);
    if (linked != 0) clear_pending();
    if (linked != 0 && errno != EEXIST) break;
  }
  free(folder);
  return linked == 0 ? WRITE_OK : WRITE_FAILED;
}

int file_output::commit() {
  if (handle_ < 0) return WRITE_FAILED;
  int fd = static_cast<int>(handle_);
  if (!direct_ && exists_ && keep_metadata(fd, target_, existing_) != WRITE_OK) {
    discard();
    return WRITE_FAILED;
  }
  if (unnamed_ && name_replacement() != WRITE_OK) {
    discard();
    return WRITE_FAILED;
  }
  int closed = close(fd);
  handle_ = -1;
  if (closed != 0) {
    discard();
    return WRITE_FAILED;
  }
  if (direct_) return WRITE_OK;
  if (rename(pending_name, target_) != 0) {
    discard();
    return WRITE_FAILED;
  }
  clear_pending();
  return WRITE_OK;
}

void file_output::discard() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
  handle_ = -1;
  if (pending_named) unlink(pending_name);
  clear_pending();
  free(target_);
  target_ = nullptr;
}
