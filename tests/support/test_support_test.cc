// The runner and helpers the tools' tests stand on, checked with runner_child
// (built beside this test, the same on every system) playing cat, yes, echo,
// pwd, touch and the rest as children.
#include "test_support.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using test_support::bytes;
using test_support::run_options;
using test_support::run_result;
using test_support::scratch_folder;

// This is both run and copied as a file by the tests below, so it has to be the path of the
// program and not a name looked up on PATH.
const std::string CHILD = RUNNER_CHILD;

// runner_child in `mode` with `args`.
run_result child(const std::string& mode, std::vector<std::string> args = {},
                 const run_options& options = {}) {
  // The mode becomes the first argument: child("cat", {"f"}) runs the program with "cat" "f".
  // `args` is a by-value copy, so the caller's vector stays as it was.
  args.insert(args.begin(), mode);
  return test_support::run_program(CHILD, args, options);
}

TEST(RunProgram, FeedsStandardInputAndCollectsOutput) {
  const run_result r = child("cat", {}, {.feed_stdin = true, .stdin_bytes = {'h', 'i'}});
  EXPECT_EQ(0, r.status);
  // An ordinary exit is a status with signal 0. A child killed by a signal has status -1 instead,
  // as the SIGPIPE case below expects.
  EXPECT_EQ(0, r.signal);
  EXPECT_EQ("hi", r.out);
  EXPECT_EQ("", r.err);
}

TEST(RunProgram, ReportsStatusAndStandardError) {
  const scratch_folder dir;
  const run_result r = child("cat", {dir / "absent"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("", r.out);
  EXPECT_NE(std::string::npos, r.err.find("absent")) << r.err;

  // The same failing run with standard error closed: the message has nowhere to go, so nothing may
  // be collected.
  EXPECT_EQ("", child("cat", {dir / "absent"}, {.close_stderr = true}).err);

  // 255 is the largest status POSIX keeps, and 127 is also what the runner reports for a program
  // it cannot find. The message checked below shows that the child itself ran and chose the
  // status.
  for (const int status : {0, 1, 2, 3, 42, 127, 255}) {
    SCOPED_TRACE(status);
    const run_result ended = child("exit", {std::to_string(status)});
    EXPECT_EQ(status, ended.status);
    EXPECT_EQ(0, ended.signal);
    EXPECT_EQ("ending with " + std::to_string(status) + "\n", ended.err);
  }
}

// Megabytes in and out at once: neither side may wait on the other.
TEST(RunProgram, PassesLargeInputThrough) {
  bytes input(4 << 20);
  // i * 7 alone repeats every 256 bytes. The i / 251 term shifts the pattern, so a lost or doubled
  // block shows: bytes 4096 apart differ by 16 or 17.
  for (size_t i = 0; i < input.size(); i++) input[i] = static_cast<unsigned char>(i * 7 + i / 251);
  const std::string expected(input.begin(), input.end());
  for (bool pipe : {false, true}) {
    SCOPED_TRACE(pipe ? "stdout pipe" : "stdout file");
    // The output is 4 MiB, and the default limit would cut it at 1 MiB, so -1 lifts it.
    const run_result r =
        child("cat", {},
              {.feed_stdin = true, .stdin_bytes = input, .stdout_pipe = pipe, .output_limit = -1});
    EXPECT_EQ(0, r.status);
    // Compared inside EXPECT_TRUE so that a failure prints a size and not megabytes of bytes.
    EXPECT_TRUE(r.out == expected) << r.out.size() << " bytes back";
  }
}

TEST(RunProgram, StopsInputAChildDoesNotRead) {
  // The child gets 1 MiB it has no use for. The leftover input may neither hang the run nor turn
  // it into a failure.
  const run_result r =
      child("echo", {"done"}, {.feed_stdin = true, .stdin_bytes = bytes(1 << 20, 'x')});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("done\n", r.out);
}

TEST(RunProgram, CutsRunawayOutputAtTheLimit) {
  // This child does not stop by itself, so the run ends only because the limit takes effect.
  run_result r = child("yes");
  EXPECT_NE(0, r.status);  // its writes past 1 MiB fail (on Windows: it is ended)
  EXPECT_EQ(size_t{1} << 20, r.out.size());

  // With a pipe, the child learns of the limit when the reading end closes and its next write
  // fails. Exactly 4096 bytes must be kept, even if more were already on their way.
  r = child("yes", {}, {.stdout_pipe = true, .output_limit = 4096});
#ifdef _WIN32
  EXPECT_EQ(0, r.signal);
  EXPECT_EQ(1, r.status);  // a write to the closed pipe fails
#else
  // The signal number is reported apart from the status, and -1 cannot be confused with an exit
  // status of 0 to 255.
  EXPECT_EQ(SIGPIPE, r.signal);
  EXPECT_EQ(-1, r.status);
#endif
  EXPECT_EQ(4096u, r.out.size());
}

TEST(RunProgram, LimitsFileSize) {
  const scratch_folder dir;
  // The output limit is far above the file size limit, so the cut at 4096 bytes can only come from
  // the latter.
  const run_options options = {
      .stdout_path = dir / "cut", .file_size_limit = 4096, .output_limit = 1 << 20};
  // An empty string means that the system can apply these options; otherwise it holds the reason
  // for skipping.
  if (const std::string why = test_support::unsupported(options); !why.empty()) GTEST_SKIP() << why;
  const run_result r = child("zeros", {"10000"}, options);
  EXPECT_NE(0, r.status);
  EXPECT_EQ(0, r.signal);  // SIGXFSZ ignored: the write fails instead
  EXPECT_EQ("", r.out);
  // The 4096 bytes written before the failure stay in the file, out of the 10000 asked for.
  EXPECT_EQ(4096u, test_support::read_file(dir / "cut").size());
}

// A child that takes more memory than its limit allows is refused it; without
// the limit the same child gets it all.
TEST(RunProgram, LimitsMemory) {
  const run_options limited = {.address_limit = 64 << 20};
  if (const std::string why = test_support::unsupported(limited); !why.empty()) GTEST_SKIP() << why;
#if defined(TEST_SUPPORT_UNDER_ASAN)
  // GTEST_SKIP returns from the test, so the runs below are not reached in such a build.
  GTEST_SKIP() << "the sanitizer runtime needs more address space than the limit allows";
#endif
  // Status 3 is how this child reports the refusal, which tells it apart from a crash or a failed
  // start.
  EXPECT_EQ(3, child("alloc", {"256"}, limited).status);
  const run_result free = child("alloc", {"256"});
  EXPECT_EQ(0, free.status);
  EXPECT_EQ("allocated\n", free.out);
}

TEST(RunProgram, StandardInputChoices) {
  const scratch_folder dir;
  ASSERT_TRUE(test_support::write_text(dir / "in.txt", "from a file"));
  EXPECT_EQ("from a file", child("cat", {}, {.stdin_path = dir / "in.txt"}).out);
  // With no input option the child meets end of file at once and does not wait for the test's own
  // input.
  EXPECT_EQ("", child("cat").out);  // the null device

  // Closed is not the same as empty: reading fails, so the child must report an error and not
  // succeed with no output.
  const run_result closed = child("cat", {}, {.close_stdin = true});
  EXPECT_EQ(1, closed.status);
  EXPECT_NE("", closed.err);
}

TEST(RunProgram, StandardOutputChoices) {
  const scratch_folder dir;
  // Output sent to a path goes only there, and `out` stays empty.
  const run_result to_file = child("echo", {"x"}, {.stdout_path = dir / "out.txt"});
  EXPECT_EQ(0, to_file.status);
  EXPECT_EQ("", to_file.out);
  EXPECT_EQ("x\n", test_support::read_text(dir / "out.txt"));
  EXPECT_EQ(0, child("echo", {"x"}, {.stdout_path = test_support::null_device}).status);
#ifndef _WIN32
  // Writes to /dev/full fail for lack of space, so the child must notice the failed write and say
  // so in its status.
  EXPECT_EQ(1, child("echo", {"x"}, {.stdout_path = "/dev/full"}).status);
#endif
  const run_result closed = child("echo", {"x"}, {.close_stdout = true});
  EXPECT_EQ(1, closed.status);
  EXPECT_EQ("", closed.out);
}

TEST(RunProgram, RunsInFolder) {
  const scratch_folder dir;
  // The child reports its folder with links resolved, while the scratch path may run through a
  // symbolic link, so the expected path is resolved too.
  const std::filesystem::path real = std::filesystem::canonical(test_support::fs_path(dir.path()));
  // u8string gives UTF-8 on every system but in char8_t, hence the copy into a plain string below.
  const std::u8string real_text = real.u8string();
  EXPECT_EQ(std::string(real_text.begin(), real_text.end()) + "\n",
            child("pwd", {}, {.folder = dir.path()}).out);
  // A relative name must land in the chosen folder, which shows that the folder was really entered
  // and not just reported.
  ASSERT_EQ(0, child("touch", {"made"}, {.folder = dir.path()}).status);
  EXPECT_EQ(std::vector<std::string>{"made"}, dir.listing());
}

TEST(RunProgram, CreatesWithUmask) {
  // Two masks are tried, so the test's own umask cannot make both pass by chance.
  const std::pair<int, const char*> masks[] = {{022, "made022"}, {077, "made077"}};
  if (const std::string why = test_support::unsupported({.umask_value = 077}); !why.empty())
    GTEST_SKIP() << why;
  const scratch_folder dir;
  for (const auto& [mask, name] : masks) {
    SCOPED_TRACE(name);
    ASSERT_EQ(0, child("touch", {name}, {.folder = dir.path(), .umask_value = mask}).status);
    struct stat info;
    ASSERT_EQ(0, stat((dir / name).c_str(), &info));
    // Files are created asking for 0666, so mask 022 leaves 0644 and mask 077 leaves 0600.
    EXPECT_EQ(0666 & ~mask, static_cast<int>(info.st_mode & 0777));
  }
  EXPECT_EQ((std::vector<std::string>{"made022", "made077"}), dir.listing());
}

// A child run as another user runs even when the program lies in a folder
// only the test's user may enter, as a build does in a clone under /root.
TEST(RunProgram, RunsAsAnotherUserFromAPrivateFolder) {
  const run_options as_nobody = {.run_as_uid = 65534, .run_as_gid = 65534};
  if (const std::string why = test_support::unsupported(as_nobody); !why.empty())
    GTEST_SKIP() << why;
#ifndef _WIN32
  // Only a privileged process can switch a child to another user.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  const scratch_folder hidden, dir;
  // Mode 0700 keeps user 65534 out of the program's folder, while 0777 below lets that user create
  // a file in the working folder.
  ASSERT_EQ(0, chmod(hidden.path().c_str(), 0700));
  ASSERT_EQ(0, chmod(dir.path().c_str(), 0777));
  const std::string program = hidden / "runner_child";
  std::filesystem::copy_file(CHILD, program);
  run_options options = as_nobody;
  options.folder = dir.path();
  // child() would run CHILD from its usual place, so the hidden copy is run directly.
  const run_result r = test_support::run_program(program, {"touch", "made"}, options);
  ASSERT_EQ(0, r.status) << r.err;
  struct stat info;
  ASSERT_EQ(0, stat((dir / "made").c_str(), &info));
  // The owner of the new file proves the switch: a child still running as root would leave 0 here.
  EXPECT_EQ(65534u, info.st_uid);
#endif
}

// Each argument reaches the child as it was given: on Windows that takes the
// quoting CommandLineToArgvW undoes.
TEST(RunProgram, PassesArgumentsUnchanged) {
  // Spaces force quotes around an argument, and a backslash before a quote escapes it. So the last
  // backslash of "C:\Program Files\" has to be doubled on the command line, or it would swallow
  // the closing quote.
  const std::vector<std::string> args = {
      "plain",
      "",
      "two words",
      " leading and trailing ",
      "tab\there",
      "quote\"inside",
      "\"",
      "\"quoted\"",
      "trailing\\",
      "trailing two\\\\",
      "back\\slash",
      "slash before quote\\\"",
      "C:\\Program Files\\",
      "a\\\\\"b c",
      "*?<>|&^%",
      "\xD0\x9A\xD0\xB8\xD1\x80\xD0\xB8\xD0\xBB\xD0\xBB\xD0\xB8\xD1\x86\xD0\xB0",  // Кириллица
      "\xE6\xBC\xA2\xE5\xAD\x97 \xE3\x81\x8B\xE3\x81\xAA",                         // 漢字 かな
  };
  std::string expected;
  // The brackets make empty arguments and outer spaces visible: "" is expected as "[]".
  for (const std::string& a : args) expected += "[" + a + "]\n";
  const run_result r = child("args", args);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(expected, r.out);
}

// Sets an environment variable for one scope, then puts back what was there.
class scoped_env {
 public:
  // The old value is copied before set() runs, because the pointer from getenv may not survive a
  // change to the environment.
  scoped_env(const char* name, const std::string& value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    set(value.c_str());
  }
  // A variable that was not set before is removed again, not left behind as an empty one.
  ~scoped_env() { set(old_ ? old_->c_str() : nullptr); }

 private:
  // A null value means removing the variable.
  void set(const char* value) {
#ifdef _WIN32
    // Both the C runtime's copy and the process environment the system reads.
    _putenv_s(name_, value != nullptr ? value : "");
    SetEnvironmentVariableW(test_support::wide(name_).c_str(),
                            value != nullptr ? test_support::wide(value).c_str() : nullptr);
#else
    if (value != nullptr)
      setenv(name_, value, 1);
    else
      unsetenv(name_);
#endif
  }

  // Only the pointer is kept, so the name must outlive this object; string literals do.
  const char* name_;
  // Empty when the variable did not exist, which differs from holding an empty string.
  std::optional<std::string> old_;
};

#ifdef _WIN32
// A program expected on the ordinary PATH; the search test needs it to be found there and to
// vanish once PATH is replaced.
const char* const SYSTEM_PROGRAM = "cmd";
const char* const PROGRAM_SUFFIX = ".exe";
const char* const PATH_SEPARATOR = ";";
#else
const char* const SYSTEM_PROGRAM = "cat";
const char* const PROGRAM_SUFFIX = "";
const char* const PATH_SEPARATOR = ":";
#endif

TEST(RunProgram, SearchesPathOnly) {
  const scratch_folder dir;
  const auto program = std::filesystem::copy_options::overwrite_existing;
  // += adds the suffix to the file name without a separator, giving "tool.exe" on Windows and
  // "tool" elsewhere.
  ASSERT_TRUE(std::filesystem::copy_file(test_support::fs_path(CHILD),
                                         test_support::fs_path(dir / "tool") += PROGRAM_SUFFIX,
                                         program));
  ASSERT_TRUE(test_support::write_text(dir / "plain", "not a program"));
#ifdef _WIN32
  // The same program without the suffix: a Linux program's name, never run.
  ASSERT_TRUE(std::filesystem::copy_file(test_support::fs_path(CHILD),
                                         test_support::fs_path(dir / "bare")));
#else
  ASSERT_EQ(0, chmod((dir / "tool").c_str(), 0755));
#endif

  // Found with the real PATH, so that the failure to find it below can only come from the changed
  // one.
  EXPECT_TRUE(test_support::peer_installed(SYSTEM_PROGRAM));
  {
    // The first entry does not exist, and the search has to go on to the second.
    const scoped_env path("PATH", "/nonexistent" + std::string(PATH_SEPARATOR) + dir.path());
    EXPECT_TRUE(test_support::peer_installed("tool"));
    EXPECT_FALSE(test_support::peer_installed("plain"));  // not executable
#ifdef _WIN32
    EXPECT_FALSE(test_support::peer_installed("bare"));
#endif
    EXPECT_FALSE(test_support::peer_installed(SYSTEM_PROGRAM));
    EXPECT_EQ("mine\n", test_support::run_program("tool", {"echo", "mine"}).out);
    const run_result missing = test_support::run_program(SYSTEM_PROGRAM, {});
    // 127 is the status shells use for a command not found; the message must also name the
    // program.
    EXPECT_EQ(127, missing.status);
    EXPECT_NE(std::string::npos, missing.err.find(SYSTEM_PROGRAM)) << missing.err;
  }
  EXPECT_FALSE(test_support::peer_installed("no-such-peer-tool"));
}

#ifdef _WIN32
const char* const TEMP_VARIABLE = "TMP";
const char* const TEMP_SEPARATOR = "\\";
#else
const char* const TEMP_VARIABLE = "TMPDIR";
const char* const TEMP_SEPARATOR = "/";
#endif

// `inner` is declared after `tmpdir`, so it is removed while the variable is still changed, and
// `outer` can then be checked for leftovers.
TEST(ScratchFolder, LivesUnderTmpdirAndGoesAway) {
  const scratch_folder outer;
  std::string inner_path;
  {
    const scoped_env tmpdir(TEMP_VARIABLE, outer.path());
    const scratch_folder inner;
    inner_path = inner.path();
    // rfind with position 0 can match only at the start, so 0 means that the path begins with the
    // outer folder.
    EXPECT_EQ(0u, inner_path.rfind(outer.path() + TEMP_SEPARATOR, 0)) << inner_path;
    ASSERT_TRUE(test_support::write_text(inner / "b", ""));
    ASSERT_TRUE(test_support::write_text(inner / "a", ""));
    ASSERT_TRUE(test_support::make_read_only(inner / "a"));  // goes too
    // Created as "b" then "a" but listed in order: listing() sorts.
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), inner.listing());
  }
  EXPECT_FALSE(std::filesystem::exists(test_support::fs_path(inner_path)));
  EXPECT_TRUE(outer.listing().empty());
}

TEST(Files, MissingAndRoundTrip) {
  const scratch_folder dir;
  // read_text marks a missing file with a text of its own, whereas read_file returns no bytes,
  // just as it would for an empty file.
  EXPECT_EQ("<missing>", test_support::read_text(dir / "none"));
  EXPECT_TRUE(test_support::read_file(dir / "none").empty());
  // The folder "no" does not exist, and write_file does not create it.
  EXPECT_FALSE(test_support::write_file(dir / "no/such", {1}));
  // Zero bytes, 0xFF and a newline would expose a reader that stops at NUL or translates line
  // ends.
  const bytes content = {0, 1, 0xFF, '\n', 0};
  ASSERT_TRUE(test_support::write_file(dir / "f", content));
  EXPECT_EQ(content, test_support::read_file(dir / "f"));
  // The length is given because a plain literal would end at its first zero byte.
  EXPECT_EQ(std::string("\0\1\xFF\n\0", 5), test_support::read_text(dir / "f"));
}

// Names in other scripts go to the system and come back as the same UTF-8,
// through the helpers and through a child.
TEST(Files, NamesInAnyScript) {
  const scratch_folder dir;
  const std::string cyrillic = "\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB";  // файл
  const std::string cjk = "\xE6\x96\x87\xE4\xBB\xB6";               // 文件
  ASSERT_TRUE(test_support::write_text(dir / cyrillic, "ru"));
  ASSERT_TRUE(test_support::make_folder(dir / cjk));
  ASSERT_EQ(0, child("touch", {cjk + "/" + cyrillic}, {.folder = dir.path()}).status);
  EXPECT_EQ("ru", child("cat", {dir / cyrillic}).out);
  // The order is by UTF-8 bytes: 0xD1 comes before 0xE6.
  EXPECT_EQ((std::vector<std::string>{cyrillic, cjk}), dir.listing());
  EXPECT_EQ(std::vector<std::string>{cyrillic}, test_support::list_folder(dir / cjk));
  EXPECT_TRUE(std::filesystem::is_directory(test_support::fs_path(dir / cjk)));
  EXPECT_FALSE(test_support::make_folder(dir / cjk));  // there already
}

TEST(Files, SparseOfAnySize) {
  const scratch_folder dir;
  // 3 GiB does not fit a signed 32-bit size, and the LL keeps the shift itself from overflowing an
  // int.
  ASSERT_TRUE(test_support::write_sparse_file(dir / "big", 3LL << 30));
  EXPECT_EQ(3ull << 30, std::filesystem::file_size(test_support::fs_path(dir / "big")));
  // Writing the same name again replaces the file, so it shrinks to 5 bytes.
  ASSERT_TRUE(test_support::write_sparse_file(dir / "big", 5));
  EXPECT_EQ(bytes(5, 0), test_support::read_file(dir / "big"));
}

TEST(Files, ReadOnlyRefusesWrites) {
  const scratch_folder dir;
  ASSERT_TRUE(test_support::write_text(dir / "kept", "old"));
  ASSERT_TRUE(test_support::make_read_only(dir / "kept"));
  using std::filesystem::perms;
  const perms mode = std::filesystem::status(test_support::fs_path(dir / "kept")).permissions();
  EXPECT_EQ(perms::none, mode & (perms::owner_write | perms::group_write | perms::others_write));
  EXPECT_NE(perms::none, mode & perms::owner_read);
  // The mode is checked before this point, so that part still runs for a user, such as root, whom
  // read-only files do not stop.
  if (const std::string why = test_support::read_only_ignored(); !why.empty()) GTEST_SKIP() << why;
  EXPECT_FALSE(test_support::write_text(dir / "kept", "new"));
  // The refused write must not have emptied the file first.
  EXPECT_EQ("old", test_support::read_text(dir / "kept"));
}

#ifdef _WIN32
TEST(Files, ExclusiveHoldShutsOthersOut) {
  const scratch_folder dir;
  ASSERT_TRUE(test_support::write_text(dir / "held", "mine"));
  {
    const test_support::exclusive_hold hold(dir / "held");
    ASSERT_TRUE(hold.held());
    // A file that exists but cannot be opened reads as "<missing>" too.
    EXPECT_EQ("<missing>", test_support::read_text(dir / "held"));
    // The hold has to work against another process, not only within this one.
    EXPECT_NE("mine", child("cat", {dir / "held"}).out);
  }
  EXPECT_EQ("mine", test_support::read_text(dir / "held"));
}
#endif

TEST(LittleEndian, LowByteFirst) {
  bytes b;
  test_support::append_le16(b, 0xBEEF);
  test_support::append_le32(b, 0x12345678);
  EXPECT_EQ((bytes{0xEF, 0xBE, 0x78, 0x56, 0x34, 0x12}), b);
  EXPECT_EQ(0xBEEFu, test_support::get_le16(b.data()));
  // The 32-bit value starts at offset 2, right after the 16-bit one.
  EXPECT_EQ(0x12345678u, test_support::get_le32(b.data() + 2));
  test_support::put_le32(b.data(), 0xFFFFFFFEu);
  // 0x10203 loses its top part and leaves 0x0203, stored as 03 02.
  test_support::put_le16(b.data() + 4, 0x10203);  // only the low 16 bits
  EXPECT_EQ((bytes{0xFE, 0xFF, 0xFF, 0xFF, 0x03, 0x02}), b);
}

TEST(CaseName, KeepsLettersAndDigits) {
  // Other characters become one underscore each, without merging: " -" and ", " both give two.
  EXPECT_EQ("add_with__a__names_first",
            test_support::case_name::sanitized("add with -a, names first"));
  EXPECT_EQ("u8_8000", test_support::case_name::sanitized("u8_8000"));
}

TEST(Fixtures, HundredBytesStamped) {
  const bytes data = test_support::data_100();
  ASSERT_EQ(100u, data.size());
  EXPECT_EQ(5, data[0]);
  // Byte i is i * 3 + 5 cut to 8 bits: 99 * 3 + 5 = 302, which is stored as 46.
  EXPECT_EQ(static_cast<unsigned char>(99 * 3 + 5), data[99]);
  const bytes header = test_support::header_100();
  ASSERT_EQ(128u, header.size());
  unsigned sum = 0;
  // The sum covers the first 127 bytes and leaves out the last, which holds the checksum itself.
  for (size_t i = 0; i < 127; i++) sum += header[i];
  EXPECT_EQ(sum % 256, header[127]);  // the +3DOS checksum
  // The length field counts the header as well: 128 + 100 = 228.
  EXPECT_EQ(228u, test_support::get_le32(header.data() + 11));
  // The field-by-field builder agrees with the header written out whole.
  EXPECT_EQ(header, test_support::header_for(100, 4096));
  EXPECT_EQ(header.size() + data.size(), test_support::stamped_100().size());
  const std::string usage = test_support::usage_text();
  EXPECT_EQ(0u, usage.rfind("STAMPER\n", 0));
  // 13 is the 11 letters of "information" and two newlines.
  EXPECT_EQ("information\n\n", usage.substr(usage.size() - 13));
}

}  // namespace
