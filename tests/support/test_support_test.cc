// The runner and helpers the tools' tests stand on, checked with everyday
// programs (cat, yes, pwd, touch, echo, head) as children.
#include "test_support.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using test_support::bytes;
using test_support::run_options;
using test_support::run_program;
using test_support::run_result;
using test_support::scratch_folder;

TEST(RunProgram, FeedsStandardInputAndCollectsOutput) {
  const run_result r = run_program("cat", {}, {.feed_stdin = true, .stdin_bytes = {'h', 'i'}});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(0, r.signal);
  EXPECT_EQ("hi", r.out);
  EXPECT_EQ("", r.err);
}

TEST(RunProgram, ReportsStatusAndStandardError) {
  const scratch_folder dir;
  const run_result r = run_program("cat", {dir / "absent"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("", r.out);
  EXPECT_NE(std::string::npos, r.err.find("absent")) << r.err;

  EXPECT_EQ("", run_program("cat", {dir / "absent"}, {.close_stderr = true}).err);
}

// Megabytes in and out at once: neither side may wait on the other.
TEST(RunProgram, PassesLargeInputThrough) {
  bytes input(4 << 20);
  for (size_t i = 0; i < input.size(); i++) input[i] = static_cast<unsigned char>(i * 7 + i / 251);
  const std::string expected(input.begin(), input.end());
  for (bool pipe : {false, true}) {
    SCOPED_TRACE(pipe ? "stdout pipe" : "stdout file");
    const run_result r = run_program(
        "cat", {},
        {.feed_stdin = true, .stdin_bytes = input, .stdout_pipe = pipe, .output_limit = -1});
    EXPECT_EQ(0, r.status);
    EXPECT_TRUE(r.out == expected) << r.out.size() << " bytes back";
  }
}

TEST(RunProgram, StopsInputAChildDoesNotRead) {
  const run_result r =
      run_program("echo", {"done"}, {.feed_stdin = true, .stdin_bytes = bytes(1 << 20, 'x')});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("done\n", r.out);
}

TEST(RunProgram, CutsRunawayOutputAtTheLimit) {
  run_result r = run_program("yes", {});
  EXPECT_NE(0, r.status);  // its writes past 1 MiB fail
  EXPECT_EQ(size_t{1} << 20, r.out.size());

  r = run_program("yes", {}, {.stdout_pipe = true, .output_limit = 4096});
  EXPECT_EQ(SIGPIPE, r.signal);
  EXPECT_EQ(-1, r.status);
  EXPECT_EQ(4096u, r.out.size());
}

TEST(RunProgram, LimitsFileSize) {
  const scratch_folder dir;
  const run_result r =
      run_program("head", {"-c", "10000", "/dev/zero"},
                  {.stdout_path = dir / "cut", .file_size_limit = 4096, .output_limit = 1 << 20});
  EXPECT_NE(0, r.status);
  EXPECT_EQ(0, r.signal);  // SIGXFSZ ignored: the write fails instead
  EXPECT_EQ("", r.out);
  EXPECT_EQ(4096u, test_support::read_file(dir / "cut").size());
}

TEST(RunProgram, StandardInputChoices) {
  const scratch_folder dir;
  ASSERT_TRUE(test_support::write_text(dir / "in.txt", "from a file"));
  EXPECT_EQ("from a file", run_program("cat", {}, {.stdin_path = dir / "in.txt"}).out);
  EXPECT_EQ("", run_program("cat", {}).out);  // /dev/null

  const run_result closed = run_program("cat", {}, {.close_stdin = true});
  EXPECT_EQ(1, closed.status);
  EXPECT_NE("", closed.err);
}

TEST(RunProgram, StandardOutputChoices) {
  EXPECT_EQ(1, run_program("echo", {"x"}, {.stdout_path = "/dev/full"}).status);
  const run_result closed = run_program("echo", {"x"}, {.close_stdout = true});
  EXPECT_EQ(1, closed.status);
  EXPECT_EQ("", closed.out);
}

TEST(RunProgram, RunsInFolderWithUmask) {
  const scratch_folder dir;
  const std::string real = std::filesystem::canonical(dir.path()).string();
  EXPECT_EQ(real + "\n", run_program("pwd", {"-P"}, {.folder = dir.path()}).out);

  const std::pair<int, const char*> masks[] = {{022, "made022"}, {077, "made077"}};
  for (const auto& [mask, name] : masks) {
    SCOPED_TRACE(name);
    ASSERT_EQ(0, run_program("touch", {name}, {.folder = dir.path(), .umask_value = mask}).status);
    struct stat info;
    ASSERT_EQ(0, stat((dir / name).c_str(), &info));
    EXPECT_EQ(0666 & ~mask, static_cast<int>(info.st_mode & 0777));
  }
  EXPECT_EQ((std::vector<std::string>{"made022", "made077"}), dir.listing());
}

// Sets an environment variable for one scope, then puts back what was there.
class scoped_env {
 public:
  scoped_env(const char* name, const std::string& value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~scoped_env() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(RunProgram, SearchesPathOnly) {
  const scratch_folder dir;
  ASSERT_TRUE(test_support::write_text(dir / "tool", "#!/bin/sh\necho mine\n"));
  ASSERT_TRUE(test_support::write_text(dir / "plain", "not a program"));
  ASSERT_EQ(0, chmod((dir / "tool").c_str(), 0755));

  EXPECT_TRUE(test_support::peer_installed("cat"));
  {
    const scoped_env path("PATH", "/nonexistent:" + dir.path());
    EXPECT_TRUE(test_support::peer_installed("tool"));
    EXPECT_FALSE(test_support::peer_installed("plain"));  // not executable
    EXPECT_FALSE(test_support::peer_installed("cat"));
    EXPECT_EQ("mine\n", run_program("tool", {}).out);
    const run_result missing = run_program("cat", {});
    EXPECT_EQ(127, missing.status);
    EXPECT_NE(std::string::npos, missing.err.find("cat")) << missing.err;
  }
  EXPECT_FALSE(test_support::peer_installed("no-such-peer-tool"));
}

TEST(ScratchFolder, LivesUnderTmpdirAndGoesAway) {
  const scratch_folder outer;
  std::string inner_path;
  {
    const scoped_env tmpdir("TMPDIR", outer.path());
    const scratch_folder inner;
    inner_path = inner.path();
    EXPECT_EQ(0u, inner_path.rfind(outer.path() + "/", 0)) << inner_path;
    ASSERT_TRUE(test_support::write_text(inner / "b", ""));
    ASSERT_TRUE(test_support::write_text(inner / "a", ""));
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), inner.listing());
  }
  EXPECT_FALSE(std::filesystem::exists(inner_path));
  EXPECT_TRUE(outer.listing().empty());
}

TEST(Files, MissingAndRoundTrip) {
  const scratch_folder dir;
  EXPECT_EQ("<missing>", test_support::read_text(dir / "none"));
  EXPECT_TRUE(test_support::read_file(dir / "none").empty());
  EXPECT_FALSE(test_support::write_file(dir / "no/such", {1}));
  const bytes content = {0, 1, 0xFF, '\n', 0};
  ASSERT_TRUE(test_support::write_file(dir / "f", content));
  EXPECT_EQ(content, test_support::read_file(dir / "f"));
  EXPECT_EQ(std::string("\0\1\xFF\n\0", 5), test_support::read_text(dir / "f"));
}

TEST(LittleEndian, LowByteFirst) {
  bytes b;
  test_support::append_le16(b, 0xBEEF);
  test_support::append_le32(b, 0x12345678);
  EXPECT_EQ((bytes{0xEF, 0xBE, 0x78, 0x56, 0x34, 0x12}), b);
  EXPECT_EQ(0xBEEFu, test_support::get_le16(b.data()));
  EXPECT_EQ(0x12345678u, test_support::get_le32(b.data() + 2));
  test_support::put_le32(b.data(), 0xFFFFFFFEu);
  test_support::put_le16(b.data() + 4, 0x10203);  // only the low 16 bits
  EXPECT_EQ((bytes{0xFE, 0xFF, 0xFF, 0xFF, 0x03, 0x02}), b);
}

TEST(CaseName, KeepsLettersAndDigits) {
  EXPECT_EQ("add_with__a__names_first",
            test_support::case_name::sanitized("add with -a, names first"));
  EXPECT_EQ("u8_8000", test_support::case_name::sanitized("u8_8000"));
}

TEST(Fixtures, HundredBytesStamped) {
  const bytes data = test_support::data_100();
  ASSERT_EQ(100u, data.size());
  EXPECT_EQ(5, data[0]);
  EXPECT_EQ(static_cast<unsigned char>(99 * 3 + 5), data[99]);
  const bytes header = test_support::header_100();
  ASSERT_EQ(128u, header.size());
  unsigned sum = 0;
  for (size_t i = 0; i < 127; i++) sum += header[i];
  EXPECT_EQ(sum % 256, header[127]);  // the +3DOS checksum
  EXPECT_EQ(228u, test_support::get_le32(header.data() + 11));
  EXPECT_EQ(header.size() + data.size(), test_support::stamped_100().size());
  const std::string usage = test_support::usage_text();
  EXPECT_EQ(0u, usage.rfind("STAMPER\n", 0));
  EXPECT_EQ("information\n\n", usage.substr(usage.size() - 13));
}

}  // namespace
