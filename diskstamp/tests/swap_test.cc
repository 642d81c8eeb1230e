// Names swapped under a replacement by another process, on every system: a
// file that appears at a new output's name, or is moved onto an existing
// one's, is never replaced; what is done to the output's rights during the run
// stays. On Linux, the same raced a few hundred times (race.cc).
#include <gtest/gtest.h>

#include <sys/stat.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif
#ifdef __linux__
#include <fcntl.h>
#include <sys/xattr.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "swap_run.h"
#include "test_support.h"

namespace {

using test_support::case_name;
using test_support::read_file;
using test_support::run_result;

using Swap = SwapRun;

// A new output's name taken by another file mid-copy: the run fails and that
// file stays as it is.
TEST_P(Swap, NewNameTakenMidCopyIsNotReplaced) {
  run_result r = run_with_swap({"in.bin", "new.bin"}, [&] { put("new.bin", text("THEIRS")); });
  expect_refused_as_changed(r, "new.bin");
  EXPECT_EQ(text("THEIRS"), read_file(path("new.bin")));
  EXPECT_EQ((std::vector<std::string>{"in.bin", "new.bin"}), work.listing());
}

// Another file moved onto an existing output's name mid-copy: the run fails,
// and the file moved there keeps the name and its bytes.
TEST_P(Swap, FileMovedOntoTheNameIsNotReplaced) {
  put("out.bin", text("OLD"));
  put("other.bin", text("OTHER"));
  run_result r = run_with_swap({"in.bin", "out.bin"}, [&] {
    std::filesystem::rename(test_support::fs_path(path("other.bin")),
                            test_support::fs_path(path("out.bin")));
  });
  expect_refused_as_changed(r, "out.bin");
  EXPECT_EQ(text("OTHER"), read_file(path("out.bin")));
  EXPECT_EQ((std::vector<std::string>{"in.bin", "out.bin"}), work.listing());
}

// An existing output removed mid-copy: the run fails and makes no file in
// its place.
TEST_P(Swap, OutputRemovedMidCopyIsNotMadeAgain) {
  put("out.bin", text("OLD"));
  run_result r = run_with_swap({"in.bin", "out.bin"}, [&] {
    std::filesystem::remove(test_support::fs_path(path("out.bin")));
  });
  expect_refused_as_changed(r, "out.bin");
  EXPECT_EQ(std::vector<std::string>{"in.bin"}, work.listing());
}

// The output's rights changed while the run copies: the new file has them as
// they are at the end, not as they were at the start.
TEST_P(Swap, RightsChangedMidCopyAreKept) {
  put("out.bin", text("OLD"));
#ifdef _WIN32
  const std::wstring out = test_support::fs_path(path("out.bin")).wstring();
  run_result r = run_with_swap({"in.bin", "out.bin"},
                               [&] { SetFileAttributesW(out.c_str(), FILE_ATTRIBUTE_HIDDEN); });
  EXPECT_EQ(0, r.status) << r.out << r.err;
  const DWORD attributes = GetFileAttributesW(out.c_str());
  EXPECT_NE(0u, attributes & FILE_ATTRIBUTE_HIDDEN) << attributes;
#else
  ASSERT_EQ(0, chmod(path("out.bin").c_str(), 0644));
  const bool root = geteuid() == 0;
  const bool acl = test_support::peer_installed("setfacl");
  run_result r = run_with_swap({"in.bin", "out.bin"}, [&] {
    ASSERT_EQ(0, chmod(path("out.bin").c_str(), 0600));
    if (root) {
      ASSERT_EQ(0, chown(path("out.bin").c_str(), 65534, 65534));
    }
    if (acl) test_support::run_program("setfacl", {"-m", "u:65534:r", path("out.bin")});
  });
  EXPECT_EQ(0, r.status) << r.out << r.err;
  struct stat after = {};
  ASSERT_EQ(0, stat(path("out.bin").c_str(), &after));
  if (acl) {
    // The ACL's mask shows in the group bits.
    const run_result entries = test_support::run_program("getfacl", {"-c", "-n", path("out.bin")});
    EXPECT_NE(std::string::npos, entries.out.find("user:65534:r--")) << entries.out;
  } else {
    EXPECT_EQ(0600u, after.st_mode & 07777);
  }
  EXPECT_EQ(0600u, after.st_mode & 0707);
  if (root) {
    EXPECT_EQ(65534u, after.st_uid);
  }
#endif
  EXPECT_EQ(static_cast<long long>(BIG + 128),
            static_cast<long long>(read_file(path("out.bin")).size()));
  EXPECT_EQ((std::vector<std::string>{"in.bin", "out.bin"}), work.listing());
}

INSTANTIATE_TEST_SUITE_P(Paths, Swap, testing::ValuesIn(both_paths), case_name());

#ifdef DISKSTAMP_RACE_BINARY
// Another process swaps the output's name with another file's over and over
// while each run goes, and another makes a file at a new output's name at a
// random moment: no run may end with status 0 having replaced a file other than
// the one it found at the start, nor lose one by failing (race.cc says how it
// knows).
using Race = InScratchFolder;

class RaceRuns : public Race, public testing::WithParamInterface<path_case> {};

TEST_P(RaceRuns, NeverReplaceAFileTheyDidNotFind) {
  put("a", text("a"));
  put("b", text("b"));
  if (renameat2(AT_FDCWD, path("a").c_str(), AT_FDCWD, path("b").c_str(), RENAME_EXCHANGE) != 0)
    GTEST_SKIP() << "the scratch folder refuses RENAME_EXCHANGE: " << strerror(errno);
  test_support::scratch_folder races;
  test_support::run_options options;
  options.output_limit = -1;
  run_result r = test_support::run_program(DISKSTAMP_RACE_BINARY,
                                           {"-n", "200", races.path(), GetParam().binary}, options);
  EXPECT_EQ(0, r.status) << r.out << r.err;
  EXPECT_NE(std::string::npos, r.out.find("existing output (swapped by RENAME_EXCHANGE): 200 runs"))
      << r.out;
  EXPECT_NE(std::string::npos, r.out.find("new output: 200 runs")) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Paths, RaceRuns, testing::ValuesIn(both_paths), case_name());
#endif

}  // namespace
