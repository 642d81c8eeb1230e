// wavpour's output must assemble: fed to pasmo (which takes & hexadecimal),
// the defb lines give back exactly the bytes they list.
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "run_wavpour.h"
#include "wav_writer.h"

namespace {

bool pasmo_installed() { return std::system("command -v pasmo >/dev/null 2>&1") == 0; }

struct assemble_case {
  const char* name;
  const char* mode;
  bytes samples;
  bytes expected;  // what the defb lines must assemble to
};

void PrintTo(const assemble_case& c, std::ostream* os) { *os << c.name; }

class PasmoAssembles : public testing::TestWithParam<assemble_case> {};

TEST_P(PasmoAssembles, DefbLinesGiveTheirBytes) {
  if (!pasmo_installed()) GTEST_SKIP() << "pasmo is not installed";

  const assemble_case& c = GetParam();
  const std::string dir = scratch_dir(c.name);
  ASSERT_TRUE(write_file(dir + "/in.wav", mono_wav(8000, c.samples)));
  const run_result got = run_wavpour({dir + "/in.wav", c.mode});
  ASSERT_EQ(got.status, 0);

  // The listing may end inside a line; the line end added here keeps any
  // assembler happy and leaves wavpour's own output untouched.
  {
    std::ofstream source(dir + "/in.asm", std::ios::binary);
    source << "org 0\n" << got.out << "\n";
  }
  const std::string command = "pasmo --bin " + quoted(dir + "/in.asm") + " " +
                              quoted(dir + "/out.bin") + " >" + quoted(dir + "/pasmo.log") +
                              " 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << "pasmo refused the output";
  EXPECT_EQ(read_bytes(dir + "/out.bin"), c.expected);
}

const assemble_case assemble_cases[] = {
    // Nine levels: a full line and a line left open.
    {"levels", "0", {0, 1, 3, 4, 128, 192, 193, 255, 50}, {0, 1, 2, 3, 13, 14, 15, 15, 9}},
    // Two bytes of bits, then three bits flushed unshifted.
    {"bits",
     "1",
     {200, 10, 200, 10, 200, 10, 200, 10, 255, 255, 255, 255, 0, 0, 0, 0, 200, 0, 200},
     {0xaa, 0xf0, 0x05}},
};

INSTANTIATE_TEST_SUITE_P(Cases, PasmoAssembles, testing::ValuesIn(assemble_cases),
                         [](const testing::TestParamInfo<assemble_case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
