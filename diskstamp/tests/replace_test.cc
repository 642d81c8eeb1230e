// Replacing a file: what the new file keeps of the old one, what a run cut
// short by a signal leaves behind, and what becomes of the reports when
// standard output is broken. Each case runs the built program in a fresh folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "scratch_run.h"
#include "test_support.h"

namespace {

using test_support::bytes;
using test_support::case_name;
using test_support::data_100;
using test_support::read_file;
using test_support::run_options;
using test_support::run_result;
using test_support::stamped_100;

constexpr int NOBODY = 65534;

using Replace = InScratchFolder;

#ifndef _WIN32
struct stat_result {
  bool found = false;
  struct stat info = {};
};

stat_result stat_of(const std::string& p) {
  stat_result r;
  r.found = stat(p.c_str(), &r.info) == 0;
  return r;
}
#endif

#ifndef _WIN32
// An attribute's value; "<none>" when the file does not have it.
std::string attribute(const std::string& p, const char* name) {
  char value[4096];
  ssize_t length = getxattr(p.c_str(), name, value, sizeof value);
  return length < 0 ? "<none>" : std::string(value, static_cast<size_t>(length));
}
#endif

// Who may keep what when a setuid or setgid file is replaced in place: with
// its owner kept the bits may stay; on a file of a new owner they never do.
struct owner_case {
  std::string name;
  int owner, group;
  mode_t mode;
  int run_as;                    // -1: as root
  std::vector<int> groups = {};  // the run's supplementary groups
  int expected_owner, expected_group;
  mode_t expected_mode;
};

void PrintTo(const owner_case& c, std::ostream* os) { *os << c.name; }

class ReplaceOwner : public Replace, public testing::WithParamInterface<owner_case> {};

TEST_P(ReplaceOwner, KeepsOwnerOrDropsSetIdBits) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows files have no owner and group numbers or set-id bits";
#else
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to other users";
  const owner_case& c = GetParam();
  // A folder every user may write in, so the run as nobody can make its temporary file.
  ASSERT_EQ(0, chmod(work.path().c_str(), 0777));
  put("userprog", stamped_100());
  ASSERT_EQ(0, chown(path("userprog").c_str(), c.owner, c.group));
  ASSERT_EQ(0, chmod(path("userprog").c_str(), c.mode));

  run_options options;
  if (c.run_as >= 0) {
    options.run_as_uid = c.run_as;
    options.run_as_gid = c.run_as;
    options.run_as_groups = c.groups;
  }
  run_result r = run({"-r", "userprog", "userprog"}, options);
  EXPECT_EQ(0, r.status) << r.out << r.err;
  EXPECT_EQ(data_100(), read_file(path("userprog")));
  stat_result after = stat_of(path("userprog"));
  ASSERT_TRUE(after.found);
  EXPECT_EQ(static_cast<uid_t>(c.expected_owner), after.info.st_uid);
  EXPECT_EQ(static_cast<gid_t>(c.expected_group), after.info.st_gid);
  EXPECT_EQ(c.expected_mode, after.info.st_mode & 07777);
  EXPECT_EQ(std::vector<std::string>{"userprog"}, work.listing());
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplaceOwner,
    testing::Values(
        owner_case{.name = "root replacing a user's setuid program keeps its owner",
                   .owner = NOBODY,
                   .group = NOBODY,
                   .mode = 04755,
                   .run_as = -1,
                   .expected_owner = NOBODY,
                   .expected_group = NOBODY,
                   .expected_mode = 04755},
        owner_case{.name = "root keeps group and setgid too",
                   .owner = NOBODY,
                   .group = 0,
                   .mode = 02750,
                   .run_as = -1,
                   .expected_owner = NOBODY,
                   .expected_group = 0,
                   .expected_mode = 02750},
        owner_case{.name = "a user replacing root's setuid file owns it without the bit",
                   .owner = 0,
                   .group = 0,
                   .mode = 04777,
                   .run_as = NOBODY,
                   .expected_owner = NOBODY,
                   .expected_group = NOBODY,
                   .expected_mode = 0777},
        owner_case{.name = "a user replacing root's setgid file owns it without the bit",
                   .owner = 0,
                   .group = 0,
                   .mode = 02776,
                   .run_as = NOBODY,
                   .expected_owner = NOBODY,
                   .expected_group = NOBODY,
                   .expected_mode = 0776},
        owner_case{.name = "a user replacing their setgid file of a group they are not in "
                           "drops the bit",
                   .owner = NOBODY,
                   .group = 0,
                   .mode = 02775,
                   .run_as = NOBODY,
                   .expected_owner = NOBODY,
                   .expected_group = NOBODY,
                   .expected_mode = 0775},
        owner_case{.name = "a user in a file's group keeps the group, as sed -i does",
                   .owner = 0,
                   .group = 100,
                   .mode = 0664,
                   .run_as = NOBODY,
                   .groups = {100},
                   .expected_owner = NOBODY,
                   .expected_group = 100,
                   .expected_mode = 0664},
        owner_case{.name = "a kept group with a new owner still loses setgid",
                   .owner = 0,
                   .group = 100,
                   .mode = 02775,
                   .run_as = NOBODY,
                   .groups = {100},
                   .expected_owner = NOBODY,
                   .expected_group = 100,
                   .expected_mode = 0775}),
    case_name());

// A new file takes its folder's default ACL; a replacement must not, where the
// file it replaces had none: that would give someone a right they lacked.
TEST_F(Replace, GivesNoRightThroughTheFoldersDefaultAcl) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX ACLs are not Windows's";
#else
  if (!test_support::peer_installed("setfacl")) GTEST_SKIP() << "setfacl (package acl) missing";
  put("in.bin", data_100());
  put("out.bin", bytes(10, 1));
  ASSERT_EQ(0, chmod(path("out.bin").c_str(), 0640));
  run_result acl = test_support::run_program("setfacl", {"-d", "-m", "u:65534:rw-", work.path()});
  if (acl.status != 0) GTEST_SKIP() << "no ACLs on this file system: " << acl.err;
  ASSERT_EQ("<none>", attribute(path("out.bin"), "system.posix_acl_access"));

  for (const char* binary : {DISKSTAMP_BINARY, DISKSTAMP_FALLBACKS_BINARY}) {
    SCOPED_TRACE(binary);
    run_result r = run({"-f", "in.bin", "out.bin"}, {}, binary);
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_EQ("<none>", attribute(path("out.bin"), "system.posix_acl_access"));
    EXPECT_EQ(0640u, stat_of(path("out.bin")).info.st_mode & 07777);
  }
#endif
}

// The ACL and the user's attributes go with the file; a file capability never
// does (the kernel drops it too when a file's bytes change).
TEST_F(Replace, KeepsAclAndUserAttributesButNoCapability) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX ACLs, user attributes and capabilities are not Windows's";
#else
  put("in.bin", data_100());
  put("out.bin", bytes(10, 1));
  ASSERT_EQ(0, chmod(path("out.bin").c_str(), 0640));
  if (!test_support::peer_installed("setfacl")) GTEST_SKIP() << "setfacl (package acl) missing";
  run_result acl = test_support::run_program("setfacl", {"-m", "u:65534:rw-", path("out.bin")});
  if (acl.status != 0) GTEST_SKIP() << "no ACLs on this file system: " << acl.err;
  if (setxattr(path("out.bin").c_str(), "user.origin", "tape", 4, 0) != 0)
    GTEST_SKIP() << "no user attributes on this file system: " << strerror(errno);
  // A version 2 capability set: CAP_NET_BIND_SERVICE permitted and effective.
  const unsigned char capability[20] = {0x01, 0x00, 0x00, 0x02, 0x00, 0x04};
  const bool capability_set = setxattr(path("out.bin").c_str(), "security.capability", capability,
                                       sizeof capability, 0) == 0;
  const std::string acl_before = attribute(path("out.bin"), "system.posix_acl_access");
  ASSERT_NE("<none>", acl_before);
  const mode_t mode_before = stat_of(path("out.bin")).info.st_mode & 07777;

  run_result r = run({"in.bin", "out.bin"});
  EXPECT_EQ(0, r.status) << r.out << r.err;
  EXPECT_EQ(stamped_100(), read_file(path("out.bin")));
  EXPECT_EQ(acl_before, attribute(path("out.bin"), "system.posix_acl_access"));
  EXPECT_EQ("tape", attribute(path("out.bin"), "user.origin"));
  EXPECT_EQ(mode_before, stat_of(path("out.bin")).info.st_mode & 07777);
  if (capability_set) {
    EXPECT_EQ("<none>", attribute(path("out.bin"), "security.capability"));
  }
#endif
}

// A file its owner may write but not read (0200) is held without the right
// to read it; its ACL is still read (through /proc) and kept, so no named
// user loses an entry and its group gains no right through the mode.
TEST_F(Replace, KeepsTheAclOfAFileTheUserMayNotRead) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX ACLs are not Windows's";
#else
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to other users";
  if (!test_support::peer_installed("setfacl")) GTEST_SKIP() << "setfacl (package acl) missing";
  ASSERT_EQ(0, chmod(work.path().c_str(), 0777));
  put("in.bin", data_100());
  ASSERT_EQ(0, chmod(path("in.bin").c_str(), 0644));
  for (const char* binary : {DISKSTAMP_BINARY, DISKSTAMP_FALLBACKS_BINARY}) {
    SCOPED_TRACE(binary);
    put("out.bin", bytes(10, 1));
    ASSERT_EQ(0, chown(path("out.bin").c_str(), NOBODY, NOBODY));
    ASSERT_EQ(0, chmod(path("out.bin").c_str(), 0200));
    run_result acl = test_support::run_program("setfacl", {"-m", "u:1:rw-", path("out.bin")});
    if (acl.status != 0) GTEST_SKIP() << "no ACLs on this file system: " << acl.err;
    const std::string acl_before = attribute(path("out.bin"), "system.posix_acl_access");
    const mode_t mode_before = stat_of(path("out.bin")).info.st_mode & 07777;

    run_options as_nobody;
    as_nobody.run_as_uid = NOBODY;
    as_nobody.run_as_gid = NOBODY;
    run_result r = run({"-s", "32768", "in.bin", "out.bin"}, as_nobody, binary);
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_EQ(acl_before, attribute(path("out.bin"), "system.posix_acl_access"));
    EXPECT_EQ(mode_before, stat_of(path("out.bin")).info.st_mode & 07777);
    EXPECT_EQ(static_cast<uid_t>(NOBODY), stat_of(path("out.bin")).info.st_uid);
  }
  EXPECT_EQ((std::vector<std::string>{"in.bin", "out.bin"}), work.listing());
#endif
}

// A report that cannot reach standard output fails the run (status 1 where it
// would be 0; other statuses stay), but a finished output file stays in place.
struct stream_case {
  std::string name;
  std::vector<std::string> args;
  bool close_stdout;  // else standard output is /dev/full
  int status;
  bool output_written;
};

void PrintTo(const stream_case& c, std::ostream* os) { *os << c.name; }

class ReplaceStreams : public Replace, public testing::WithParamInterface<stream_case> {};

TEST_P(ReplaceStreams, ReportsUnwritableStandardOutput) {
  const stream_case& c = GetParam();
  put("in.bin", data_100());
  run_options options;
  if (c.close_stdout) {
    options.close_stdout = true;
  } else {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no device that is always full (/dev/full)";
#endif
    options.stdout_path = "/dev/full";
  }
  run_result r = run(c.args, options);
  EXPECT_EQ(c.status, r.status);
  EXPECT_EQ("diskstamp: cannot write to standard output\n", r.err);
  if (c.output_written) {
    // With standard output closed at start, no report may land in the file.
    EXPECT_EQ(stamped_100(), read_file(path("out.bin")));
    EXPECT_EQ((std::vector<std::string>{"in.bin", "out.bin"}), work.listing());
  } else {
    EXPECT_EQ(std::vector<std::string>{"in.bin"}, work.listing());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplaceStreams,
    testing::Values(
        stream_case{"closed, add", {"-s", "4096", "in.bin", "out.bin"}, true, 1, true},
        stream_case{"full, add", {"-s", "4096", "in.bin", "out.bin"}, false, 1, true},
        stream_case{"closed, failed remove", {"-r", "in.bin", "out.bin"}, true, 1, false},
        stream_case{"full, too big stays 2", {"-c", "1", "-s", "0", "in.bin"}, false, 2, false},
        stream_case{"full, check that fits", {"-c", "200", "-s", "0", "in.bin"}, false, 1, false}),
    case_name());

// With standard error closed at start, the output file must not take its
// number: the warning below would then land inside the file.
TEST_F(Replace, ClosedStandardErrorKeepsWarningsOutOfTheOutput) {
  bytes data(70000, 0x42);
  put("in.bin", data);
  run_options options;
  options.close_stderr = true;
  options.close_stdin = true;
  run_result r = run({"in.bin", "out.bin"}, options);
  EXPECT_EQ(0, r.status);
  bytes file = read_file(path("out.bin"));
  ASSERT_EQ(128 + data.size(), file.size());
  EXPECT_TRUE(std::equal(data.begin(), data.end(), file.begin() + 128));
}

struct signal_case {
  std::string name;
  int signal;  // on Windows the exit code the run is ended with from outside
  const char* binary;
};

void PrintTo(const signal_case& c, std::ostream* os) { *os << c.name; }

class ReplaceSignal : public Replace, public testing::WithParamInterface<signal_case> {};

// A run ended by a signal mid-copy leaves the original as it was and no
// temporary file, and ends as the signal ends a process. On Windows, with no
// signals, the run is ended from outside (TerminateProcess, as Task Manager
// does) once its temporary file holds a few MiB.
TEST_P(ReplaceSignal, LeavesNothingBehind) {
  const signal_case& c = GetParam();
  const long long size = 256LL << 20;
  ASSERT_TRUE(test_support::write_sparse_file(path("f.bin"), size));
  {
    std::FILE* f = std::fopen(path("f.bin").c_str(), "r+b");
    ASSERT_NE(nullptr, f);
    ASSERT_EQ(8u, std::fwrite("ORIGINAL", 1, 8, f));
    ASSERT_EQ(0, std::fclose(f));
  }
  long long seen = -1;
  run_options options;
  options.output_limit = -1;
  options.ignore_sigxfsz = false;
  options.while_running = [&](pid_t pid) {
#ifdef _WIN32
    // Wine counts no process's writes: the replacement's own size shows the copy.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (seen < (4 << 20) && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      for (const std::string& name : work.listing()) {
        std::error_code error;
        const auto held = std::filesystem::file_size(test_support::fs_path(path(name)), error);
        if (name != "f.bin" && !error) seen = static_cast<long long>(held);
      }
    }
    const HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    ASSERT_NE(nullptr, process);
    EXPECT_TRUE(TerminateProcess(process, static_cast<UINT>(c.signal)));
    CloseHandle(process);
#else
    // Signal once a few MiB of the copy are out.
    seen = test_support::wait_until_written(pid, 4 << 20);
    kill(pid, c.signal);
#endif
  };
  run_result r = run({"f.bin", "f.bin"}, options, c.binary);
  ASSERT_GE(seen, 4 << 20) << "the run ended before the copy was under way";
#ifdef _WIN32
  EXPECT_EQ(c.signal, r.status) << r.out << r.err;
#else
  EXPECT_EQ(c.signal, r.signal) << "status " << r.status << "\n" << r.out << r.err;
#endif
  EXPECT_EQ(std::vector<std::string>{"f.bin"}, work.listing());
  EXPECT_EQ(static_cast<std::uintmax_t>(size),
            std::filesystem::file_size(test_support::fs_path(path("f.bin"))));
  bytes start = read_file(path("f.bin"));
  start.resize(8);
  EXPECT_EQ((bytes{'O', 'R', 'I', 'G', 'I', 'N', 'A', 'L'}), start);
}

std::vector<signal_case> signal_cases() {
#ifdef _WIN32
  // Only a temporary file deleted with its handle can go when the process is
  // ended from outside.
  return {{"terminated unnamed temporary", 77, DISKSTAMP_BINARY}};
#else
  std::vector<signal_case> cases;
  const std::pair<int, const char*> signals[] = {{SIGINT, "SIGINT"},   {SIGTERM, "SIGTERM"},
                                                 {SIGHUP, "SIGHUP"},   {SIGPIPE, "SIGPIPE"},
                                                 {SIGXFSZ, "SIGXFSZ"}, {SIGKILL, "SIGKILL"}};
  for (const auto& [number, name] : signals) {
    cases.push_back({std::string(name) + " unnamed temporary", number, DISKSTAMP_BINARY});
    // A named temporary file has a moment SIGKILL cannot be cleaned up from.
    if (number != SIGKILL)
      cases.push_back({std::string(name) + " named temporary", number, DISKSTAMP_FALLBACKS_BINARY});
  }
  return cases;
#endif
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplaceSignal, testing::ValuesIn(signal_cases()), case_name());

}  // namespace
