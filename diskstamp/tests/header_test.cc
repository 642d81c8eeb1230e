/*
 * Checks how a PLUS3DOS header is built, recognised and read back, and the walk over a BASIC
 * program that finds where its variables begin. The builder both fills a plus3dos_header and
 * prints what it used, so the build helper captures stdout around the call and the tests can
 * compare bytes and text from one run. Recognition cases start from a correct stamped file, change
 * bytes, and repair the checksum where something else is meant to decide the result.
 */
#include "header.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "options.h"
#include "stamped_file.h"
#include "test_support.h"

namespace {

run_settings defaults() {
  run_settings s;
  reset_run_settings(s);
  return s;
}

// Builds a header and returns what the builder printed.
std::string build(plus3dos_header& h, int32_t length, const run_settings& s,
                  uint32_t variables_offset = 0) {
  testing::internal::CaptureStdout();
  plus3dos_build_header(h, length, variables_offset, s);
  return testing::internal::GetCapturedStdout();
}

TEST(Plus3dosBuildHeader, LaysOutHundredBytesOfCode) {
  plus3dos_header h;
  std::string report = build(h, 100, defaults(), 0x1234);

  // Every byte: the fields, the zeros between them and the checksum; code
  // keeps 0x80 0x80 whatever variables offset is given.
  EXPECT_EQ(test_support::header_100(), test_support::bytes(h.bytes, h.bytes + sizeof h.bytes));
  EXPECT_EQ(test_support::report_100(), report);
}

TEST(Plus3dosBuildHeader, ProgramGetsTypeZeroAndItsVariablesOffset) {
  run_settings s = defaults();
  s.file_type = 0;
  s.type_set = 1;
  plus3dos_header h;
  // Only the low 16 bits of the offset fit.
  std::string report = build(h, 100, s, 0x10042);
  const test_support::bytes want = test_support::program_header_for(100, 4096, 0x42);
  EXPECT_EQ(want, test_support::bytes(h.bytes, h.bytes + sizeof h.bytes));
  EXPECT_EQ(0u, report.rfind("File type used: 0\n", 0));
}

// One row for the test below. file_length is compared with a 32-bit field, while data_length and
// stored_start are what remains in 16 bits. start_line holds the start as printed, before any cut.
struct field_case {
  const char* name;
  int32_t length;
  int32_t start;  // -1: no -s
  uint32_t file_length;
  uint32_t data_length;
  uint32_t stored_start;
  const char* start_line;
};

// A length of 65536 + 5 = 65541 is stored whole in the file length, with 128 added to give 65669,
// but leaves 65541 - 65536 = 5 as the data length. Likewise start 0x12345 is stored as 0x2345 and
// still reported as 74565.
TEST(Plus3dosBuildHeader, KeepsLowBitsOfWideValues) {
  const field_case cases[] = {
      {"empty data", 0, -1, 128, 0, 0x1000, "Start used: 4096 (&1000)\n"},
      {"over 64 KiB", 65536 + 5, -1, 65536 + 5 + 128, 5, 0x1000, "Start used: 4096 (&1000)\n"},
      {"wide start", 10, 0x12345, 138, 10, 0x2345, "Start used: 74565 (&12345)\n"},
      {"start 32768", 1, 32768, 129, 1, 0x8000, "Start used: 32768 (&8000)\n"},
  };
  for (const field_case& c : cases) {
    SCOPED_TRACE(c.name);
    run_settings s = defaults();
    if (c.start >= 0) {
      s.start_address = c.start;
      s.start_set = 1;
    }
    plus3dos_header h;
    std::string report = build(h, c.length, s);
    EXPECT_EQ(c.file_length, plus3dos_file_length(h.bytes));
    EXPECT_EQ(c.data_length, test_support::get_le16(h.bytes + PLUS3DOS_DATA_LENGTH));
    EXPECT_EQ(c.stored_start, test_support::get_le16(h.bytes + PLUS3DOS_START));
    EXPECT_NE(std::string::npos, report.find(c.start_line)) << report;
    // Ending the search at " (&" closes the number: without it, a length of 1 would also match a
    // line that says 10.
    EXPECT_NE(std::string::npos, report.find("Length used: " + std::to_string(c.length) + " (&"))
        << report;
    EXPECT_TRUE(plus3dos_is_header(h.bytes, sizeof h.bytes));
  }
}

// A BASIC line: number (high byte first), length (little-endian), body.
test_support::bytes basic_line(unsigned number, const test_support::bytes& body) {
  test_support::bytes line = {static_cast<unsigned char>(number >> 8),
                              static_cast<unsigned char>(number & 0xFF)};
  // The stored length counts the body only, so a walk moves 4 + length bytes per line: 4 + 6 = 10
  // for the first line of the test below.
  test_support::append_le16(line, static_cast<uint32_t>(body.size()));
  line.insert(line.end(), body.begin(), body.end());
  return line;
}

test_support::bytes joined(std::vector<test_support::bytes> parts) {
  test_support::bytes all;
  for (const test_support::bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The walk goes from line to line while the first byte is below 0x40 and returns the offset where
// it stops; if a line is cut short, it gives the whole length. In "a line past the end" the second
// line claims 16 body bytes but has 2, so the answer is 10 + 6 = 16, the size of everything. Ten
// zeros are two empty lines and 2 bytes that cannot hold a line's start, giving 10.
TEST(Plus3dosVariablesOffset, StopsBehindTheLastWholeLine) {
  const test_support::bytes print = basic_line(10, {0xF5, '"', 'H', 'I', '"', 0x0D});  // 10 bytes
  const test_support::bytes go_to = basic_line(20, {0xEC, '1', '0', 0x0D});            // 8 bytes
  // A = 1 as a variable (letter with 0x60, five bytes of number), then the end marker.
  const test_support::bytes variable = {0x61, 0x00, 0x00, 0x01, 0x00, 0x00};
  const test_support::bytes cut_short(go_to.begin(), go_to.end() - 1);
  struct walk_case {
    const char* name;
    test_support::bytes program;
    uint32_t offset;
  };
  const walk_case cases[] = {
      {"variables behind two lines", joined({print, go_to, variable, {0x80}}), 18},
      {"end marker alone behind the lines", joined({print, go_to, {0x80}}), 18},
      {"lines only, as a tokeniser writes them", joined({print, go_to}), 18},
      {"a line past the end", joined({print, {0x00, 0x14, 0x10, 0x00, 0xEC, 0x0D}}), 16},
      {"the last line a byte short", joined({print, cut_short}), 17},
      {"fewer than 4 bytes left", joined({print, {0x00, 0x14, 0x01}}), 13},
      {"no lines, only variables", joined({variable, {0x80}}), 0},
      {"a first byte of 0x40 ends the lines", joined({print, {0x40, 0, 0, 0, 0}}), 10},
      {"a first byte of 0x3F is a line number", joined({print, {0x3F, 0xFF, 1, 0, 0x0D}}), 15},
      {"zeros: lines 0 of no length", test_support::bytes(12, 0), 12},
      {"zeros ending in 2 bytes", test_support::bytes(10, 0), 10},
      {"empty", {}, 0},
  };
  for (const walk_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.offset,
              plus3dos_variables_offset(c.program.data(), c.program.size(), c.program.size()));
  }
}

TEST(Plus3dosVariablesOffset, WalksTheFirst64KiBOnly) {
  // Only the first 65536 bytes are held; the data goes on past them.
  const uint64_t length = 70000;
  // The 0x41 filler ends the walk at the first byte behind the line, 4 + 100 = 104, since it is
  // not below 0x40.
  test_support::bytes block(PLUS3DOS_PROGRAM_LIMIT, 0x41);
  test_support::bytes line = basic_line(1, test_support::bytes(100, 0x0D));
  std::copy(line.begin(), line.end(), block.begin());
  EXPECT_EQ(104u, plus3dos_variables_offset(block.data(), block.size(), length));

  // One line filling the block: the walk passes it, and gets the whole length.
  test_support::bytes full = basic_line(1, test_support::bytes(PLUS3DOS_PROGRAM_LIMIT - 4, 0x0D));
  EXPECT_EQ(length, plus3dos_variables_offset(full.data(), full.size(), length));

  // A second line running on past the block, though not past the data.
  test_support::bytes across = block;
  across[104] = 0x00;
  across[105] = 0x02;
  // From 104 this line would reach 104 + 4 + 65535 = 65643, past the 65536 bytes held but short of
  // 70000, so the walk cannot see what follows it.
  test_support::put_le16(&across[106], 0xFFFF);
  EXPECT_EQ(length, plus3dos_variables_offset(across.data(), across.size(), length));
}

TEST(Plus3dosChecksum, SumsFirst127BytesModulo256) {
  unsigned char record[128];
  for (int i = 0; i < 128; i++) record[i] = static_cast<unsigned char>(i);
  // 0 + 1 + ... + 126 = 8001 = 31 * 256 + 65; byte 127 plays no part.
  EXPECT_EQ(65, plus3dos_checksum(record));
  // The checksum itself is stored at byte 127; if that byte were summed too, storing the result
  // would change it.
  record[127] = 0;
  EXPECT_EQ(65, plus3dos_checksum(record));
}

// A built header, then data bytes up to `size`.
std::vector<unsigned char> stamped(size_t size) {
  // size is unsigned, so a value below 128 would wrap to a huge count; callers must pass at least
  // 128.
  return with_header(std::vector<unsigned char>(size - 128, 0xAA));
}

// Must come after the other edits, because the sum covers bytes 0 to 126.
void fix_checksum(std::vector<unsigned char>& b) { b[127] = plus3dos_checksum(b.data()); }

TEST(Plus3dosIsHeader, NeedsSignatureAndChecksumOnly) {
  struct recognition_case {
    const char* name;
    void (*change)(std::vector<unsigned char>&);
    size_t size;
    bool is_header;
  };
  const recognition_case cases[] = {
      {"as built", [](std::vector<unsigned char>&) {}, 200, true},
      {"exactly 128 bytes", [](std::vector<unsigned char>&) {}, 128, true},
      {"shorter than 128", [](std::vector<unsigned char>&) {}, 127, false},
      {"wrong checksum", [](std::vector<unsigned char>& b) { b[127] ^= 1; }, 200, false},
      {"other signature, right checksum",
       [](std::vector<unsigned char>& b) {
         b[0] = 'p';
         fix_checksum(b);
       },
       200, false},
      {"no 0x1A, right checksum",
       [](std::vector<unsigned char>& b) {
         b[8] = 0x1B;
         fix_checksum(b);
       },
       200, false},
      {"bytes 9 and 10 swapped",
       [](std::vector<unsigned char>& b) {
         // Bytes 9 and 10 count towards the checksum but are not compared with fixed values, so
         // the swap passes once the sum is repaired.
         b[9] = 1;
         b[10] = 0;
         fix_checksum(b);
       },
       200, true},
      {"odd fields",
       [](std::vector<unsigned char>& b) {
         b[15] = 0x77;
         b[60] = 9;
         fix_checksum(b);
       },
       200, true},
      {"data after the header changed", [](std::vector<unsigned char>& b) { b[150] = 0; }, 200,
       true},
  };
  for (const recognition_case& c : cases) {
    SCOPED_TRACE(c.name);
    // The 127 case gets a complete 128-byte header and only the size passed below is shorter, so
    // the size alone causes the refusal.
    std::vector<unsigned char> bytes = stamped(c.size < 128 ? 128 : c.size);
    c.change(bytes);
    EXPECT_EQ(c.is_header, plus3dos_is_header(bytes.data(), c.size));
  }
}

// The readers need no signature or checksum. Both values have their top bit set, so a signed
// reading would show: the start 0xFFFE must come back as 65534 and not as -2.
TEST(Plus3dosHeaderFields, ReadBackLittleEndian) {
  unsigned char h[128] = {};
  h[11] = 0x78;
  h[12] = 0x56;
  h[13] = 0x34;
  h[14] = 0x92;
  h[18] = 0xFE;
  h[19] = 0xFF;
  EXPECT_EQ(0x92345678u, plus3dos_file_length(h));
  EXPECT_EQ(65534, plus3dos_start_address(h));
}

}  // namespace
