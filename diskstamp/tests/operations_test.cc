/*
 * Runs run_on_buffer in its add, remove and check modes on input held in memory, with an
 * output_writer that collects bytes instead of writing to disk. The fixture holds the settings,
 * the writer and the text of the latest run; a test changes the settings it needs, calls run, then
 * compares the status, the printed text and the output. Settings and writer are fresh for each
 * test but not for each run, so a test that runs more than once replaces the writer where earlier
 * bytes, flags or counts would matter.
 */
#include "operations.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "header.h"
#include "stamped_file.h"
#include "test_support.h"

namespace {

// Keeps the output in memory; can be told to fail at open or at the n-th write.
struct memory_output final : output_writer {
  std::vector<unsigned char> bytes;
  bool opened = false, committed = false, discarded = false;
  bool fail_open = false;
  int fail_write_at = -1;  // index of the write call that fails
  int writes = 0;

  int open() override {
    if (fail_open) return WRITE_FAILED;
    opened = true;
    return WRITE_OK;
  }
  int write(const unsigned char* b, size_t n) override {
    EXPECT_TRUE(opened);
    // The counter moves on failed calls too, so it is the index of the call. A failing call adds
    // no bytes.
    if (writes++ == fail_write_at) return WRITE_FAILED;
    bytes.insert(bytes.end(), b, b + n);
    return WRITE_OK;
  }
  int commit() override {
    committed = true;
    return WRITE_OK;
  }
  void discard() override { discarded = true; }
};

// Values step by 7 modulo 256 (1, 8, 15 and so on) and repeat only after 256 bytes, as 7 is odd.
// Lost, doubled or shifted bytes therefore show in a comparison, and the leading 1 keeps the data
// from passing for a header.
std::vector<unsigned char> pattern(size_t n) {
  std::vector<unsigned char> v(n);
  for (size_t i = 0; i < n; i++) v[i] = static_cast<unsigned char>(i * 7 + 1);
  return v;
}

class RunOnBuffer : public testing::Test {
 protected:
  run_settings s;
  memory_output out;
  std::string printed;

  void SetUp() override { reset_run_settings(s); }

  // Leaves the writer as it is: a second run adds its bytes behind the first and goes on counting
  // writes unless the caller assigns a new memory_output. The printed text, however, is replaced
  // by each run.
  int run(const std::vector<unsigned char>& input) {
    testing::internal::CaptureStdout();
    int status = run_on_buffer(s, input.data(), input.size(), out);
    printed = testing::internal::GetCapturedStdout();
    return status;
  }
};

TEST_F(RunOnBuffer, AddPutsHeaderBeforeData) {
  std::vector<unsigned char> data = test_support::data_100();
  EXPECT_EQ(0, run(data));
  EXPECT_EQ("Adding header.\n" + test_support::report_100() + "Output file written.\n", printed);
  EXPECT_EQ(with_header(data), out.bytes);
  EXPECT_EQ(test_support::stamped_100(), out.bytes);  // the header as written out by hand
  EXPECT_TRUE(out.committed);
}

TEST_F(RunOnBuffer, AddRefusesExistingHeaderUnlessForced) {
  std::vector<unsigned char> data = pattern(100);
  // 0x8000 differs from the default 4096, so a start carried over from the old header would show
  // in the last comparison.
  std::vector<unsigned char> old = with_header(data, 0, 0x8000);
  EXPECT_EQ(1, run(old));
  EXPECT_EQ(
      "PLUS3DOS header detected.\nAdding header.\n"
      "File seems to have an PLUS3DOS header already!\n",
      printed);
  EXPECT_FALSE(out.opened);

  s.force = 1;
  EXPECT_EQ(0, run(old));
  EXPECT_EQ("PLUS3DOS header detected.\nAdding header.\n" + test_support::report_100() +
                "Output file written.\n",
            printed);
  EXPECT_EQ(with_header(data), out.bytes);  // old header replaced, start back to 4096
}

// A program's variables offset comes from its own bytes, behind an old
// header too; the lines and a variable A, then the end marker.
TEST_F(RunOnBuffer, AddOfProgramStoresItsVariablesOffset) {
  // The line has a 2-byte body, so it takes 4 + 2 = 6 bytes. The 0x61 behind it is not below 0x40
  // and ends the lines, which makes the variables offset 6.
  const std::vector<unsigned char> program = {0x00, 0x0A, 0x02, 0x00, 0xE3, 0x0D, 0x61,
                                              0x00, 0x00, 0x01, 0x00, 0x00, 0x80};
  s.file_type = PLUS3DOS_TYPE_BASIC;
  s.type_set = 1;
  s.force = 1;
  // Behind an old header the same program must still give 6 and not 128 + 6 = 134: the walk has to
  // begin at the data, not at the start of the input.
  const std::vector<std::vector<unsigned char>> inputs = {program, with_header(program, 0, 10)};
  for (const std::vector<unsigned char>& input : inputs) {
    out = memory_output();
    EXPECT_EQ(0, run(input)) << printed;
    ASSERT_EQ(128 + program.size(), out.bytes.size());
    EXPECT_EQ(0, out.bytes[PLUS3DOS_FILE_TYPE]);
    EXPECT_EQ(6u, test_support::get_le16(&out.bytes[PLUS3DOS_OFFSET]));
    EXPECT_TRUE(plus3dos_is_header(out.bytes.data(), out.bytes.size()));
  }
}

TEST_F(RunOnBuffer, AddOfHeaderOnlyFileWritesEmptyData) {
  s.force = 1;
  EXPECT_EQ(0, run(with_header({})));
  EXPECT_EQ(with_header({}), out.bytes);
}

// An empty input held in memory has no bytes to point at; the header alone goes out.
TEST_F(RunOnBuffer, AddOfEmptyBufferWritesHeaderAlone) {
  EXPECT_EQ(0, run({}));
  EXPECT_EQ(with_header({}), out.bytes);
}

TEST_F(RunOnBuffer, RemoveGivesBackTheData) {
  std::vector<unsigned char> data = pattern(300);
  s.mode = MODE_REMOVE;
  EXPECT_EQ(0, run(with_header(data)));
  EXPECT_EQ(
      "PLUS3DOS header detected.\nRemoving header.\nLength of data to write: 300\n"
      "Output file written.\n",
      printed);
  EXPECT_EQ(data, out.bytes);
}

TEST_F(RunOnBuffer, RemoveTakesLengthFromHeaderOnlyWithH) {
  std::vector<unsigned char> data = pattern(100);
  // 128 + 100 + 28 = 256. Without use_header_length the data is all that follows the header, 128
  // bytes with the padding; with it the header's 228 - 128 = 100 bytes count.
  std::vector<unsigned char> padded = with_header(data, 28);  // 256 bytes
  s.mode = MODE_REMOVE;
  EXPECT_EQ(0, run(padded));
  EXPECT_EQ(128u, out.bytes.size());

  out = memory_output();
  s.use_header_length = 1;
  EXPECT_EQ(0, run(padded));
  EXPECT_EQ(
      "PLUS3DOS header detected.\nRemoving header.\nUsing header length.\n"
      "Length of data to write: 100\nOutput file written.\n",
      printed);
  EXPECT_EQ(data, out.bytes);
}

// The checksum is renewed after the length is written. Otherwise the file would no longer count as
// having a header, and the length would not be looked at.
void set_file_length(std::vector<unsigned char>& f, uint32_t whole) {
  test_support::put_le32(f.data() + PLUS3DOS_FILE_LENGTH, whole);
  f[127] = plus3dos_checksum(f.data());
}

// The file has 128 + 100 = 228 bytes, so a stored length must lie from 128 to 228; 127 and 229 are
// the nearest misses. The lower bound has to be tested before 128 is taken off, as 0 - 128 in
// unsigned 32 bits would be 4294967168.
TEST_F(RunOnBuffer, RemoveRefusesHeaderLengthThatDoesNotFit) {
  struct bad_length_case {
    uint32_t whole;
    const char* message;
  };
  const bad_length_case cases[] = {
      {127, "The header gives a file length of 127, less than the header itself.\n"},
      {0, "The header gives a file length of 0, less than the header itself.\n"},
      {229, "The header gives a file length of 229, more than the input file's 228 bytes.\n"},
      {0xFFFFFFFF,
       "The header gives a file length of 4294967295, more than the input file's 228 bytes.\n"},
  };
  s.mode = MODE_REMOVE;
  s.use_header_length = 1;
  for (const bad_length_case& c : cases) {
    std::vector<unsigned char> file = with_header(pattern(100));
    set_file_length(file, c.whole);
    out = memory_output();
    EXPECT_EQ(1, run(file));
    EXPECT_EQ(std::string("PLUS3DOS header detected.\nRemoving header.\nUsing header length.\n") +
                  c.message,
              printed);
    EXPECT_FALSE(out.opened);
  }
  // The edges that do fit: no data at all, and exactly the file.
  for (uint32_t whole : {128u, 228u}) {
    std::vector<unsigned char> file = with_header(pattern(100));
    set_file_length(file, whole);
    out = memory_output();
    EXPECT_EQ(0, run(file));
    EXPECT_EQ(whole - 128, out.bytes.size());
  }
}

// Being too small is fatal even with force. The forced 500-byte row returns 0, yet prints the same
// message and leaves the output unopened, so a status of 0 from remove does not prove that a file
// was written.
TEST_F(RunOnBuffer, RemoveNeedsAHeader) {
  struct remove_case {
    size_t size;
    int force;
    int status;
    const char* message;
  };
  const remove_case cases[] = {
      {127, 0, 1, "The input file is too small to have a PLUS3DOS header.\n"},
      {127, 1, 1, "The input file is too small to have a PLUS3DOS header.\n"},
      {128, 0, 1, "The input file does not have a PLUS3DOS header.\n"},
      {500, 1, 0, "The input file does not have a PLUS3DOS header.\n"},
  };
  s.mode = MODE_REMOVE;
  for (const remove_case& c : cases) {
    s.force = c.force;
    EXPECT_EQ(c.status, run(pattern(c.size)));
    EXPECT_EQ(std::string("Removing header.\n") + c.message, printed);
    EXPECT_FALSE(out.opened);
  }
}

// Add opens the output before it reports on the header, so no report comes before the failure;
// remove prints the data length first. The writer is kept between the runs, so fail_open holds for
// both.
TEST_F(RunOnBuffer, ReportsOutputThatCannotBeOpened) {
  out.fail_open = true;
  EXPECT_EQ(1, run(pattern(10)));
  EXPECT_EQ("Adding header.\nFailed to open output file.\n", printed);

  s.mode = MODE_REMOVE;
  EXPECT_EQ(1, run(with_header(pattern(10))));
  EXPECT_EQ(
      "PLUS3DOS header detected.\nRemoving header.\nLength of data to write: 10\n"
      "Failed to open output file.\n",
      printed);
}

TEST_F(RunOnBuffer, ReportsFailedWriteAndDiscardsOutput) {
  for (int failing : {0, 1}) {  // the header write, then the data write
    // A new writer also sets the write count back to 0. Otherwise the second round would begin at
    // 1 and fail on the header again, without reaching the data write.
    out = memory_output();
    out.fail_write_at = failing;
    EXPECT_EQ(1, run(pattern(10)));
    EXPECT_NE(std::string::npos, printed.find("Failed to write output file.\n"));
    EXPECT_EQ(std::string::npos, printed.find("Output file written."));
    // A failed write has to end in discard and not in commit, or a partial output would be kept as
    // if it were finished.
    EXPECT_TRUE(out.discarded);
    EXPECT_FALSE(out.committed);
  }
}

// The spare room is max - (start + length): 512 - (256 + 256) = 0 still fits, while one byte more
// gives -1 and status 2. Status 1 means that the check could not be made. A start from the
// settings goes before the header's: 36864 - (36608 + 128) = 128.
TEST_F(RunOnBuffer, CheckComparesEndWithMaximum) {
  struct check_case {
    const char* name;
    std::vector<unsigned char> input;
    int32_t start;  // -1: no -s
    int use_header_length;
    int32_t max;
    int status;
    const char* printed;
  };
  std::vector<unsigned char> header_at_8000 = with_header(pattern(100), 28, 0x8000);
  // The last row needs arithmetic that wraps: 0 - (2147483647 + 1) is -2147483648, which has no
  // positive 32-bit counterpart. That is why its minus sign is printed, while the other rows that
  // are too big print the amount without one.
  const check_case cases[] = {
      {"fits exactly", pattern(256), 0x100, 0, 0x200, 0,
       "Checking file length.\nStart of data to check: 256\nLength of data to check: 256\n"
       "Max address: 512\nFile is (0 bytes) less than maximum.\n"},
      {"one byte over", pattern(257), 0x100, 0, 0x200, 2,
       "Checking file length.\nStart of data to check: 256\nLength of data to check: 257\n"
       "Max address: 512\nFile is (1 bytes) too BIG!\n"},
      {"no header, no start", pattern(10), -1, 0, 0x200, 1,
       "Checking file length.\nStart address not set and file doesn't have header!\n"},
      {"header start", header_at_8000, -1, 0, 0x9000, 0,
       "PLUS3DOS header detected.\nChecking file length.\nStart of data to check: 32768\n"
       "Length of data to check: 128\nMax address: 36864\n"
       "File is (3968 bytes) less than maximum.\n"},
      {"given start wins", header_at_8000, 0x8F00, 0, 0x9000, 0,
       "PLUS3DOS header detected.\nChecking file length.\nStart of data to check: 36608\n"
       "Length of data to check: 128\nMax address: 36864\n"
       "File is (128 bytes) less than maximum.\n"},
      {"header length", header_at_8000, -1, 1, 0x8000 + 99, 2,
       "PLUS3DOS header detected.\nChecking file length.\nUsing header length.\n"
       "Start of data to check: 32768\nLength of data to check: 100\nMax address: 32867\n"
       "File is (1 bytes) too BIG!\n"},
      {"start wraps", pattern(1), -2, 0, 0x10, 0,
       "Checking file length.\nStart of data to check: -2\nLength of data to check: 1\n"
       "Max address: 16\nFile is (17 bytes) less than maximum.\n"},
      {"spare of -2^31", pattern(1), INT32_MAX, 0, 0, 2,
       "Checking file length.\nStart of data to check: 2147483647\n"
       "Length of data to check: 1\nMax address: 0\n"
       "File is (-2147483648 bytes) too BIG!\n"},
  };
  s.mode = MODE_CHECK;
  for (const check_case& c : cases) {
    SCOPED_TRACE(c.name);
    // -1 stands for no start in this table, so the row with a negative start has to use -2.
    s.start_set = c.start != -1;
    s.start_address = c.start == -1 ? 0 : c.start;
    s.use_header_length = c.use_header_length;
    s.max_address = c.max;
    EXPECT_EQ(c.status, run(c.input));
    EXPECT_EQ(c.printed, printed);
    EXPECT_FALSE(out.opened);
  }
}

// Check takes the header's length on trust no more than remove does.
TEST_F(RunOnBuffer, CheckRefusesHeaderLengthThatDoesNotFit) {
  // The input is 128 + 10 = 138 bytes, so 127 and 139 are the nearest lengths that do not fit.
  const std::pair<uint32_t, const char*> cases[] = {
      {0, "The header gives a file length of 0, less than the header itself.\n"},
      {127, "The header gives a file length of 127, less than the header itself.\n"},
      {139, "The header gives a file length of 139, more than the input file's 138 bytes.\n"},
  };
  s.mode = MODE_CHECK;
  s.use_header_length = 1;
  s.max_address = 0x9000;
  for (const auto& [whole, message] : cases) {
    SCOPED_TRACE(whole);
    std::vector<unsigned char> file = with_header(pattern(10), 0, 0x8000);
    set_file_length(file, whole);
    EXPECT_EQ(1, run(file));
    EXPECT_EQ(
        std::string("PLUS3DOS header detected.\nChecking file length.\nUsing header length.\n") +
            message,
        printed);
  }
  // Exactly the file still checks.
  std::vector<unsigned char> file = with_header(pattern(10), 0, 0x8000);
  EXPECT_EQ(0, run(file));
  EXPECT_NE(std::string::npos, printed.find("Length of data to check: 10\n")) << printed;
}

}  // namespace
