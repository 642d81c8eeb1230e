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

// The reason for the last failure: the system's, copied from strerror when it
// happens, or one of the descriptions below.
static char failure_text[256];
static const char* failure = "";

const char* failure_reason() { return failure; }

static void note_error(int error) {
  snprintf(failure_text, sizeof failure_text, "%s", strerror(error));
  failure = failure_text;
}

static void note_reason(const char* why) { failure = why; }

static const char SHRANK[] = "the file shrank while it was read";
static const char CHANGED[] =
    "it was changed by another process during the run, and is left as it is";

// Return `result` after noting the reason: an errno value, errno itself, or
// a description.
static int failed_with(int error, int result) {
  note_error(error);
  return result;
}

static int failed(int result) { return failed_with(errno, result); }

static int failed_because(const char* why, int result) {
  note_reason(why);
  return result;
}

int input_open(const char* path, input_file& in) {
  // O_NONBLOCK keeps a FIFO without a writer from hanging the open.
  int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return failed(INPUT_OPEN_FAILED);
  struct stat info;
  // The type first: a folder opens and may claim any size.
  if (fstat(fd, &info) != 0) {
    note_error(errno);
    close(fd);
    return INPUT_NOT_REGULAR;
  }
  if (!S_ISREG(info.st_mode) || info.st_size < 0) {
    note_reason(S_ISDIR(info.st_mode)    ? "a folder, not a file"
                : S_ISFIFO(info.st_mode) ? "a FIFO, not a regular file"
                                         : "not a regular file");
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
    if (got < 0) return failed(INPUT_READ_FAILED);
    if (got == 0) return failed_because(SHRANK, INPUT_READ_FAILED);
    done += static_cast<size_t>(got);
  }
  return INPUT_OK;
}

unsigned char* allocate_page_block(size_t size) {
  size_t rounded = (size + PAGE_SIZE_FOR_COPY - 1) / PAGE_SIZE_FOR_COPY * PAGE_SIZE_FOR_COPY;
  void* block = aligned_alloc(PAGE_SIZE_FOR_COPY, rounded);
  if (block == nullptr) note_error(ENOMEM);
  return static_cast<unsigned char*>(block);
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

void standard_output_flush() { fflush(stdout); }

int standard_output_end() {
  bool written = fflush(stdout) == 0 && !ferror(stdout);
  return written && !standard_output_was_closed ? 0 : -1;
}

bool slash_question_asks_for_usage() { return false; }

const char* further_help() { return "man diskstamp"; }

// What the replacement holds from open to commit (a run has one output): the
// output's folder, opened once, which every later step is relative to, and the
// file it replaces, opened once for its attributes.
static int output_folder = -1;
static int replaced_file = -1;

// How an unnamed replacement gets its name at commit.
enum { NAME_THROUGH_PROC, NAME_THROUGH_DESCRIPTOR };
static int naming = NAME_THROUGH_PROC;

// The replacement is the input file itself: the only copy of the data.
static bool in_place = false;

// The replacement's name in the output's folder while one is on disk and not
// yet renamed into place: the one record of it, for commit, discard and the
// signal handler.
static char pending_name[32];
static volatile sig_atomic_t pending_named = 0;

static void set_pending(const char* name) {
  snprintf(pending_name, sizeof pending_name, "%s", name);
  pending_named = 1;
}

static void clear_pending() { pending_named = 0; }

static const int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ};

// A signal that ends the run removes the named temporary file first, then ends
// the process as the signal would have.
static void remove_pending_and_reraise(int sig) {
  if (pending_named) unlinkat(output_folder, pending_name, 0);
  signal(sig, SIG_DFL);
  raise(sig);
}

static void install_cleanup_handlers() {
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

// Between a name appearing on disk and its record in pending_name no ending
// signal may come in: the handler would not know the name.
static void block_ending_signals(sigset_t& before) {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : ending_signals) sigaddset(&set, sig);
  sigprocmask(SIG_BLOCK, &set, &before);
}

static void restore_signals(const sigset_t& before) { sigprocmask(SIG_SETMASK, &before, nullptr); }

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

// The last part of `path`; empty when it ends in '/'.
static const char* name_of(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash == nullptr ? path : slash + 1;
}

// Opens the folder `path` lies in, to be named only once; -1 when it cannot
// be opened or `path` names no file in it.
static int open_folder_of(const char* path) {
  const char* name = name_of(path);
  if (*name == '\0' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
    return failed_with(EISDIR, -1);
  char* folder = folder_of(path);
  if (folder == nullptr) return failed_with(ENOMEM, -1);
#ifdef O_PATH
  // Only looked up in: no right to read the folder is needed, as by path.
  int fd = ::open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
#else
  int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
  if (fd < 0) note_error(errno);
  free(folder);
  return fd;
}

// ".diskstamp-XXXXXX" with six fresh random letters.
static void temp_name(char (&name)[32]) {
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
  snprintf(name, sizeof name, ".diskstamp-%s", suffix);
}

// The name /proc gives a descriptor: opened, it is the same open file again.
static void proc_name_of(int fd, char (&name)[32]) {
  snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
}

static bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

#ifdef __linux__
// The held file's attributes: through its descriptor, or, where that is an
// O_PATH one (the file held without the right to read it), which serves no
// attribute calls, through /proc's entry for it, which is that same file.
static ssize_t read_attribute(int from, const char* name, char* value, size_t size) {
  ssize_t length = fgetxattr(from, name, value, size);
  if (length >= 0 || errno != EBADF) return length;
  char proc_name[32];
  proc_name_of(from, proc_name);
  return getxattr(proc_name, name, value, size);
}

static ssize_t list_attributes(int from, char* names, size_t size) {
  ssize_t length = flistxattr(from, names, size);
  if (length >= 0 || errno != EBADF) return length;
  char proc_name[32];
  proc_name_of(from, proc_name);
  return listxattr(proc_name, names, size);
}

// The access ACL and the user.* attributes, where the file system has them.
// Never security.capability: the kernel drops it too when a file's bytes change.
// A new file takes the folder's default ACL; where the old file had none,
// that one goes again, so the replacement grants no one a right. An ACL that
// is there but cannot be read (or set) fails the run for the same reason;
// user.* attributes the caller may not read stay behind.
static int copy_attributes(int fd, int from) {
  static const char acl[] = "system.posix_acl_access";
  static char value[65536];
  ssize_t length = read_attribute(from, acl, value, sizeof value);
  if (length < 0 && (errno == ENODATA || errno == ENOTSUP)) {
    fremovexattr(fd, acl);
  } else if (length < 0 || fsetxattr(fd, acl, value, static_cast<size_t>(length), 0) != 0) {
    return failed_because("its ACL cannot be read or given to the new file, so it is left as it is",
                          WRITE_FAILED);
  }
  static char names[65536];
  length = list_attributes(from, names, sizeof names);
  for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(strlen(names + at)) + 1) {
    if (strncmp(names + at, "user.", 5) != 0) continue;
    ssize_t size = read_attribute(from, names + at, value, sizeof value);
    if (size >= 0) fsetxattr(fd, names + at, value, static_cast<size_t>(size), 0);
  }
  return WRITE_OK;
}
#else
static int copy_attributes(int, int) { return WRITE_OK; }
#endif

// Gives the replacement what the file it replaces had. Where the owner cannot
// be kept the caller owns the new file, keeping the group where it may (as
// sed -i does); a set-id bit never goes to a new owner, setgid never to a new group.
static int keep_metadata(int fd, int from, const struct stat& info) {
  mode_t mode = info.st_mode & 07777;
  if (fchown(fd, info.st_uid, info.st_gid) != 0) fchown(fd, static_cast<uid_t>(-1), info.st_gid);
  struct stat now;
  if (fstat(fd, &now) != 0) return failed(WRITE_FAILED);
  if (now.st_uid != info.st_uid) mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
  if (now.st_gid != info.st_gid) mode &= ~static_cast<mode_t>(S_ISGID);
  if (copy_attributes(fd, from) != WRITE_OK) return WRITE_FAILED;
  return fchmod(fd, mode) == 0 ? WRITE_OK : failed(WRITE_FAILED);
}

// Lets go of the output's folder and the replaced file.
static void release_held() {
  if (replaced_file >= 0) close(replaced_file);
  replaced_file = -1;
  if (output_folder >= 0) close(output_folder);
  output_folder = -1;
}

file_output::file_output(const char* path) : path_(path) {}

file_output::~file_output() { discard(); }

#if defined(O_TMPFILE) && !defined(DISKSTAMP_NAMED_TEMP_ONLY)
// Whether an unnamed file can be given a name at commit: through its /proc
// entry, else by linkat's AT_EMPTY_PATH where the kernel lets this process
// use it (a link to "." then fails with EEXIST, making nothing). Without
// either (no /proc, an older kernel, no privilege) it never could.
static bool can_name_unnamed(int fd) {
  char proc_name[32];
  proc_name_of(fd, proc_name);
  struct stat by_proc, own;
  if (stat(proc_name, &by_proc) == 0 && fstat(fd, &own) == 0 && same_file(by_proc, own)) {
    naming = NAME_THROUGH_PROC;
    return true;
  }
  if (linkat(fd, "", output_folder, ".", AT_EMPTY_PATH) != 0 && errno == EEXIST) {
    naming = NAME_THROUGH_DESCRIPTOR;
    return true;
  }
  return false;
}
#endif

// Where the file system allows, the replacement is created without a name and
// gets one only when complete, so a run killed before then leaves nothing. A
// build with DISKSTAMP_NAMED_TEMP_ONLY always takes the named fallback, so
// tests cover that path.
int file_output::create_replacement() {
  install_cleanup_handlers();
#if defined(O_TMPFILE) && !defined(DISKSTAMP_NAMED_TEMP_ONLY)
  int fd = openat(output_folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, exists_ ? 0600 : 0666);
  if (fd >= 0 && can_name_unnamed(fd)) {
    handle_ = fd;
    unnamed_ = true;
    return WRITE_OK;
  }
  if (fd >= 0) close(fd);
#endif
  // A named temporary file; the signal handler removes it if the run is cut
  // short. A new output's rights are made as the unnamed file's are (0666
  // less the umask, or the folder's default ACL).
  char name[32];
  int named = -1;
  for (int attempt = 0; attempt < 100 && named < 0; attempt++) {
    temp_name(name);
    sigset_t before;
    block_ending_signals(before);
    named =
        openat(output_folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exists_ ? 0600 : 0666);
    int error = errno;
    if (named >= 0) set_pending(name);
    restore_signals(before);
    if (named < 0) note_error(error);
    if (named < 0 && error != EEXIST) break;
  }
  if (named < 0) return WRITE_FAILED;
  handle_ = named;
  return WRITE_OK;
}

// A device or FIFO cannot be replaced by renaming: it is written in place.
// `fd` is it, opened for writing; -1 (closed) for anything else.
static int direct_output(int fd) {
  if (fd < 0) return failed(-1);
  struct stat info;
  if (fstat(fd, &info) != 0) {
    note_error(errno);
  } else if (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) {
    note_reason(CHANGED);  // a device or FIFO a moment ago
  } else {
    return fd;
  }
  close(fd);
  return -1;
}

// What a symbolic link output leads to.
enum { LINK_REFUSED, LINK_TO_FILE, LINK_TO_DEVICE };

// Follows the link `name` in the output's folder, as cp does. A regular file
// is then reached through its own folder: output_folder and `name` become its,
// and `info` it; anything else that is not a folder comes back in `direct`,
// opened for writing. The kernel follows the link (so its checks on links in
// shared folders apply) and /proc shows where it led: without /proc a link is
// refused, never read and followed by hand. A dangling link is refused.
static int follow_link(char*& name, struct stat& info, int& direct) {
#ifdef O_PATH
  int fd = openat(output_folder, name, O_PATH | O_CLOEXEC);
#else
  int fd = -1;
  errno = ENOTSUP;
#endif
  if (fd < 0) return failed(LINK_REFUSED);
  char proc_name[32];
  proc_name_of(fd, proc_name);
  char resolved[4096];
  ssize_t length = -1;
  int found = LINK_REFUSED;
  if (fstat(fd, &info) != 0) {
    note_error(errno);
  } else if (S_ISREG(info.st_mode)) {
    length = readlink(proc_name, resolved, sizeof resolved - 1);
    found = LINK_TO_FILE;
  } else if (S_ISDIR(info.st_mode)) {
    note_error(EISDIR);
  } else {
    direct = direct_output(::open(proc_name, O_WRONLY | O_CLOEXEC));
    found = direct >= 0 ? LINK_TO_DEVICE : LINK_REFUSED;
  }
  close(fd);
  if (found != LINK_TO_FILE) return found;
  if (length <= 0 || resolved[0] != '/')
    return failed_because(
        "a symbolic link, which is only followed where /proc shows where it leads", LINK_REFUSED);
  resolved[length] = '\0';
  close(output_folder);
  output_folder = open_folder_of(resolved);
  free(name);
  name = copy_text(name_of(resolved));
  // Still the file the link led to, in the folder now held.
  struct stat there;
  if (output_folder < 0) return LINK_REFUSED;
  if (name == nullptr) return failed_with(ENOMEM, LINK_REFUSED);
  if (fstatat(output_folder, name, &there, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(there, info))
    return failed_because(CHANGED, LINK_REFUSED);
  return LINK_TO_FILE;
}

// Opens the regular file `info` describes, by its name in the output's folder,
// once: its owner, mode and attributes come from this descriptor and no other.
static int open_replaced(const char* name, const struct stat& info, struct stat& opened) {
  // Refuse what opening the file for writing would refuse.
  if (faccessat(output_folder, name, W_OK, 0) != 0) return failed(WRITE_FAILED);
  // O_NONBLOCK: should it have become a FIFO meanwhile, the open does not wait.
  int fd = openat(output_folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
#ifdef O_PATH
  // One the caller may not read still gives its owner and mode.
  if (fd < 0 && errno == EACCES) fd = openat(output_folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
#endif
  if (fd < 0) return failed(WRITE_FAILED);
  replaced_file = fd;
  if (fstat(fd, &opened) != 0) return failed(WRITE_FAILED);
  if (!S_ISREG(opened.st_mode) || !same_file(opened, info))
    return failed_because(CHANGED, WRITE_FAILED);
  return WRITE_OK;
}

int file_output::open() {
  if (path_[0] == '\0') return failed_with(ENOENT, WRITE_FAILED);
  in_place = false;
  output_folder = open_folder_of(path_);
  if (output_folder < 0) return WRITE_FAILED;
  target_ = copy_text(name_of(path_));
  if (target_ == nullptr) return failed_with(ENOMEM, WRITE_FAILED);
  struct stat info;
  if (fstatat(output_folder, target_, &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return failed(WRITE_FAILED);
    // A new file: created by renaming onto this very name, so a link planted
    // here meanwhile is replaced, never followed.
    exists_ = false;
    return create_replacement();
  }
  int direct = -1;
  if (S_ISLNK(info.st_mode)) {
    int found = follow_link(target_, info, direct);
    if (found == LINK_REFUSED) return WRITE_FAILED;
  } else if (S_ISDIR(info.st_mode)) {
    return failed_with(EISDIR, WRITE_FAILED);
  } else if (!S_ISREG(info.st_mode)) {
    direct = direct_output(openat(output_folder, target_, O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (direct < 0) return WRITE_FAILED;
  }
  if (direct >= 0) {
    handle_ = direct;
    direct_ = true;
    return WRITE_OK;
  }
  if (open_replaced(target_, info, existing_) != WRITE_OK) return WRITE_FAILED;
  exists_ = true;
  return create_replacement();
}

int file_output::write(const unsigned char* bytes, size_t count) {
  if (handle_ < 0) return failed_with(EBADF, WRITE_FAILED);
  size_t done = 0;
  while (done < count) {
    ssize_t put = ::write(static_cast<int>(handle_), bytes + done, count - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return failed(WRITE_FAILED);
    if (put == 0) return failed_with(ENOSPC, WRITE_FAILED);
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
  // Replacing the input itself: commit then makes sure of the data first.
  struct stat input;
  in_place = exists_ && !direct_ && fstat(static_cast<int>(in.handle), &input) == 0 &&
             same_file(input, existing_);
#if defined(__linux__) && !defined(DISKSTAMP_BUFFER_COPY_ONLY)
  constexpr uint64_t KERNEL_COPY_LIMIT = 4 * COPY_PIECE_SIZE;
  if (count <= KERNEL_COPY_LIMIT) {
    if (handle_ < 0) return failed_with(EBADF, WRITE_FAILED);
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
      if (copied == 0) {  // the input ended early: it shrank
        note_reason(SHRANK);
        return WRITE_INPUT_FAILED;
      }
      if (errno == EINTR) continue;
      if (errno == EFBIG || errno == ENOSPC || errno == EDQUOT) return failed(WRITE_FAILED);
      break;  // refused here (EXDEV, EINVAL, ...): the buffer does the rest
    }
    return output_writer::copy_from(nullptr, 0, in, offset + done, count - done);
  }
#endif
  return output_writer::copy_from(lead, lead_size, in, offset, count);
}

// Links the finished unnamed file into the output's folder under a fresh name.
int file_output::name_replacement() {
  int fd = static_cast<int>(handle_);
  char proc_name[32], name[32];
  proc_name_of(fd, proc_name);
  int linked = -1;
  for (int attempt = 0; attempt < 100 && linked != 0; attempt++) {
    temp_name(name);
    sigset_t before;
    block_ending_signals(before);
    linked = naming == NAME_THROUGH_PROC
                 ? linkat(AT_FDCWD, proc_name, output_folder, name, AT_SYMLINK_FOLLOW)
                 : linkat(fd, "", output_folder, name, AT_EMPTY_PATH);
    int error = errno;
    // A name that is there already belongs to someone else: never recorded.
    if (linked == 0) set_pending(name);
    restore_signals(before);
    if (linked != 0) note_error(error);
    if (linked != 0 && error != EEXIST) break;
  }
  return linked == 0 ? WRITE_OK : WRITE_FAILED;
}

// The output's name still leads to the file found at the start, or still to
// nothing for a new file: whatever was swapped in meanwhile is not replaced.
static bool output_unchanged(const char* name, bool existed, const struct stat& found) {
  struct stat now;
  if (fstatat(output_folder, name, &now, AT_SYMLINK_NOFOLLOW) != 0)
    return !existed && errno == ENOENT;
  return existed && same_file(now, found);
}

// Renames the temporary file onto `name`. A new output's name must still be
// free: where the kernel can say so in the rename itself, a file planted
// there after the last look is never replaced.
static int rename_into_place(const char* name, bool existed) {
#ifdef RENAME_NOREPLACE
  if (!existed) {
    int renamed = renameat2(output_folder, pending_name, output_folder, name, RENAME_NOREPLACE);
    if (renamed == 0 || (errno != EINVAL && errno != ENOSYS)) return renamed;
  }
#else
  (void)existed;
#endif
  return renameat(output_folder, pending_name, output_folder, name);
}

int file_output::commit() {
  if (handle_ < 0) return failed_with(EBADF, WRITE_FAILED);
  int fd = static_cast<int>(handle_);
  if (!direct_ && exists_ && keep_metadata(fd, replaced_file, existing_) != WRITE_OK) {
    discard();
    return WRITE_FAILED;
  }
  // In place the old file is the only copy of the data: the new one is on
  // disk before its name is, so a power cut leaves one or the other whole.
  if (in_place && fdatasync(fd) != 0) {
    note_error(errno);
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
    note_error(errno);
    discard();
    return WRITE_FAILED;
  }
  if (direct_) {
    release_held();
    return WRITE_OK;
  }
  if (!output_unchanged(target_, exists_, existing_)) {
    note_reason(CHANGED);
    discard();
    return WRITE_FAILED;
  }
  // Once renamed the name is the output's: no signal may come between the
  // rename and the record's end, or the handler would remove the output.
  sigset_t before;
  block_ending_signals(before);
  int renamed = rename_into_place(target_, exists_);
  int error = errno;
  if (renamed == 0) clear_pending();
  restore_signals(before);
  if (renamed != 0) {
    if (!exists_ && error == EEXIST)
      note_reason(CHANGED);  // made meanwhile by another process
    else
      note_error(error);
    discard();
    return WRITE_FAILED;
  }
  release_held();
  return WRITE_OK;
}

void file_output::discard() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
  handle_ = -1;
  sigset_t before;
  block_ending_signals(before);
  if (pending_named) unlinkat(output_folder, pending_name, 0);
  clear_pending();
  restore_signals(before);
  release_held();
  free(target_);
  target_ = nullptr;
}
