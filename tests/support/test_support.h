// What the end-to-end and peer tests of both tools share: running a program,
// scratch folders, file bytes, little-endian fields, peer-tool checks, and the
// fixtures more than one test file compares against.
//
// Every path and argument here is UTF-8; on Windows it is turned into UTF-16
// for the system, so names in any script reach the programs under test.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// Set when this build runs under AddressSanitizer: GCC says so with a macro,
// clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define TEST_SUPPORT_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TEST_SUPPORT_UNDER_ASAN 1
#endif
#endif

namespace test_support {

using bytes = std::vector<unsigned char>;

// How a child runs. Every field has a neutral default. Relative paths here are
// taken from the test's own working folder, not from `folder`. On Windows a
// "closed" stream is one the child starts without (no handle), and a field
// that has no meaning there makes run_program fail the test: ask unsupported()
// first and skip.
struct run_options {
  std::string folder = {};         // working folder; "" keeps the test's own
  bool feed_stdin = false;         // when true, standard input is a pipe fed with stdin_bytes
  bytes stdin_bytes = {};          //   (written fully, then closed)
  std::string stdin_path = {};     // otherwise, when set, standard input is opened from here
  bool close_stdin = false;        // otherwise, when true, the child starts with it closed;
                                   //   with none of these it reads the null device
  std::string stdout_path = {};    // when set, standard output goes here (e.g. /dev/full) and
                                   //   is not collected
  bool stdout_pipe = false;        // otherwise, when true, standard output is a pipe (for a
                                   //   child that would seek in a file), still collected in out
  bool close_stdout = false;       // otherwise, when true, the child starts with it closed
  bool close_stderr = false;       // start the child with standard error closed (err stays empty)
  bool stderr_to_stdout = false;   // standard error shares standard output's file or pipe, as
                                   //   `> log 2>&1` makes it: out holds both in the order written
  long long file_size_limit = -1;  // RLIMIT_FSIZE in bytes (SIGXFSZ is ignored, so a write
                                   //   past it fails with EFBIG); -1: none. Not on Windows.
  long long address_limit = -1;    // RLIMIT_AS in bytes; on Windows the job's limit on the
                                   //   memory the process commits; -1: none
  bool ignore_sigxfsz = true;      // false: the child gets SIGXFSZ's default action (Windows,
                                   //   which has no such signal, ignores this field)
  int umask_value = 022;           // not on Windows, but for this default
  int run_as_uid = -1;             // when >= 0 (the test runs as root), the child drops to this
  int run_as_gid = -1;             //   user and group, running a copy of the program placed
                                   //   where that user can reach it. Not on Windows.
  std::vector<int> run_as_groups = {};  // with these supplementary groups (none by default)
  bool empty_proc = false;  // the child sees an empty /proc (a mount namespace of its own with
                            //   a tmpfs over it), as in a container without one. Linux only,
                            //   and where mount namespaces may be made
  // Called in the test with the child's process id once it runs, before it is
  // waited for: to watch it or send it a signal mid-run.
  std::function<void(pid_t)> while_running = {};
  // Collected stdout/stderr stop here, so a runaway child is cut off instead of
  // filling the disk: for files through RLIMIT_FSIZE (writes then fail; on
  // Windows the child is ended once a collected file passes it, status -1), for
  // the stdout pipe by closing it (the child then gets SIGPIPE; on Windows its
  // writes fail). -1: none.
  long long output_limit = 1 << 20;
};

// Why `options` cannot be honoured on this system (Windows: no umask, file
// size limit or user switch; Wine: no memory limit; an empty /proc where no
// mount namespace may be made), or "" when they can. A
// case that needs them skips with this reason.
std::string unsupported(const run_options& options);

struct run_result {
  int status = -1;  // exit status when it exited, else -1 (on Windows: its exit code, a crash's
                    //   exception code included; -1 when the runner ended it)
  int signal = 0;   // the signal that ended it, else 0 (always 0 on Windows)
  std::string out;  // standard output, unless redirected
  std::string err;  // standard error
};

// Runs `program` with `args` (argv[0] is the program itself) and waits for it,
// without a shell. A program named without a '/' is looked up on PATH (on
// Windows: without a '/' or '\\', as NAME.exe or NAME.com, so a Linux program
// of that name is never taken). On Windows the arguments are quoted for
// CommandLineToArgvW, which gives the child each one back unchanged. When it
// cannot be started, status is 127 and err says why.
run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const run_options& options = {});

// A fresh, empty folder for one test under $TMPDIR (else /tmp; on Windows the
// system's temporary folder, from %TMP%, joined with '\\'), removed with
// everything in it when the object goes out of scope. Names inside are joined
// with '/'.
class scratch_folder {
 public:
  scratch_folder();
  ~scratch_folder();
  scratch_folder(const scratch_folder&) = delete;
  scratch_folder& operator=(const scratch_folder&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // Names directly inside, sorted (shows leftovers such as temporary files).
  std::vector<std::string> listing() const;

 private:
  std::string path_;
};

// Bytes a running process has written so far (its write count in
// /proc/PID/io; on Windows its I/O counters, which Wine leaves at 0), or -1
// once it is gone.
long long bytes_written(pid_t pid);
// Waits (up to 20 s) until the process has written at least `bytes`; returns
// its count then, or -1 when it ended first.
long long wait_until_written(pid_t pid, long long bytes);

// Makes `path` a file of `size` bytes that takes almost no room on disk.
bool write_sparse_file(const std::string& path, long long size);

// Names directly inside a folder, sorted; empty when it cannot be read.
std::vector<std::string> list_folder(const std::string& path);

// A new folder (mode 0755 where there are modes); false when it cannot be made.
bool make_folder(const std::string& path);
// Makes `link` a symbolic link to `target`, an existing file named as from the
// link's folder; "" when done, else why links cannot be made here (Windows
// asks a privilege or developer mode for one; under Wine the link is a Unix
// one, made by /bin/ln, which Wine shows as a plain file).
std::string make_symbolic_link(const std::string& target, const std::string& link);
// Takes every write permission away (on Windows: the read-only attribute).
bool make_read_only(const std::string& path);
// Why writes to a read-only file may succeed here anyway (as root, or Wine run
// as root), or "" when they are refused.
std::string read_only_ignored();
// The path as std::filesystem takes it.
std::filesystem::path fs_path(const std::string& path);

// The system's null device, as a program is given it by name.
#ifdef _WIN32
inline const std::string null_device = "NUL";
#else
inline const std::string null_device = "/dev/null";
#endif

#ifdef _WIN32
// True in a Windows program that Wine runs.
bool under_wine();

// UTF-8 to UTF-16 and back, as the system takes and gives names.
std::wstring wide(const std::string& text);
std::string narrow(const std::wstring& text);

// Holds a file open with no sharing at all, as an editor or a virus scanner
// may: until it goes out of scope no one else can open, rename or delete it.
class exclusive_hold {
 public:
  explicit exclusive_hold(const std::string& path);
  ~exclusive_hold();
  exclusive_hold(const exclusive_hold&) = delete;
  exclusive_hold& operator=(const exclusive_hold&) = delete;
  bool held() const;

 private:
  void* handle_;
};
#endif

bytes read_file(const std::string& path);        // empty when missing
std::string read_text(const std::string& path);  // "<missing>" when missing
bool write_file(const std::string& path, const bytes& content);
bool write_text(const std::string& path, const std::string& content);

// Little-endian fields, as the +3DOS header and RIFF/WAVE files hold them.
uint32_t get_le16(const unsigned char* at);
uint32_t get_le32(const unsigned char* at);
void put_le16(unsigned char* at, uint32_t value);
void put_le32(unsigned char* at, uint32_t value);
void append_le16(bytes& to, uint32_t value);
void append_le32(bytes& to, uint32_t value);

// True when `name` is an executable on PATH (a peer tool such as pasmo or sox)
// that this system can run, looked up as run_program looks it up.
bool peer_installed(const std::string& name);

// A gtest parameter name from a case's human name: letters and digits kept,
// everything else an underscore. For INSTANTIATE_TEST_SUITE_P's last argument.
struct case_name {
  template <typename T>
  std::string operator()(const testing::TestParamInfo<T>& info) const {
    return sanitized(info.param.name);
  }
  static std::string sanitized(const std::string& name);
};

// The system's words for error `code` (an errno value; on Windows a system
// error code, as GetLastError gives it), as the programs print them after a
// file name: without a line end.
std::string system_error_text(int code);

// A system error as the system under test numbers it: an errno value, or a
// Windows error code.
#ifdef _WIN32
#define SYSTEM_ERROR(posix, windows) (windows)
#else
#define SYSTEM_ERROR(posix, windows) (posix)
#endif

// Fixtures shared by diskstamp's test files.
bytes data_100();    // 100 bytes of data, i * 3 + 5
bytes header_100();  // the header diskstamp writes for them at 4096, type 3
// The header diskstamp writes for `length` bytes of code at `start`, laid out
// field by field (header_100() is the same for 100 at 4096, written out whole).
bytes header_for(uint32_t length, uint32_t start = 4096);
// The same for a BASIC program (type 0), autostart `line`, its variables at
// offset `variables` (the low 16 bits kept).
bytes program_header_for(uint32_t length, uint32_t line, uint32_t variables);
bytes stamped_100();               // header_100() then data_100()
bytes stamped_at(uint32_t start);  // header_for(100, start) then data_100()
std::string report_100();          // the builder's four report lines for them
std::string usage_text();          // the usage screen, from the golden file usage.txt
// What standard error says behind a switch message: a line end, then where
// the switches are shown and where more is told, as each system has them.
#ifdef _WIN32
inline const std::string switch_help = "\ndiskstamp: /? shows the switches; README.md tells more\n";
#else
inline const std::string switch_help =
    "\ndiskstamp: \"-?\" shows the switches; man diskstamp tells more\n";
#endif

}  // namespace test_support
