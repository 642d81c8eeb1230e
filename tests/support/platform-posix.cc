// The support library on POSIX systems: the runner (fork and execv, pipes and
// poll, rlimits) and the calls that use /proc and file modes.
#include "test_support.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#ifdef __linux__
#include <sched.h>
#include <sys/mount.h>
#endif
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform.h"

namespace test_support {

namespace platform {

std::string temp_root() {
  const char* tmp = getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

// mkdtemp under the temporary folder.
std::string make_temp_folder(const char* prefix) {
  std::string pattern = temp_root() + "/" + prefix + "-XXXXXX";
  return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

void remove_tree(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

std::FILE* open_file(const std::string& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

}  // namespace platform

namespace {

using platform::make_temp_folder;
using platform::temp_root;

bool is_executable_file(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The path execv needs: as given when it holds a '/', else the first match on
// PATH (an empty entry there is the working folder); "" when there is none.
std::string resolve_program(const std::string& name) {
  if (name.empty()) return "";
  if (name.find('/') != std::string::npos) return name;
  const char* path = getenv("PATH");
  const std::string entries = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    const size_t end = std::min(entries.find(':', start), entries.size());
    const std::string folder = entries.substr(start, end - start);
    const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
    if (is_executable_file(candidate)) return candidate;
    if (end == entries.size()) return "";
    start = end + 1;
  }
}

// What a child that cannot be set up says before it ends, with only
// async-signal-safe calls.
[[noreturn]] void child_fails(const char* what) {
  const char* reason = strerror(errno);
  if (write(2, what, strlen(what)) >= 0 && write(2, ": ", 2) >= 0 &&
      write(2, reason, strlen(reason)) >= 0 && write(2, "\n", 1) >= 0) {
  }
  _exit(127);
}

void set_limit(int resource, long long value, const char* what) {
  if (value < 0) return;
  const rlimit limit = {static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
  if (setrlimit(resource, &limit) != 0) child_fails(what);
}

// A mount namespace of the process's own with an empty tmpfs over /proc; 0,
// or -1 with errno set.
int hide_proc() {
#ifdef __linux__
  if (unshare(CLONE_NEWNS) != 0) return -1;
  // Nothing mounted here may show in the namespace it came from.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return -1;
  return mount("none", "/proc", "tmpfs", 0, nullptr);
#else
  errno = ENOSYS;
  return -1;
#endif
}

// The smaller of two limits where -1 is none.
long long tighter(long long a, long long b) {
  if (a < 0) return b;
  if (b < 0) return a;
  return std::min(a, b);
}

// Descriptors handed to the child sit above 2, so that moving one onto 0, 1
// or 2 never lands on another still to be moved (and clears close-on-exec).
int above_stderr(int fd) {
  if (fd < 0 || fd > 2) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  return moved;
}

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Feeds the stdin pipe and drains the stdout pipe together, so that neither
// side waits on the other however much each holds.
void pump(int& in_fd, const bytes& in, int& out_fd, std::string& out, long long out_limit) {
  size_t fed = 0;
  if (in_fd >= 0) {
    fcntl(in_fd, F_SETFL, fcntl(in_fd, F_GETFL) | O_NONBLOCK);
    if (in.empty()) close_fd(in_fd);
  }
  while (in_fd >= 0 || out_fd >= 0) {
    pollfd fds[2];
    nfds_t count = 0;
    if (in_fd >= 0) fds[count++] = {in_fd, POLLOUT, 0};
    if (out_fd >= 0) fds[count++] = {out_fd, POLLIN, 0};
    if (poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      ADD_FAILURE() << "poll: " << strerror(errno);
      close_fd(in_fd);
      close_fd(out_fd);
      return;
    }
    for (nfds_t i = 0; i < count; i++) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_fd) {
        const ssize_t n = write(in_fd, in.data() + fed, in.size() - fed);
        if (n > 0) fed += static_cast<size_t>(n);
        // A child that stops reading (EPIPE) simply gets no more.
        if (fed == in.size() || (n < 0 && errno != EAGAIN && errno != EINTR)) close_fd(in_fd);
      } else {
        char chunk[65536];
        const ssize_t n = read(out_fd, chunk, sizeof chunk);
        if (n > 0) out.append(chunk, static_cast<size_t>(n));
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) close_fd(out_fd);
        if (out_limit >= 0 && out.size() > static_cast<size_t>(out_limit)) {
          out.resize(static_cast<size_t>(out_limit));
          close_fd(out_fd);
        }
      }
    }
  }
}

}  // namespace

run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const run_options& options) {
  run_result result;
  const std::string executable = resolve_program(program);
  if (executable.empty()) {
    result.status = 127;
    result.err = program + ": not found\n";
    return result;
  }
  const std::string private_folder = make_temp_folder("run");
  if (private_folder.empty()) {
    ADD_FAILURE() << "cannot make a folder for the child's output under " << temp_root();
    return result;
  }
  // A child run as another user may not reach the program where it was built
  // (a clone in a folder only its owner may enter): it runs a copy placed in
  // the private folder, which only lets others pass through.
  std::string to_run = executable;
  if (options.run_as_uid >= 0) {
    to_run = private_folder + "/" + std::filesystem::path(executable).filename().string();
    std::error_code error;
    std::filesystem::copy_file(executable, to_run, error);
    if (error || chmod(to_run.c_str(), 0755) != 0 || chmod(private_folder.c_str(), 0711) != 0) {
      ADD_FAILURE() << "cannot place a copy of " << executable << " in " << private_folder << ": "
                    << (error ? error.message() : strerror(errno));
      platform::remove_tree(private_folder);
      return result;
    }
  }
  const std::string out_path = private_folder + "/stdout";
  const std::string err_path = private_folder + "/stderr";

  // Everything the child needs is made before fork, so that the child only
  // moves descriptors around and calls async-signal-safe functions.
  const std::vector<gid_t> groups(options.run_as_groups.begin(), options.run_as_groups.end());
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int stdin_fd = -1, feed_fd = -1, stdout_fd = -1, drain_fd = -1, stderr_fd = -1;
  const bool collect_stdout = options.stdout_path.empty() && !options.close_stdout;
  bool ready = true;
  auto open_or_fail = [&](const std::string& path, int flags) {
    const int fd = above_stderr(open(path.c_str(), flags | O_CLOEXEC, 0644));
    if (fd < 0) {
      ADD_FAILURE() << "cannot open " << path << ": " << strerror(errno);
      ready = false;
    }
    return fd;
  };
  if (options.feed_stdin) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) == 0) {
      stdin_fd = above_stderr(fds[0]);
      feed_fd = fds[1];
    } else {
      ADD_FAILURE() << "pipe: " << strerror(errno);
      ready = false;
    }
  } else if (!options.stdin_path.empty()) {
    stdin_fd = open_or_fail(options.stdin_path, O_RDONLY);
  } else if (!options.close_stdin) {
    stdin_fd = open_or_fail("/dev/null", O_RDONLY);
  }
  if (!options.stdout_path.empty()) {
    stdout_fd = open_or_fail(options.stdout_path, O_WRONLY | O_CREAT | O_TRUNC);
  } else if (options.stdout_pipe && !options.close_stdout) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) == 0) {
      drain_fd = fds[0];
      stdout_fd = above_stderr(fds[1]);
    } else {
      ADD_FAILURE() << "pipe: " << strerror(errno);
      ready = false;
    }
  } else if (collect_stdout) {
    stdout_fd = open_or_fail(out_path, O_WRONLY | O_CREAT | O_TRUNC);
  }
  const bool collect_stderr = !options.close_stderr && !options.stderr_to_stdout;
  if (collect_stderr) stderr_fd = open_or_fail(err_path, O_WRONLY | O_CREAT | O_TRUNC);

  pid_t pid = -1;
  if (ready) {
    pid = fork();
    if (pid < 0) ADD_FAILURE() << "fork: " << strerror(errno);
  }
  if (pid == 0) {
    signal(SIGPIPE, SIG_DFL);
    signal(SIGXFSZ, options.ignore_sigxfsz ? SIG_IGN : SIG_DFL);
    if (stdin_fd >= 0 ? dup2(stdin_fd, 0) < 0 : close(0) != 0 && errno != EBADF)
      child_fails("standard input");
    if (stdout_fd >= 0 ? dup2(stdout_fd, 1) < 0 : close(1) != 0 && errno != EBADF)
      child_fails("standard output");
    if (options.stderr_to_stdout) {
      if (dup2(1, 2) < 0) child_fails("standard error");
    } else if (stderr_fd >= 0 ? dup2(stderr_fd, 2) < 0 : close(2) != 0 && errno != EBADF) {
      child_fails("standard error");
    }
    if (!options.folder.empty() && chdir(options.folder.c_str()) != 0) child_fails("chdir");
    umask(static_cast<mode_t>(options.umask_value));
    // Only files count against RLIMIT_FSIZE: the stdout pipe is capped in pump().
    const long long file_cap = options.stdout_pipe ? -1 : options.output_limit;
    set_limit(RLIMIT_FSIZE, tighter(options.file_size_limit, file_cap), "RLIMIT_FSIZE");
    set_limit(RLIMIT_AS, options.address_limit, "RLIMIT_AS");
    // A child ended by a signal leaves no core file among the files compared.
    set_limit(RLIMIT_CORE, 0, "RLIMIT_CORE");
    if (options.empty_proc && hide_proc() != 0) child_fails("empty /proc");
    if (options.run_as_uid >= 0) {
      const gid_t gid =
          static_cast<gid_t>(options.run_as_gid >= 0 ? options.run_as_gid : options.run_as_uid);
      if (setgroups(groups.size(), groups.data()) != 0 || setgid(gid) != 0 ||
          setuid(static_cast<uid_t>(options.run_as_uid)) != 0)
        child_fails("setuid");
    }
    execv(to_run.c_str(), argv.data());
    child_fails(to_run.c_str());
  }

  close_fd(stdin_fd);
  close_fd(stdout_fd);
  close_fd(stderr_fd);
  if (pid > 0) {
    // A child that exits without reading all its input must not end the test
    // program through SIGPIPE.
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    if (options.while_running) options.while_running(pid);
    pump(feed_fd, options.stdin_bytes, drain_fd, result.out, options.output_limit);
    sigaction(SIGPIPE, &previous, nullptr);

    int wait_status = 0;
    pid_t waited;
    while ((waited = waitpid(pid, &wait_status, 0)) < 0 && errno == EINTR) {
    }
    EXPECT_EQ(pid, waited) << "waitpid: " << strerror(errno);
    if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) result.signal = WTERMSIG(wait_status);
    if (collect_stdout && !options.stdout_pipe) result.out = read_text(out_path);
    if (collect_stderr) result.err = read_text(err_path);
  }
  close_fd(feed_fd);
  close_fd(drain_fd);

  platform::remove_tree(private_folder);
  return result;
}

// Tried in a child that ends straight after: whether /proc can be hidden here.
std::string unsupported(const run_options& options) {
  if (!options.empty_proc) return "";
  const pid_t pid = fork();
  if (pid == 0) _exit(hide_proc() == 0 ? 0 : errno);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
    return "cannot try a mount namespace: fork failed";
  if (WEXITSTATUS(status) == 0) return "";
  return std::string("no mount namespace with an empty /proc here: ") +
         strerror(WEXITSTATUS(status));
}

long long bytes_written(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  long long value;
  while (io >> key >> value)
    if (key == "wchar:") return value;
  return -1;
}

bool write_sparse_file(const std::string& path, long long size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool sized = ftruncate(fd, static_cast<off_t>(size)) == 0;
  return close(fd) == 0 && sized;
}

std::vector<std::string> list_folder(const std::string& path) {
  std::vector<std::string> names;
  DIR* d = opendir(path.c_str());
  if (d == nullptr) return names;
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

bool make_folder(const std::string& path) { return mkdir(path.c_str(), 0755) == 0; }

std::string make_symbolic_link(const std::string& target, const std::string& link) {
  return symlink(target.c_str(), link.c_str()) == 0 ? ""
                                                    : std::string("symlink: ") + strerror(errno);
}

bool make_read_only(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && chmod(path.c_str(), info.st_mode & 07555) == 0;
}

std::string read_only_ignored() { return geteuid() == 0 ? "root writes to read-only files" : ""; }

bool peer_installed(const std::string& name) {
  return name.find('/') == std::string::npos && !resolve_program(name).empty();
}

std::string system_error_text(int code) { return strerror(code); }

}  // namespace test_support
