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
#include <filesystem>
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

namespace {

// One system call made to fail: the call, the first of its kind whose traced
// line holds `match` (when=1 for an empty match, a call a plain run does not
// make), and the error it returns. "close" with the match "the new file"
// stands for the close of the new file's descriptor.
struct injected_error {
  std::string call, match, error;
};

// An error injected at each step of the replacement (the run must fail,
// keep the old file whole, leave no temporary file and name the failure), or
// at a call whose refusal the run meets by another way (the run must succeed
// through `fallback`, a call the injected run makes).
struct fault_case {
  std::string name;
  const char* binary;
  std::vector<std::string> args;  // in a folder of in.bin (stamped) and out.bin ("OLD")
  std::vector<injected_error> injections;
  std::string reason = {};    // the failure's reason; empty: the run succeeds
  std::string fallback = {};  // for a success, the call the run makes on the temporary name instead
  bool at_open = false;       // failed at "Failed to open output file."
};

void PrintTo(const fault_case& c, std::ostream* os) { *os << c.name; }

// The number, among the calls of `e.call` in `lines`, of the one `e` names.
int call_number(const std::vector<std::string>& lines, const injected_error& e) {
  if (e.match.empty()) return 1;
  std::string match = e.match;
  if (e.call == "close" && e.match == "the new file") {
    for (const std::string& line : lines) {
      const bool made =
          line.rfind("openat(", 0) == 0 && (line.find("O_TMPFILE") != std::string::npos ||
                                            line.find(".diskstamp-") != std::string::npos);
      const size_t equals = line.rfind(" = ");
      if (made && equals != std::string::npos) match = "close(" + line.substr(equals + 3) + ")";
    }
  }
  int number = 0;
  for (const std::string& line : lines) {
    if (line.rfind(e.call + "(", 0) != 0) continue;
    number++;
    if (line.find(match) != std::string::npos) return number;
  }
  return -1;
}

class InjectedError : public InScratchFolder, public testing::WithParamInterface<fault_case> {};

TEST_P(InjectedError, FailsWholeOrTakesAnotherWay) {
  const fault_case& c = GetParam();
  if (const std::string why = strace_missing(); !why.empty()) GTEST_SKIP() << why;
  test_support::scratch_folder logs;
  const std::string traced =
      "trace=openat,close,linkat,renameat,renameat2,newfstatat,fchmod,fgetxattr,fdatasync,unlinkat";
  std::vector<std::string> filters = {traced};
  run_result r;
  // Each call is found in a run with the errors before it injected, so that
  // one a refusal leads to can be made to fail too.
  for (const injected_error& e : c.injections) {
    put("in.bin", stamped_100());
    put("out.bin", text("OLD"));
    std::filesystem::remove(path("new.bin"));
    r = run(strace_args(logs / "plain", c.binary, filters, c.args), {}, "strace");
    ASSERT_EQ(0, r.status) << r.out << r.err;
    const int number = call_number(log_lines(logs / "plain"), e);
    ASSERT_GT(number, 0) << e.call << " " << e.match << "\n"
                         << test_support::read_text(logs / "plain");
    filters.push_back("inject=" + e.call + ":error=" + e.error + ":when=" + std::to_string(number));
  }
  put("in.bin", stamped_100());
  put("out.bin", text("OLD"));
  std::filesystem::remove(path("new.bin"));

  r = run(strace_args(logs / "injected", c.binary, filters, c.args), {}, "strace");
  const std::string log = test_support::read_text(logs / "injected");
  const std::string output = c.args.back();
  std::vector<std::string> names = {"in.bin", "out.bin"};
  if (c.reason.empty() && output == "new.bin") names = {"in.bin", "new.bin", "out.bin"};
  EXPECT_EQ(names, work.listing()) << log;
  if (c.reason.empty()) {
    EXPECT_EQ(0, r.status) << r.out << r.err << log;
    EXPECT_EQ(data_100(), read_file(path(output)));
    bool fallen_back = false;
    for (const std::string& line : log_lines(logs / "injected"))
      fallen_back |=
          line.rfind(c.fallback + "(", 0) == 0 && line.find(".diskstamp-") != std::string::npos;
    EXPECT_TRUE(fallen_back) << log;
  } else {
    EXPECT_EQ(1, r.status) << r.out << r.err << log;
    EXPECT_TRUE(r.out.ends_with(c.at_open ? "Failed to open output file.\n"
                                          : "Failed to write output file.\n"))
        << r.out;
    EXPECT_NE(std::string::npos, r.err.find("diskstamp: " + output + ": " + c.reason + "\n"))
        << r.err << log;
    // Nothing is rewritten in place, whatever the output's name.
    EXPECT_EQ(std::string::npos, r.err.find("note:")) << r.err;
    EXPECT_EQ(stamped_100(), read_file(path("in.bin")));
    EXPECT_EQ(text("OLD"), read_file(path("out.bin")));
  }
}

const char EIO_TEXT[] = "Input/output error";
const std::vector<std::string> REMOVE = {"-r", "in.bin", "out.bin"};
const std::vector<std::string> IN_PLACE = {"-r", "in.bin", "in.bin"};
const std::vector<std::string> NEW_OUTPUT = {"-r", "in.bin", "new.bin"};
const std::vector<std::string> IN_PLACE_SPELLED_OTHERWISE = {"-r", "in.bin", "./in.bin"};

INSTANTIATE_TEST_SUITE_P(
    Cases, InjectedError,
    testing::Values(
        fault_case{
            "sync in place", DISKSTAMP_BINARY, IN_PLACE, {{"fdatasync", "", "EIO"}}, EIO_TEXT},
        fault_case{
            "naming link", DISKSTAMP_BINARY, REMOVE, {{"linkat", ".diskstamp-", "EIO"}}, EIO_TEXT},
        fault_case{
            "swap", DISKSTAMP_BINARY, REMOVE, {{"renameat2", "RENAME_EXCHANGE", "EIO"}}, EIO_TEXT},
        fault_case{"swap named",
                   DISKSTAMP_FALLBACKS_BINARY,
                   REMOVE,
                   {{"renameat2", "RENAME_EXCHANGE", "EIO"}},
                   EIO_TEXT},
        fault_case{"close", DISKSTAMP_BINARY, REMOVE, {{"close", "the new file", "EIO"}}, EIO_TEXT},
        fault_case{"close named",
                   DISKSTAMP_FALLBACKS_BINARY,
                   REMOVE,
                   {{"close", "the new file", "EIO"}},
                   EIO_TEXT},
        fault_case{"mode", DISKSTAMP_BINARY, REMOVE, {{"fchmod", "", "EIO"}}, EIO_TEXT},
        fault_case{"ACL read",
                   DISKSTAMP_BINARY,
                   REMOVE,
                   {{"fgetxattr", "posix_acl_access", "EIO"}},
                   "its ACL cannot be read or given to the new file, so it is left as it is"},
        fault_case{"last check",
                   DISKSTAMP_BINARY,
                   REMOVE,
                   {{"newfstatat", ".diskstamp-", "EIO"}},
                   EIO_TEXT},
        fault_case{"last check named",
                   DISKSTAMP_FALLBACKS_BINARY,
                   REMOVE,
                   {{"newfstatat", ".diskstamp-", "EIO"}},
                   EIO_TEXT},
        fault_case{"old file's name after the swap",
                   DISKSTAMP_BINARY,
                   REMOVE,
                   {{"unlinkat", ".diskstamp-", "EIO"}},
                   EIO_TEXT},
        fault_case{"old file's name after the swap named",
                   DISKSTAMP_FALLBACKS_BINARY,
                   REMOVE,
                   {{"unlinkat", ".diskstamp-", "EIO"}},
                   EIO_TEXT},
        fault_case{
            "new output link's temporary name",
            DISKSTAMP_FALLBACKS_BINARY,
            NEW_OUTPUT,
            {{"renameat2", "RENAME_NOREPLACE", "EINVAL"}, {"unlinkat", ".diskstamp-", "EIO"}},
            EIO_TEXT},
        fault_case{"new output link",
                   DISKSTAMP_BINARY,
                   NEW_OUTPUT,
                   {{"linkat", "new.bin", "EIO"}},
                   EIO_TEXT},
        fault_case{"new output rename",
                   DISKSTAMP_FALLBACKS_BINARY,
                   NEW_OUTPUT,
                   {{"renameat2", "RENAME_NOREPLACE", "EIO"}},
                   EIO_TEXT},
        fault_case{.name = "new file not made",
                   .binary = DISKSTAMP_FALLBACKS_BINARY,
                   .args = REMOVE,
                   .injections = {{"openat", ".diskstamp-", "EROFS"}},
                   .reason = "the new file cannot be made in its folder: Read-only file system",
                   .at_open = true},
        fault_case{.name = "new file not made in place by another spelling",
                   .binary = DISKSTAMP_FALLBACKS_BINARY,
                   .args = IN_PLACE_SPELLED_OTHERWISE,
                   .injections = {{"openat", ".diskstamp-", "EROFS"}},
                   .reason = "the new file cannot be made in its folder: Read-only file system",
                   .at_open = true},
        fault_case{.name = "unnamed file refused",
                   .binary = DISKSTAMP_BINARY,
                   .args = REMOVE,
                   .injections = {{"openat", "O_TMPFILE", "EOPNOTSUPP"}},
                   .fallback = "openat"},
        fault_case{
            .name = "unnamed file that cannot be named",
            .binary = DISKSTAMP_BINARY,
            .args = REMOVE,
            .injections = {{"newfstatat", "/proc/self/fd/", "ENOENT"}, {"linkat", "", "EPERM"}},
            .fallback = "openat"},
        fault_case{.name = "swap refused",
                   .binary = DISKSTAMP_BINARY,
                   .args = REMOVE,
                   .injections = {{"renameat2", "RENAME_EXCHANGE", "EINVAL"}},
                   .fallback = "renameat"},
        fault_case{.name = "swap refused named",
                   .binary = DISKSTAMP_FALLBACKS_BINARY,
                   .args = REMOVE,
                   .injections = {{"renameat2", "RENAME_EXCHANGE", "EINVAL"}},
                   .fallback = "renameat"},
        fault_case{.name = "no-replace rename refused",
                   .binary = DISKSTAMP_FALLBACKS_BINARY,
                   .args = NEW_OUTPUT,
                   .injections = {{"renameat2", "RENAME_NOREPLACE", "EINVAL"}},
                   .fallback = "linkat"},
        fault_case{
            .name = "no-replace rename and link refused",
            .binary = DISKSTAMP_FALLBACKS_BINARY,
            .args = NEW_OUTPUT,
            .injections = {{"renameat2", "RENAME_NOREPLACE", "EINVAL"}, {"linkat", "", "EPERM"}},
            .fallback = "renameat"}),
    case_name());

}  // namespace

namespace {

// A symbolic link as output, by who made it and who runs: a run as root
// follows only root's links (another user's could lead to any file root may
// write); every other run follows links as before.
struct link_owner_case {
  std::string name;
  int link_owner;  // 0: root
  int run_as;      // 0: root
  bool followed;
};

void PrintTo(const link_owner_case& c, std::ostream* os) { *os << c.name; }

class LinkOwner : public InScratchFolder, public testing::WithParamInterface<link_owner_case> {};

TEST_P(LinkOwner, RootFollowsOnlyLinksOfRoot) {
  const link_owner_case& c = GetParam();
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make other users' links and run as them";
  ASSERT_EQ(0, chmod(work.path().c_str(), 0777));
  put("in.bin", data_100());
  put("target.bin", text("SECRET"));
  ASSERT_EQ(0, chown(path("target.bin").c_str(), c.run_as, c.run_as));
  ASSERT_EQ(0, chmod(path("target.bin").c_str(), 0600));
  ASSERT_TRUE(test_support::make_folder(path("theirs")));
  ASSERT_EQ(0, chown(path("theirs").c_str(), c.link_owner, c.link_owner));
  ASSERT_EQ(0, symlink(path("target.bin").c_str(), path("theirs/out.bin").c_str()));
  ASSERT_EQ(0, lchown(path("theirs/out.bin").c_str(), c.link_owner, c.link_owner));
  run_options options;
  options.run_as_uid = c.run_as;
  options.run_as_gid = c.run_as;
  run_result r = run({"-s", "32768", "in.bin", "theirs/out.bin"}, options);
  EXPECT_TRUE(is_link(path("theirs/out.bin")));
  if (c.followed) {
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_EQ(test_support::stamped_at(32768), read_file(path("target.bin")));
  } else {
    EXPECT_EQ(1, r.status);
    EXPECT_TRUE(r.out.ends_with("Adding header.\nFailed to open output file.\n")) << r.out;
    EXPECT_EQ(
        "diskstamp: theirs/out.bin: a symbolic link owned by another user, which a run as root "
        "does not follow\n",
        r.err);
    EXPECT_EQ(text("SECRET"), read_file(path("target.bin")));
  }
  EXPECT_EQ((std::vector<std::string>{"in.bin", "target.bin", "theirs"}), work.listing());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinkOwner,
    testing::Values(link_owner_case{"root and another user's link", NOBODY, 0, false},
                    link_owner_case{"root and its own link", 0, 0, true},
                    link_owner_case{"another user and their own link", NOBODY, NOBODY, true}),
    case_name());

// The output leads to the regular file standard output is, by its own name
// or through /dev/stdout: nothing is written, and the report stays there.
struct report_file_case {
  std::string name;
  std::string output;
};

void PrintTo(const report_file_case& c, std::ostream* os) { *os << c.name; }

class ReportFile : public InScratchFolder, public testing::WithParamInterface<report_file_case> {};

TEST_P(ReportFile, IsNeverTheOutput) {
  const report_file_case& c = GetParam();
  put("in.bin", data_100());
  run_result r =
      run({"-c", "exec \"$0\" -s 32768 in.bin \"$1\" >so.txt", DISKSTAMP_BINARY, c.output}, {},
          "/bin/sh");
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("diskstamp: " + c.output + ": it is standard output's file, where the report goes\n",
            r.err);
  const std::string report = test_support::read_text(path("so.txt"));
  EXPECT_TRUE(report.starts_with("User defined start address as 32768 (&8000)\n")) << report;
  EXPECT_TRUE(report.ends_with("Failed to open output file.\n")) << report;
  EXPECT_EQ((std::vector<std::string>{"in.bin", "so.txt"}), work.listing());
}

INSTANTIATE_TEST_SUITE_P(Cases, ReportFile,
                         testing::Values(report_file_case{"its own name", "so.txt"},
                                         report_file_case{"through /dev/stdout", "/dev/stdout"}),
                         case_name());

}  // namespace

namespace {

// Writing in place to the input under another name, through a link or by
// another spelling of its path, adds a note on standard error that names
// both; the same name, or another file, adds none.
struct in_place_name_case {
  std::string name;
  std::string output;
  std::string note;  // the standard error line, or empty
};

void PrintTo(const in_place_name_case& c, std::ostream* os) { *os << c.name; }

class InPlaceName : public InScratchFolder,
                    public testing::WithParamInterface<in_place_name_case> {};

TEST_P(InPlaceName, IsNotedWhenSpelledOtherwise) {
  const in_place_name_case& c = GetParam();
  put("in.bin", stamped_100());
  put("other.bin", text("OTHER"));
  ASSERT_TRUE(test_support::make_folder(path("x")));
  ASSERT_EQ(0, symlink("in.bin", path("link.bin").c_str()));
  run_result r = run({"-r", "in.bin", c.output});
  EXPECT_EQ(0, r.status) << r.out << r.err;
  EXPECT_EQ(c.note, r.err);
  EXPECT_EQ(data_100(), read_file(path(c.output)));
  EXPECT_TRUE(is_link(path("link.bin")));
  EXPECT_EQ((std::vector<std::string>{"in.bin", "link.bin", "other.bin", "x"}), work.listing());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InPlaceName,
    testing::Values(
        in_place_name_case{"through a link", "link.bin",
                           "diskstamp: note: link.bin is the input file in.bin itself; it is "
                           "rewritten in place\n"},
        in_place_name_case{"another spelling", "./x/../in.bin",
                           "diskstamp: note: ./x/../in.bin is the input file in.bin itself; it is "
                           "rewritten in place\n"},
        in_place_name_case{"the same name", "in.bin", ""},
        in_place_name_case{"another file", "other.bin", ""}),
    case_name());

}  // namespace
