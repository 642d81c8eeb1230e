// What the end-to-end and peer tests of both tools share: running a program,
// scratch folders, file bytes, little-endian fields, peer-tool checks, and the
// fixtures more than one test file compares against.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <cstdint>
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
// taken from the test's own working folder, not from `folder`.
struct run_options {
  std::string folder = {};         // working folder; "" keeps the test's own
  bool feed_stdin = false;         // when true, standard input is a pipe fed with stdin_bytes
  bytes stdin_bytes = {};          //   (written fully, then closed)
  std::string stdin_path = {};     // otherwise, when set, standard input is opened from here
  bool close_stdin = false;        // otherwise, when true, the child starts with it closed;
                                   //   with none of these it reads /dev/null
  std::string stdout_path = {};    // when set, standard output goes here (e.g. /dev/full) and
                                   //   is not collected
  bool stdout_pipe = false;        // otherwise, when true, standard output is a pipe (for a
                                   //   child that would seek in a file), still collected in out
  bool close_stdout = false;       // otherwise, when true, the child starts with it closed
  bool close_stderr = false;       // start the child with standard error closed (err stays empty)
  long long file_size_limit = -1;  // RLIMIT_FSIZE in bytes (SIGXFSZ is ignored, so a write
                                   //   past it fails with EFBIG); -1: none
  long long address_limit = -1;    // RLIMIT_AS in bytes; -1: none
  bool ignore_sigxfsz = true;      // false: the child gets SIGXFSZ's default action
  int umask_value = 022;
  int run_as_uid = -1;  // when >= 0 (the test runs as root), the child drops to this
  int run_as_gid = -1;  //   user and group, with no supplementary groups
  // Called in the test with the child's pid once it runs, before it is waited
  // for: to watch it or send it a signal mid-run.
  std::function<void(pid_t)> while_running = {};
  // Collected stdout/stderr stop here, so a runaway child is cut off instead of
  // filling the disk: for files through RLIMIT_FSIZE (writes then fail), for the
  // stdout pipe by closing it (the child then gets SIGPIPE). -1: none.
  long long output_limit = 1 << 20;
};

struct run_result {
  int status = -1;  // exit status when it exited, else -1
  int signal = 0;   // the signal that ended it, else 0
  std::string out;  // standard output, unless redirected
  std::string err;  // standard error
};

// Runs `program` with `args` (argv[0] is the program itself) and waits for it,
// without a shell. A program named without a '/' is looked up on PATH. When it
// cannot be started, status is 127 and err says why.
run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const run_options& options = {});

// A fresh, empty folder for one test under $TMPDIR (else /tmp), removed with
// everything in it when the object goes out of scope.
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
// /proc/PID/io), or -1 once it is gone.
long long bytes_written(pid_t pid);
// Waits (up to 20 s) until the process has written at least `bytes`; returns
// its count then, or -1 when it ended first.
long long wait_until_written(pid_t pid, long long bytes);

// Makes `path` a file of `size` bytes that takes almost no room on disk.
bool write_sparse_file(const std::string& path, long long size);

// Names directly inside a folder, sorted; empty when it cannot be read.
std::vector<std::string> list_folder(const std::string& path);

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

// True when `name` is an executable on PATH (a peer tool such as pasmo or sox).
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

// Fixtures shared by diskstamp's test files.
bytes data_100();          // 100 bytes of data, i * 3 + 5
bytes header_100();        // the header diskstamp writes for them at 4096, type 3
bytes stamped_100();       // header_100() then data_100()
std::string report_100();  // the builder's four report lines for them
std::string usage_text();  // the usage screen, from the golden file usage.txt

}  // namespace test_support
