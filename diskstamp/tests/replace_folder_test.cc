// Replacing a file on a POSIX system stays with the folder and the file found
// at the start, whatever is swapped on the way: a folder or the output's name
// swapped for a link mid-copy, no /proc, a signal the moment a temporary file
// gets a name, an output that is a pipe reached through a link, a folder
// whose path is as long as a path can be. Each case runs the program (an
// unnamed temporary file) and the fallback build (a named one, and the buffer
// copy at every size).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "scratch_run.h"
#include "swap_run.h"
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
constexpr long long BIG = SwapRun::BIG;

bool is_link(const std::string& p) {
  struct stat info;
  return lstat(p.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

std::string link_text(const std::string& p) {
  char target[4096];
  ssize_t length = readlink(p.c_str(), target, sizeof target);
  return length < 0 ? "<none>" : std::string(target, static_cast<size_t>(length));
}

// An attribute's value on the entry itself (a link's own); "<none>" without it.
std::string own_attribute(const std::string& p, const char* name) {
  char value[256];
  ssize_t length = lgetxattr(p.c_str(), name, value, sizeof value);
  return length < 0 ? "<none>" : std::string(value, static_cast<size_t>(length));
}

struct stat stat_of(const std::string& p) {
  struct stat info = {};
  EXPECT_EQ(0, stat(p.c_str(), &info)) << p;
  return info;
}

using Swap = SwapRun;

// A folder on the output's path, swapped for a link to another folder while
// the copy runs: the file replaced (or made) is the one in the folder found at
// the start, wherever that folder now is; the other folder's file of the same
// name stays as it was.
TEST_P(Swap, FolderSwappedForALinkLeavesTheOtherFolder) {
  for (bool existing : {true, false}) {
    SCOPED_TRACE(existing ? "existing output" : "new output");
    const std::string at = existing ? "old" : "new";
    ASSERT_TRUE(test_support::make_folder(path(at)));
    ASSERT_TRUE(test_support::make_folder(path(at + "/user")));
    ASSERT_TRUE(test_support::make_folder(path(at + "/secret")));
    put(at + "/secret/out.bin", text("SECRET"));
    ASSERT_EQ(0, chmod(path(at + "/secret/out.bin").c_str(), 0600));
    if (existing) put(at + "/user/out.bin", text("OLD"));

    run_result r = run_with_swap({"in.bin", at + "/user/out.bin"}, [&] {
      ASSERT_EQ(0, rename(path(at + "/user").c_str(), path(at + "/moved").c_str()));
      ASSERT_EQ(0, symlink("secret", path(at + "/user").c_str()));
    });
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_EQ(text("SECRET"), read_file(path(at + "/secret/out.bin")));
    EXPECT_EQ(0600u, stat_of(path(at + "/secret/out.bin")).st_mode & 07777);
    EXPECT_EQ(std::vector<std::string>{"out.bin"}, test_support::list_folder(path(at + "/secret")));
    EXPECT_EQ(std::vector<std::string>{"out.bin"}, test_support::list_folder(path(at + "/moved")));
    EXPECT_EQ(static_cast<off_t>(BIG + 128), stat_of(path(at + "/moved/out.bin")).st_size);
  }
}

// The output's name swapped mid-copy for a link to a file with a user.*
// attribute: the run fails and replaces nothing, so no file of its making
// carries that attribute, and the linked file keeps it.
TEST_P(Swap, NameSwappedForALinkIsNotReplaced) {
  put("out.bin", text("OLD"));
  put("other.bin", text("OTHER"));
  if (setxattr(path("other.bin").c_str(), "user.secret", "hidden", 6, 0) != 0)
    GTEST_SKIP() << "no user attributes on this file system: " << strerror(errno);

  run_result r = run_with_swap({"in.bin", "out.bin"}, [&] {
    ASSERT_EQ(0, unlink(path("out.bin").c_str()));
    ASSERT_EQ(0, symlink("other.bin", path("out.bin").c_str()));
  });
  expect_refused_as_changed(r, "out.bin");
  EXPECT_TRUE(is_link(path("out.bin")));
  EXPECT_EQ("other.bin", link_text(path("out.bin")));
  EXPECT_EQ(text("OTHER"), read_file(path("other.bin")));
  EXPECT_EQ("hidden", own_attribute(path("other.bin"), "user.secret"));
  EXPECT_EQ((std::vector<std::string>{"in.bin", "other.bin", "out.bin"}), work.listing());
}

// Swap is instantiated in swap_test.cc, with its cases for every system.

// Without /proc (a container or chroot without it): new and existing outputs
// are written as with it, by root and by another user; a link as output is
// refused, never read and followed by hand.
struct no_proc_case {
  std::string name;
  const char* binary;
  bool as_nobody;
};

void PrintTo(const no_proc_case& c, std::ostream* os) { *os << c.name; }

class WithoutProc : public InScratchFolder, public testing::WithParamInterface<no_proc_case> {};

TEST_P(WithoutProc, WritesFilesAndRefusesLinks) {
  const no_proc_case& c = GetParam();
  run_options options;
  options.empty_proc = true;
  if (const std::string why = test_support::unsupported(options); !why.empty()) GTEST_SKIP() << why;
#ifdef TEST_SUPPORT_UNDER_ASAN
  GTEST_SKIP() << "the sanitizer runtime reads /proc/self/maps as the program starts";
#endif
  if (c.as_nobody) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
    options.run_as_uid = NOBODY;
    options.run_as_gid = NOBODY;
    ASSERT_EQ(0, chmod(work.path().c_str(), 0777));
  }
  put("in.bin", data_100());
  put("old.bin", text("OLD"));
  put("real.bin", text("REAL"));
  ASSERT_EQ(0, symlink("real.bin", path("link.bin").c_str()));
  const uid_t owner = c.as_nobody ? NOBODY : geteuid();
  ASSERT_EQ(0, chown(path("old.bin").c_str(), owner, static_cast<gid_t>(-1)));
  ASSERT_EQ(0, chmod(path("old.bin").c_str(), 0640));

  run_result r = run({"in.bin", "new.bin"}, options, c.binary);
  EXPECT_EQ(0, r.status) << r.out << r.err;
  EXPECT_EQ(stamped_100(), read_file(path("new.bin")));
  EXPECT_EQ(owner, stat_of(path("new.bin")).st_uid);

  r = run({"in.bin", "old.bin"}, options, c.binary);
  EXPECT_EQ(0, r.status) << r.out << r.err;
  EXPECT_EQ(stamped_100(), read_file(path("old.bin")));
  EXPECT_EQ(0640u, stat_of(path("old.bin")).st_mode & 07777);

  r = run({"in.bin", "link.bin"}, options, c.binary);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("Adding header.\nFailed to open output file.\n", r.out);
  EXPECT_EQ(text("REAL"), read_file(path("real.bin")));
  EXPECT_EQ((std::vector<std::string>{"in.bin", "link.bin", "new.bin", "old.bin", "real.bin"}),
            work.listing());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WithoutProc,
    testing::Values(no_proc_case{"root unnamed temporary", DISKSTAMP_BINARY, false},
                    no_proc_case{"root named temporary", DISKSTAMP_FALLBACKS_BINARY, false},
                    no_proc_case{"another user unnamed temporary", DISKSTAMP_BINARY, true},
                    no_proc_case{"another user named temporary", DISKSTAMP_FALLBACKS_BINARY, true}),
    case_name());

// strace's arguments that run `binary` with `program_args` traced as
// `filters` (-e options) say, logging to `log`. A program built with the
// sanitizers runs with leak checks off: they end it under ptrace.
std::vector<std::string> strace_args(const std::string& log, const std::string& binary,
                                     const std::vector<std::string>& filters,
                                     const std::vector<std::string>& program_args) {
  std::vector<std::string> args;
  for (const std::string& filter : filters) args.insert(args.end(), {"-e", filter});
  args.insert(args.end(), {"-o", log});
#ifdef TEST_SUPPORT_UNDER_ASAN
  const char* options = getenv("ASAN_OPTIONS");
  args.push_back("-E");
  args.push_back(std::string("ASAN_OPTIONS=") + (options != nullptr ? options : "") +
                 ":detect_leaks=0");
#endif
  args.push_back(binary);
  args.insert(args.end(), program_args.begin(), program_args.end());
  return args;
}

// strace, when it is there and may trace here; else why not.
std::string strace_missing() {
  if (!test_support::peer_installed("strace")) return "strace (package strace) missing";
  run_result r =
      test_support::run_program("strace", strace_args("/dev/null", DISKSTAMP_BINARY, {}, {"-?"}));
  if (r.status != 0) return "strace cannot trace here: " + r.err;
  return "";
}

// The lines of strace's log.
std::vector<std::string> log_lines(const std::string& log) {
  std::vector<std::string> lines;
  const std::string all = test_support::read_text(log);
  for (size_t at = 0; at < all.size();) {
    size_t end = all.find('\n', at);
    if (end == std::string::npos) end = all.size();
    lines.push_back(all.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// A signal that ends the run, sent the moment a temporary file has a name
// (on the return of the open that creates the named one, or of the link that
// names the unnamed one), still finds the name recorded and removes it.
struct injected_case {
  std::string name;
  const char* binary;
  std::string call;  // the system call that gives the temporary file its name
  int signal;
  std::string signal_name;
};

void PrintTo(const injected_case& c, std::ostream* os) { *os << c.name; }

class InjectedSignal : public InScratchFolder, public testing::WithParamInterface<injected_case> {};

TEST_P(InjectedSignal, LeavesNoTemporaryFile) {
  const injected_case& c = GetParam();
  if (const std::string why = strace_missing(); !why.empty()) GTEST_SKIP() << why;
  test_support::scratch_folder logs;
  put("in.bin", data_100());
  put("out.bin", text("OLD"));
  // The call's number among the program's calls of its kind, from a run
  // without a signal: strace injects by that number.
  run_result r =
      run(strace_args(logs / "plain", c.binary, {"trace=" + c.call}, {"in.bin", "out.bin"}), {},
          "strace");
  ASSERT_EQ(0, r.status) << r.err;
  int number = 0;
  for (const std::string& line : log_lines(logs / "plain")) {
    if (line.rfind(c.call + "(", 0) != 0) continue;
    number++;
    if (line.find(".diskstamp-") != std::string::npos) break;
  }
  put("out.bin", text("OLD"));

  const std::string inject =
      c.call + ":signal=" + c.signal_name + ":when=" + std::to_string(number);
  r = run(strace_args(logs / "injected", c.binary, {"trace=" + c.call, "inject=" + inject},
                      {"in.bin", "out.bin"}),
          {}, "strace");
  const std::vector<std::string> lines = log_lines(logs / "injected");
  std::vector<std::string> calls;
  for (const std::string& line : lines)
    if (line.rfind(c.call + "(", 0) == 0) calls.push_back(line);
  ASSERT_GE(calls.size(), static_cast<size_t>(number))
      << test_support::read_text(logs / "injected");
  const std::string& named = calls[static_cast<size_t>(number) - 1];
  EXPECT_NE(std::string::npos, named.find(".diskstamp-")) << named;
  // It did make the name: an open returns a descriptor, a link 0.
  const size_t equals = named.rfind(" = ");
  ASSERT_NE(std::string::npos, equals) << named;
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(named[equals + 3]))) << named;
  EXPECT_EQ(c.signal, r.signal) << "status " << r.status << "\n" << r.out << r.err;
  EXPECT_EQ(text("OLD"), read_file(path("out.bin")));
  EXPECT_EQ((std::vector<std::string>{"in.bin", "out.bin"}), work.listing());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InjectedSignal,
    testing::Values(injected_case{"SIGTERM on the named open", DISKSTAMP_FALLBACKS_BINARY, "openat",
                                  SIGTERM, "SIGTERM"},
                    injected_case{"SIGINT on the named open", DISKSTAMP_FALLBACKS_BINARY, "openat",
                                  SIGINT, "SIGINT"},
                    injected_case{"SIGHUP on the named open", DISKSTAMP_FALLBACKS_BINARY, "openat",
                                  SIGHUP, "SIGHUP"},
                    injected_case{"SIGTERM on the naming link", DISKSTAMP_BINARY, "linkat", SIGTERM,
                                  "SIGTERM"},
                    injected_case{"SIGPIPE on the naming link", DISKSTAMP_BINARY, "linkat", SIGPIPE,
                                  "SIGPIPE"}),
    case_name());

class Direct : public InScratchFolder, public testing::WithParamInterface<path_case> {};

// An output that leads to no regular file, through a link too, is written
// directly: /dev/fd/3 onto a pipe gets the stamped file, and the report still
// goes to standard output.
TEST_P(Direct, WritesAPipeReachedThroughALink) {
  put("in.bin", data_100());
  run_options options;
  options.stdout_pipe = true;
  run_result r =
      run({"-c", "exec \"$0\" -s 32768 in.bin /dev/fd/3 3>&1 >report", GetParam().binary}, options,
          "/bin/sh");
  EXPECT_EQ(0, r.status) << r.err;
  const bytes expected = test_support::stamped_at(32768);
  EXPECT_EQ(std::string(expected.begin(), expected.end()), r.out);
  // The report is the one a run to a file gives, and so are the bytes.
  run_result to_file = run({"-s", "32768", "in.bin", "file.bin"}, {}, GetParam().binary);
  EXPECT_EQ(to_file.out, test_support::read_text(path("report")));
  EXPECT_EQ(expected, read_file(path("file.bin")));
  EXPECT_EQ((std::vector<std::string>{"file.bin", "in.bin", "report"}), work.listing());
}

INSTANTIATE_TEST_SUITE_P(Paths, Direct, testing::ValuesIn(both_paths), case_name());

// A folder whose path is 4093 bytes long, the most a path to a folder can be:
// the temporary file's name, relative to the open folder, always fits.
class LongFolder : public InScratchFolder, public testing::WithParamInterface<path_case> {
 protected:
  // Makes the folder a piece at a time (its whole path is too long for any
  // one call from the test's folder) and returns it open, or -1.
  int make_long_folder(std::string& relative) {
    int fd = ::open(work.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    relative.clear();
    for (int i = 0; fd >= 0 && relative.size() < 4093; i++) {
      const size_t room = 4093 - relative.size() - (relative.empty() ? 0 : 1);
      const std::string part(room > 255 ? 255 : room, static_cast<char>('a' + i));
      relative += (relative.empty() ? "" : "/") + part;
      const int made = mkdirat(fd, part.c_str(), 0755);
      const int next = made == 0 ? openat(fd, part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC) : -1;
      close(fd);
      fd = next;
    }
    return fd;
  }
};

TEST_P(LongFolder, TakesTheTemporaryFileAtAnyLength) {
  std::string folder;
  const int fd = make_long_folder(folder);
  ASSERT_GE(fd, 0) << strerror(errno);
  ASSERT_EQ(4093u, folder.size());
  put("in.bin", data_100());
  for (const char* kind : {"new", "existing"}) {
    SCOPED_TRACE(kind);
    run_result r = run({"in.bin", folder + "/out.bin"}, {}, GetParam().binary);
    EXPECT_EQ(0, r.status) << r.out;
    const int out = openat(fd, "out.bin", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(out, 0);
    bytes got(512);
    const ssize_t length = read(out, got.data(), got.size());
    close(out);
    got.resize(length < 0 ? 0 : static_cast<size_t>(length));
    EXPECT_EQ(stamped_100(), got);
    const int listing = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(listing, 0);
    char self[64];
    snprintf(self, sizeof self, "/proc/self/fd/%d", listing);
    EXPECT_EQ(std::vector<std::string>{"out.bin"}, test_support::list_folder(self));
    close(listing);
  }
  close(fd);
}

INSTANTIATE_TEST_SUITE_P(Paths, LongFolder, testing::ValuesIn(both_paths), case_name());

// The replaced file's attributes are read through the descriptor held from
// the start (or /proc's entry for it), never looked up by name later, when the
// name may lead elsewhere.
class HeldAttributes : public InScratchFolder, public testing::WithParamInterface<path_case> {};

TEST_P(HeldAttributes, ComeFromTheDescriptorNeverFromTheName) {
  if (const std::string why = strace_missing(); !why.empty()) GTEST_SKIP() << why;
  put("in.bin", data_100());
  put("out.bin", text("OLD"));
  if (setxattr(path("out.bin").c_str(), "user.origin", "tape", 4, 0) != 0)
    GTEST_SKIP() << "no user attributes on this file system: " << strerror(errno);
  test_support::scratch_folder logs;
  run_result r =
      run(strace_args(logs / "log", GetParam().binary,
                      {"trace=getxattr,lgetxattr,listxattr,llistxattr,fgetxattr,flistxattr"},
                      {"-s", "32768", "in.bin", "out.bin"}),
          {}, "strace");
  ASSERT_EQ(0, r.status) << r.out << r.err;
  EXPECT_EQ("tape", own_attribute(path("out.bin"), "user.origin"));
  int through_descriptor = 0;
  for (const std::string& line : log_lines(logs / "log")) {
    if (line.rfind("fgetxattr(", 0) == 0) through_descriptor++;
    const size_t open = line.find("(\"");
    if (open == std::string::npos) continue;
    EXPECT_EQ(0u, line.compare(open + 2, 14, "/proc/self/fd/")) << "looked up by name: " << line;
  }
  EXPECT_GT(through_descriptor, 0) << test_support::read_text(logs / "log");
}

INSTANTIATE_TEST_SUITE_P(Paths, HeldAttributes, testing::ValuesIn(both_paths), case_name());

// Replacing the input itself, the only copy of the data, the new file reaches
// the disk before its name does (fdatasync before the link or rename that
// names it); any other output, the input still there, is not synced.
struct sync_case {
  std::string name;
  std::vector<std::string> args;
  bool synced;
};

void PrintTo(const sync_case& c, std::ostream* os) { *os << c.name; }

class InPlace : public InScratchFolder,
                public testing::WithParamInterface<std::tuple<sync_case, path_case>> {};

TEST_P(InPlace, SyncsBeforeTheRenameOnlyInPlace) {
  const auto& [c, copy_path] = GetParam();
  if (const std::string why = strace_missing(); !why.empty()) GTEST_SKIP() << why;
  test_support::scratch_folder logs;
  put("in.bin", stamped_100());
  put("other.bin", text("OTHER"));
  ASSERT_EQ(0, symlink("in.bin", path("link.bin").c_str()));
  run_result r =
      run(strace_args(logs / "log", copy_path.binary,
                      {"trace=fsync,fdatasync,linkat,rename,renameat,renameat2"}, c.args),
          {}, "strace");
  ASSERT_EQ(0, r.status) << r.out << r.err;
  // Where the finished file first gets a name of its own: the link naming an
  // unnamed file (a temporary name, or a new output's own), else the rename
  // or swap of the named one.
  const std::string output = "\"" + c.args.back() + "\"";
  int sync_at = -1, named_at = -1, at = 0;
  for (const std::string& line : log_lines(logs / "log")) {
    at++;
    if (line.rfind("fdatasync(", 0) == 0 || line.rfind("fsync(", 0) == 0) sync_at = at;
    const bool naming = line.rfind("linkat(", 0) == 0 || line.rfind("rename", 0) == 0;
    const bool names_it =
        line.find(".diskstamp-") != std::string::npos || line.find(output) != std::string::npos;
    if (naming && named_at < 0 && names_it) named_at = at;
  }
  ASSERT_GT(named_at, 0) << test_support::read_text(logs / "log");
  if (c.synced) {
    EXPECT_GT(sync_at, 0) << test_support::read_text(logs / "log");
    EXPECT_LT(sync_at, named_at) << test_support::read_text(logs / "log");
  } else {
    EXPECT_EQ(-1, sync_at) << test_support::read_text(logs / "log");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InPlace,
    testing::Combine(
        testing::Values(sync_case{"in place force add", {"-f", "in.bin", "in.bin"}, true},
                        sync_case{"in place remove", {"-r", "in.bin", "in.bin"}, true},
                        sync_case{"in place through a link", {"-r", "in.bin", "link.bin"}, true},
                        sync_case{"new name", {"-r", "in.bin", "out.bin"}, false},
                        sync_case{"another file", {"-r", "in.bin", "other.bin"}, false}),
        testing::ValuesIn(both_paths)),
    [](const testing::TestParamInfo<std::tuple<sync_case, path_case>>& info) {
      return case_name::sanitized(std::get<0>(info.param).name + " " +
                                  std::get<1>(info.param).name);
    });

}  // namespace
