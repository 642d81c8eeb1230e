// The data is copied from the input in pieces, by the kernel up to 4 MiB and
// through a buffer beyond that and wherever the kernel refuses. Both paths run here:
// DISKSTAMP_BINARY takes the kernel's copy, DISKSTAMP_FALLBACKS_BINARY is built to take the buffer.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "scratch_run.h"
#include "test_support.h"

namespace {

using test_support::bytes;
using test_support::read_file;
using test_support::run_options;
using test_support::run_result;

constexpr size_t PIECE = size_t{1} << 20;  // the copy's piece size

// Bytes that show a piece copied twice, dropped or out of order.
bytes pattern(size_t size) {
  bytes data(size);
  for (size_t i = 0; i < size; i++) data[i] = static_cast<unsigned char>((i * 7) ^ (i >> 9));
  return data;
}

bytes joined(bytes a, const bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct copy_case {
  std::string name;
  const char* binary;
};

void PrintTo(const copy_case& c, std::ostream* os) { *os << c.name; }

class Copy : public InScratchFolder, public testing::WithParamInterface<copy_case> {
 protected:
  run_result run(const std::vector<std::string>& args, run_options options = {}) {
    options.output_limit = -1;
    return InScratchFolder::run(args, options, GetParam().binary);
  }
};

// Sizes on both sides of the piece size and of the header, for add, remove,
// and each in place.
TEST_P(Copy, GivesEveryByteAtSizesAroundThePiece) {
  const size_t sizes[] = {1,           127,       128,   129,       PIECE - 129,
                          PIECE - 128, PIECE - 1, PIECE, PIECE + 1, 3 * PIECE + 77};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    const bytes data = pattern(size);
    const bytes stamped = joined(test_support::header_for(static_cast<uint32_t>(size)), data);
    ASSERT_TRUE(test_support::write_file(work / "in.bin", data));
    ASSERT_TRUE(test_support::write_file(work / "stamped.bin", stamped));

    EXPECT_EQ(0, run({"in.bin", "out.bin"}).status);
    EXPECT_EQ(stamped, read_file(work / "out.bin"));
    EXPECT_EQ(0, run({"-r", "stamped.bin", "back.bin"}).status);
    EXPECT_EQ(data, read_file(work / "back.bin"));

    EXPECT_EQ(0, run({"in.bin", "in.bin"}).status);
    EXPECT_EQ(stamped, read_file(work / "in.bin"));
    EXPECT_EQ(0, run({"-r", "in.bin", "in.bin"}).status);
    EXPECT_EQ(data, read_file(work / "in.bin"));

    run_result check = run({"-c", "70000", "stamped.bin"});
    EXPECT_NE(std::string::npos,
              check.out.find("Length of data to check: " + std::to_string(size) + "\n"))
        << check.out;
    EXPECT_EQ((std::vector<std::string>{"back.bin", "in.bin", "out.bin", "stamped.bin"}),
              work.listing());
  }
}

// An input cut short under the copy is a read failure: the lines printed
// before the copy, then the message; no output file.
TEST_P(Copy, ReportsInputThatShrinksDuringTheCopy) {
#ifdef _WIN32
  if (test_support::under_wine())
    GTEST_SKIP() << "Wine keeps no count of the bytes a process writes, which paces this case";
#endif
  ASSERT_TRUE(test_support::write_sparse_file(work / "in.bin", 256LL << 20));
  long long seen = -1;
  run_options options;
  options.while_running = [&](pid_t pid) {
    seen = test_support::wait_until_written(pid, 4 << 20);
    // Shorter than what has been copied: whatever the copy reads next is missing.
    ASSERT_GE(seen, 0) << "the run ended first";
    std::error_code error;
    std::filesystem::resize_file(test_support::fs_path(work / "in.bin"),
                                 static_cast<std::uintmax_t>(seen), error);
    ASSERT_FALSE(error) << error.message();
  };
  run_result r = run({"in.bin", "out.bin"}, options);
  ASSERT_GE(seen, 4 << 20) << "the run ended before the copy was under way";
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(
      "Adding header.\nFile type used: 3\nStart used: 4096 (&1000)\n"
      "Execution used: 4096 (&1000)\nLength used: 268435456 (&10000000)\n"
      "Failed to read input file.\n",
      r.out);
  EXPECT_NE(std::string::npos, r.err.find("diskstamp: in.bin: the file shrank while it was read\n"))
      << r.err;
  EXPECT_EQ(std::vector<std::string>{"in.bin"}, work.listing());
}

INSTANTIATE_TEST_SUITE_P(Paths, Copy,
                         testing::Values(copy_case{"kernel_copy", DISKSTAMP_BINARY},
                                         copy_case{"buffer_copy", DISKSTAMP_FALLBACKS_BINARY}),
                         test_support::case_name());

}  // namespace
