// wavpour's output must assemble: fed to pasmo (which takes & hexadecimal),
// the defb lines give back exactly the bytes they list.
#include <string>

#include <gtest/gtest.h>

#include "run_wavpour.h"
#include "test_support.h"
#include "wav_writer.h"

namespace {

struct assemble_case {
  const char* name;
  const char* mode;
  bytes samples;
  bytes expected;  // what the defb lines must assemble to
};

void PrintTo(const assemble_case& c, std::ostream* os) { *os << c.name; }

class PasmoAssembles : public testing::TestWithParam<assemble_case> {};

TEST_P(PasmoAssembles, DefbLinesGiveTheirBytes) {
  if (!test_support::peer_installed("pasmo")) GTEST_SKIP() << "pasmo is not installed";

  const assemble_case& c = GetParam();
  const test_support::scratch_folder dir;
  ASSERT_TRUE(test_support::write_file(dir / "in.wav", mono_wav(8000, c.samples)));
  const run_result got = run_wavpour({dir / "in.wav", c.mode});
  ASSERT_EQ(got.status, 0);

  // The listing may end inside a line; the line end added here keeps any
  // assembler happy and leaves wavpour's own output untouched.
  ASSERT_TRUE(test_support::write_text(dir / "in.asm", "org 0\n" + got.out + "\n"));
  const run_result pasmo =
      test_support::run_program("pasmo", {"--bin", "in.asm", "out.bin"}, {.folder = dir.path()});
  ASSERT_EQ(pasmo.status, 0) << "pasmo refused the output: " << pasmo.out << pasmo.err;
  EXPECT_EQ(test_support::read_file(dir / "out.bin"), c.expected);
}

const assemble_case assemble_cases[] = {
    // Nine levels: a full line and a line left open.
    {"levels", "0", {0, 1, 3, 4, 128, 192, 193, 255, 50}, {0, 1, 2, 3, 13, 14, 15, 15, 9}},
    // Two bytes of bits, then three bits flushed unshifted.
    {"bits",
     "1",
     {200, 10, 200, 10, 200, 10, 200, 10, 255, 255, 255, 255, 0, 0, 0, 0, 200, 0, 200},
     {0xaa, 0xf0, 0x05}},
    // Nine sample values, as they are.
    {"three_channels",
     "2",
     {0, 1, 3, 127, 128, 192, 254, 255, 50},
     {0, 1, 3, 127, 128, 192, 254, 255, 50}},
};

INSTANTIATE_TEST_SUITE_P(Cases, PasmoAssembles, testing::ValuesIn(assemble_cases),
                         test_support::case_name());

}  // namespace
