#include "platform.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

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

void note_reason(const char* why) { failure = why; }

static const char SHRANK[] = "the file shrank while it was read";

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
  in.name = path;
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

// The output's side: the small steps the replacement (replace.cc) is made of.
// Every step by name is relative to the output's folder, held from the start.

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

static int folder_fd(const output_place& place) { return static_cast<int>(place.folder); }

// The name /proc gives a descriptor: opened, it is the same open file again.
static void proc_name_of(int fd, char (&name)[32]) {
  snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
}

static file_id id_of(const struct stat& info) {
  return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

static bool same_stat(const struct stat& a, const struct stat& b) {
  return same_file(id_of(a), id_of(b));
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
                          STEP_FAILED);
  }
  static char names[65536];
  length = list_attributes(from, names, sizeof names);
  for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(strlen(names + at)) + 1) {
    if (strncmp(names + at, "user.", 5) != 0) continue;
    ssize_t size = read_attribute(from, names + at, value, sizeof value);
    if (size >= 0) fsetxattr(fd, names + at, value, static_cast<size_t>(size), 0);
  }
  return STEP_OK;
}
#else
static int copy_attributes(int, int) { return STEP_OK; }
#endif
// Gives the new file what the held file has now. Where the owner cannot be
// kept the caller owns the new file, keeping the group where it may (as
// sed -i does); a set-id bit never goes to a new owner, setgid never to a new group.
int temp_keep_attributes(intptr_t handle, const output_place& place) {
  int fd = static_cast<int>(handle), from = static_cast<int>(place.held);
  struct stat info;
  if (fstat(from, &info) != 0) return failed(STEP_FAILED);
  mode_t mode = info.st_mode & 07777;
  if (fchown(fd, info.st_uid, info.st_gid) != 0) fchown(fd, static_cast<uid_t>(-1), info.st_gid);
  struct stat now;
  if (fstat(fd, &now) != 0) return failed(STEP_FAILED);
  if (now.st_uid != info.st_uid) mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
  if (now.st_gid != info.st_gid) mode &= ~static_cast<mode_t>(S_ISGID);
  if (copy_attributes(fd, from) != STEP_OK) return STEP_FAILED;
  return fchmod(fd, mode) == 0 ? STEP_OK : failed(STEP_FAILED);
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

// Follows the link that is the output's name, as cp does. A regular file is
// then reached through its own folder: the place's folder and name become
// its, and `info` it; anything else that is not a folder comes back in
// `direct`, opened for writing. The kernel follows the link (so its checks on
// links in shared folders apply) and /proc shows where it led: without /proc a
// link is refused, never read and followed by hand. A dangling link is refused.
static int follow_link(output_place& place, struct stat& info, int& direct) {
#ifdef O_PATH
  int fd = openat(folder_fd(place), place.name, O_PATH | O_CLOEXEC);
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
  close(folder_fd(place));
  place.folder = open_folder_of(resolved);
  free(place.name);
  place.name = copy_text(name_of(resolved));
  // Still the file the link led to, in the folder now held.
  struct stat there;
  if (place.folder < 0) return LINK_REFUSED;
  if (place.name == nullptr) return failed_with(ENOMEM, LINK_REFUSED);
  if (fstatat(folder_fd(place), place.name, &there, AT_SYMLINK_NOFOLLOW) != 0 ||
      !same_stat(there, info))
    return failed_because(CHANGED, LINK_REFUSED);
  return LINK_TO_FILE;
}

// Opens the regular file `info` describes, by its name in the output's folder,
// once: its owner, mode and attributes come from this descriptor and no other.
static int open_replaced(output_place& place, const struct stat& info) {
  int folder = folder_fd(place);
  // Refuse what opening the file for writing would refuse.
  if (faccessat(folder, place.name, W_OK, 0) != 0) return failed(STEP_FAILED);
  // O_NONBLOCK: should it have become a FIFO meanwhile, the open does not wait.
  int fd = openat(folder, place.name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
#ifdef O_PATH
  // One the caller may not read still gives its owner and mode.
  if (fd < 0 && errno == EACCES) fd = openat(folder, place.name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
#endif
  if (fd < 0) return failed(STEP_FAILED);
  place.held = fd;
  struct stat opened;
  if (fstat(fd, &opened) != 0) return failed(STEP_FAILED);
  if (!S_ISREG(opened.st_mode) || !same_stat(opened, info))
    return failed_because(CHANGED, STEP_FAILED);
  place.held_id = id_of(opened);
  return STEP_OK;
}

int place_open(const char* path, output_place& place) {
  if (path[0] == '\0') return failed_with(ENOENT, -1);
  place.folder = open_folder_of(path);
  if (place.folder < 0) return -1;
  place.name = copy_text(name_of(path));
  if (place.name == nullptr) return failed_with(ENOMEM, -1);
  struct stat info;
  if (fstatat(folder_fd(place), place.name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
    // A new file: it takes this very name at the end, so a link planted here
    // meanwhile is never followed.
    return errno == ENOENT ? FOUND_NEW : failed(-1);
  }
  int direct = -1;
  // Root does not follow a link another user made: it could lead to any file
  // root may write. The kernel still follows the links among the folders on
  // the way, and the link could be swapped between this look and its follow;
  // that small window is accepted rather than walking the path by hand.
  if (S_ISLNK(info.st_mode) && geteuid() == 0 && info.st_uid != 0)
    return failed_because(
        "a symbolic link owned by another user, which a run as root does not follow", -1);
  if (S_ISLNK(info.st_mode)) {
    if (follow_link(place, info, direct) == LINK_REFUSED) return -1;
  } else if (S_ISDIR(info.st_mode)) {
    return failed_with(EISDIR, -1);
  } else if (!S_ISREG(info.st_mode)) {
    direct = direct_output(openat(folder_fd(place), place.name, O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (direct < 0) return -1;
  }
  if (direct >= 0) {
    place.direct = direct;
    return FOUND_DIRECT;
  }
  return open_replaced(place, info) == STEP_OK ? FOUND_FILE : -1;
}

void place_close(output_place& place) {
  for (intptr_t* fd : {&place.held, &place.direct, &place.folder}) {
    if (*fd >= 0) close(static_cast<int>(*fd));
    *fd = -1;
  }
  free(place.name);
  place.name = nullptr;
}

int standard_output_identity(file_id& id) {
  struct stat info;
  if (fstat(STDOUT_FILENO, &info) != 0 || !S_ISREG(info.st_mode)) return STEP_MISSING;
  id = id_of(info);
  return STEP_OK;
}

int handle_identity(intptr_t handle, file_id& id) {
  struct stat info;
  if (fstat(static_cast<int>(handle), &info) != 0) return failed(STEP_FAILED);
  id = id_of(info);
  return STEP_OK;
}

int name_identity(const output_place& place, const char* name, file_id& id) {
  struct stat info;
  if (fstatat(folder_fd(place), name, &info, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? STEP_MISSING : failed(STEP_FAILED);
  id = id_of(info);
  return STEP_OK;
}

#if defined(O_TMPFILE) && defined(AT_EMPTY_PATH) && !defined(DISKSTAMP_NAMED_TEMP_ONLY)
#define UNNAMED_FILES 1
// How an unnamed file gets its name at commit.
enum { NAME_THROUGH_PROC, NAME_THROUGH_DESCRIPTOR };
static int naming = NAME_THROUGH_PROC;

// Whether an unnamed file can be given a name at commit: through its /proc
// entry, else by linkat's AT_EMPTY_PATH where the kernel lets this process
// use it (a link to "." then fails with EEXIST, making nothing). Without
// either (no /proc, an older kernel, no privilege) it never could.
static bool can_name_unnamed(int fd, int folder) {
  char proc_name[32];
  proc_name_of(fd, proc_name);
  struct stat by_proc, own;
  if (stat(proc_name, &by_proc) == 0 && fstat(fd, &own) == 0 && same_stat(by_proc, own)) {
    naming = NAME_THROUGH_PROC;
    return true;
  }
  if (linkat(fd, "", folder, ".", AT_EMPTY_PATH) != 0 && errno == EEXIST) {
    naming = NAME_THROUGH_DESCRIPTOR;
    return true;
  }
  return false;
}
#endif

// A build with DISKSTAMP_NAMED_TEMP_ONLY always takes the named file, so
// tests cover that path.
int temp_create_unnamed(const output_place& place, bool replaces, intptr_t& handle) {
#ifdef UNNAMED_FILES
  int fd = openat(folder_fd(place), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, replaces ? 0600 : 0666);
  if (fd >= 0 && can_name_unnamed(fd, folder_fd(place))) {
    handle = fd;
    return STEP_OK;
  }
  if (fd >= 0) close(fd);
#else
  (void)place;
  (void)replaces;
  (void)handle;
#endif
  return STEP_REFUSED;
}

// A new output's rights are made as the unnamed file's are (0666 less the
// umask, or the folder's default ACL).
int temp_create_named(const output_place& place, const char* name, bool replaces,
                      intptr_t& handle) {
  int fd = openat(folder_fd(place), name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                  replaces ? 0600 : 0666);
  if (fd < 0) return errno == EEXIST ? STEP_TAKEN : failed(STEP_FAILED);
  handle = fd;
  return STEP_OK;
}

int temp_link(intptr_t handle, const output_place& place, const char* name) {
#ifdef UNNAMED_FILES
  int fd = static_cast<int>(handle);
  char proc_name[32];
  proc_name_of(fd, proc_name);
  int linked = naming == NAME_THROUGH_PROC
                   ? linkat(AT_FDCWD, proc_name, folder_fd(place), name, AT_SYMLINK_FOLLOW)
                   : linkat(fd, "", folder_fd(place), name, AT_EMPTY_PATH);
  if (linked == 0) return STEP_OK;
  return errno == EEXIST ? STEP_TAKEN : failed(STEP_FAILED);
#else
  (void)handle;
  (void)place;
  (void)name;
  return failed_with(ENOTSUP, STEP_FAILED);
#endif
}

int handle_write(intptr_t handle, const unsigned char* bytes, size_t count) {
  if (handle < 0) return failed_with(EBADF, WRITE_FAILED);
  size_t done = 0;
  while (done < count) {
    ssize_t put = ::write(static_cast<int>(handle), bytes + done, count - done);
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
// aligned buffer. A build with DISKSTAMP_BUFFER_COPY_ONLY always takes the
// buffer, so tests cover that path.
bool kernel_copy_suits(uint64_t count) {
#if defined(__linux__) && !defined(DISKSTAMP_BUFFER_COPY_ONLY)
  return count <= 4 * COPY_PIECE_SIZE;
#else
  (void)count;
  return false;
#endif
}

// Where the kernel refuses (across file systems, to a device) the buffer does
// the rest.
int kernel_copy(intptr_t handle, input_file& in, uint64_t offset, uint64_t count, uint64_t& done) {
  done = 0;
#ifdef __linux__
  while (done < count) {
    loff_t from = static_cast<loff_t>(offset + done);
    ssize_t copied = copy_file_range(static_cast<int>(in.handle), &from, static_cast<int>(handle),
                                     nullptr, static_cast<size_t>(count - done), 0);
    if (copied > 0) {
      done += static_cast<uint64_t>(copied);
      continue;
    }
    if (copied == 0) return failed_because(SHRANK, WRITE_INPUT_FAILED);  // it ended early
    if (errno == EINTR) continue;
    if (errno == EFBIG || errno == ENOSPC || errno == EDQUOT) return failed(WRITE_FAILED);
    return STEP_REFUSED;
  }
  return WRITE_OK;
#else
  (void)handle;
  (void)in;
  (void)offset;
  (void)count;
  return STEP_REFUSED;
#endif
}

int handle_sync(intptr_t handle) {
  return fdatasync(static_cast<int>(handle)) == 0 ? STEP_OK : failed(STEP_FAILED);
}

int temp_close(intptr_t& handle) {
  int closed = close(static_cast<int>(handle));
  handle = -1;
  return closed == 0 ? STEP_OK : failed(STEP_FAILED);
}

void temp_drop(intptr_t& handle) {
  if (handle >= 0) close(static_cast<int>(handle));
  handle = -1;
}

#if defined(RENAME_EXCHANGE) || defined(RENAME_NOREPLACE)
// A rename's flag that the file system refuses leaves the caller another way.
static bool flag_refused(int error) { return error == EINVAL || error == ENOSYS; }
#endif

// One call: the output's name and `temp` trade files, so no other file can
// come between a look and the rename; what had the name then sits at `temp`.
int name_swap(const output_place& place, const char* temp, const char*, const char** aside) {
#ifdef RENAME_EXCHANGE
  int folder = folder_fd(place);
  if (renameat2(folder, temp, folder, place.name, RENAME_EXCHANGE) == 0) {
    *aside = temp;
    return STEP_OK;
  }
  if (flag_refused(errno)) return STEP_REFUSED;
  return errno == ENOENT ? STEP_MISSING : failed(STEP_FAILED);
#else
  (void)place;
  (void)temp;
  (void)aside;
  return STEP_REFUSED;
#endif
}

int name_swap_back(const output_place& place, const char* aside, const char*) {
#ifdef RENAME_EXCHANGE
  int folder = folder_fd(place);
  return renameat2(folder, aside, folder, place.name, RENAME_EXCHANGE) == 0 ? STEP_OK
                                                                            : failed(STEP_FAILED);
#else
  (void)place;
  (void)aside;
  return failed_with(ENOTSUP, STEP_FAILED);
#endif
}

int name_move_new(const output_place& place, const char* temp) {
#ifdef RENAME_NOREPLACE
  int folder = folder_fd(place);
  if (renameat2(folder, temp, folder, place.name, RENAME_NOREPLACE) == 0) return STEP_OK;
  if (flag_refused(errno)) return STEP_REFUSED;
  return errno == EEXIST ? STEP_TAKEN : failed(STEP_FAILED);
#else
  (void)place;
  (void)temp;
  return STEP_REFUSED;
#endif
}

int name_link(const output_place& place, const char* temp) {
  int folder = folder_fd(place);
  if (linkat(folder, temp, folder, place.name, 0) == 0) return STEP_OK;
  if (errno == EEXIST) return STEP_TAKEN;
  return errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS ? STEP_REFUSED
                                                                  : failed(STEP_FAILED);
}

int name_replace(const output_place& place, const char* temp) {
  int folder = folder_fd(place);
  return renameat(folder, temp, folder, place.name) == 0 ? STEP_OK : failed(STEP_FAILED);
}

int name_move_last(const output_place& place, const char* temp) {
  return name_replace(place, temp);
}

int name_remove(const output_place& place, const char* name) {
  return unlinkat(folder_fd(place), name, 0) == 0 ? STEP_OK : STEP_FAILED;
}

int name_remove_noted(const output_place& place, const char* name) {
  return name_remove(place, name) == STEP_OK ? STEP_OK : failed(STEP_FAILED);
}

static const int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ};
static sigset_t signals_before;

void ending_signals_hold() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : ending_signals) sigaddset(&set, sig);
  sigprocmask(SIG_BLOCK, &set, &signals_before);
}

void ending_signals_release() { sigprocmask(SIG_SETMASK, &signals_before, nullptr); }

// A signal that ends the run removes the recorded file first, then ends the
// process as the signal would have.
static void (*remove_on_signal)() = nullptr;

static void remove_and_reraise(int sig) {
  remove_on_signal();
  signal(sig, SIG_DFL);
  raise(sig);
}

void cleanup_install(void (*remove_recorded)()) {
  if (remove_on_signal != nullptr) return;
  remove_on_signal = remove_recorded;
  for (int sig : ending_signals) {
    struct sigaction old;
    // A signal ignored by whoever started the run stays ignored.
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = remove_and_reraise;
    sigfillset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
  }
}
