// End-to-end: the built wavpour run on WAV files written here, its standard
// output compared exactly, with its status and standard error.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_wavpour.h"
#include "wav_writer.h"

namespace {

// Everything up to the first defb line of a mono PCM file.
std::string head(long rate, const std::string& increment) {
  return "data:\n" + format_lines(1, 1, rate) + ";;Output freq: 8000\n;;Increment: " + increment +
         "\n";
}

// `pattern` `times` over, for samples or for expected text.
template <typename T>
T repeated(const T& pattern, int times) {
  T out;
  for (int i = 0; i < times; i++) out.insert(out.end(), pattern.begin(), pattern.end());
  return out;
}

bytes cut(bytes image, std::size_t size) {
  image.resize(size);
  return image;
}

enum input_kind { WAV_FILE, NO_FILE, DIRECTORY };

struct run_case {
  const char* name;
  input_kind input;
  bytes wav;
  std::vector<std::string> mode;  // the arguments after the file name
  std::string out;
  int status;
};

const std::string LINE_OF_SILENCE = "defb &0d,&0d,&0d,&0d,&0d,&0d,&0d,&0d\n";

const run_case run_cases[] = {
    // Resampling and the defb layout.
    {"rate_4000_uses_each_byte_twice",
     WAV_FILE,
     mono_wav(4000, {0, 128, 255}),
     {"0"},
     head(4000, "0.500000") + "defb &00,&00,&0d,&0d,&0f,&0f",
     0},
    {"rate_44100_takes_first_and_sixth",
     WAV_FILE,
     mono_wav(44100, {10, 20, 30, 40, 50, 60}),
     {"0"},
     head(44100, "5.512500") + "defb &05,&0a",
     0},
    {"eight_values_end_their_line",
     WAV_FILE,
     mono_wav(8000, bytes(8, 128)),
     {"0"},
     head(8000, "1.000000") + LINE_OF_SILENCE,
     0},
    {"ninth_value_opens_a_line_left_open",
     WAV_FILE,
     mono_wav(8000, bytes(9, 128)),
     {"0"},
     head(8000, "1.000000") + LINE_OF_SILENCE + "defb &0d",
     0},
    // Silence maps to &0d on every line, up to the 4096-sample cap; the last line ends.
    {"silence_is_0d_throughout",
     WAV_FILE,
     mono_wav(8000, bytes(5000, 128)),
     {"0"},
     head(8000, "1.000000") + repeated(LINE_OF_SILENCE, 512),
     0},
    {"empty_data_chunk_gives_comments_only",
     WAV_FILE,
     mono_wav(8000, {}),
     {"0"},
     head(8000, "1.000000"),
     0},
    {"sixteen_bit_bytes_taken_as_samples",
     WAV_FILE,
     riff_wave({chunk("fmt ", fmt_body(1, 1, 8000, 16)), chunk("data", {0, 255})}),
     {"0"},
     head(8000, "1.000000") + "defb &00,&0f",
     0},

    // Mode 1: bits packed first into bit 7, a part byte flushed unshifted.
    {"bits_full_byte",
     WAV_FILE,
     mono_wav(8000, repeated(bytes{200, 10}, 4)),
     {"1"},
     head(8000, "1.000000") + "defb &aa",
     0},
    {"bits_flush_unshifted",
     WAV_FILE,
     mono_wav(8000, {200, 10, 200}),
     {"1"},
     head(8000, "1.000000") + "defb &05",
     0},
    {"bits_flushed_byte_keeps_separator",
     WAV_FILE,
     mono_wav(8000, {200, 10, 200, 10, 200, 10, 200, 10, 200}),
     {"1"},
     head(8000, "1.000000") + "defb &aa,&01",
     0},
    {"bits_threshold_is_128",
     WAV_FILE,
     mono_wav(8000, {127, 128, 0, 255, 129, 126, 255, 0}),
     {"1"},
     head(8000, "1.000000") + "defb &5a",
     0},
    {"bits_at_4000",
     WAV_FILE,
     mono_wav(4000, {200, 10, 200, 10}),
     {"1"},
     head(4000, "0.500000") + "defb &cc",
     0},

    // Mode argument as atoi reads it.
    {"mode_not_a_number_is_levels",
     WAV_FILE,
     mono_wav(8000, {0, 255}),
     {"x"},
     head(8000, "1.000000") + "defb &00,&0f",
     0},
    {"mode_leading_digits_count",
     WAV_FILE,
     mono_wav(8000, {200}),
     {" 1st"},
     head(8000, "1.000000") + "defb &01",
     0},
    {"arguments_after_mode_ignored",
     WAV_FILE,
     mono_wav(8000, {0}),
     {"0", "extra"},
     head(8000, "1.000000") + "defb &00",
     0},

    // Rejected input: the output stops, status 0.
    {"missing_file", NO_FILE, {}, {"0"}, "data:\n", 0},
    {"directory_as_input", DIRECTORY, {}, {"0"}, "data:\n", 0},
    {"empty_file", WAV_FILE, {}, {"0"}, "data:\n", 0},
    {"not_riff", WAV_FILE, bytes(64, 'R'), {"0"}, "data:\n", 0},
    {"stereo",
     WAV_FILE,
     riff_wave({chunk("fmt ", fmt_body(1, 2, 8000)), chunk("data", {1, 2})}),
     {"0"},
     "data:\n" + format_lines(1, 2, 8000),
     0},
    {"float_samples",
     WAV_FILE,
     riff_wave({chunk("fmt ", fmt_body(3, 1, 8000, 32)), chunk("data", {1, 2})}),
     {"0"},
     "data:\n" + format_lines(3, 1, 8000),
     0},
    {"no_data_chunk",
     WAV_FILE,
     riff_wave({chunk("fmt ", fmt_body(1, 1, 8000))}),
     {"0"},
     "data:\n" + format_lines(1, 1, 8000),
     0},
    {"data_in_front_of_fmt",
     WAV_FILE,
     riff_wave({chunk("data", {1}), chunk("fmt ", fmt_body(1, 1, 8000))}),
     {"0"},
     "data:\n" + format_lines(1, 1, 8000),
     0},
    {"cut_inside_fmt", WAV_FILE, cut(mono_wav(8000, {1, 2}), 24), {"0"}, "data:\n", 0},

    // A sample rate of 0 would never move: nothing to step through.
    {"rate_zero_ends_after_format",
     WAV_FILE,
     mono_wav(0, {1, 2, 3}),
     {"0"},
     "data:\n" + format_lines(1, 1, 0),
     0},
    // Placeholder sizes as in a WAV streamed by sox: the bytes present are used.
    {"streamed_sizes_use_bytes_present",
     WAV_FILE,
     with_u32(with_u32(mono_wav(8000, {0, 255, 128, 128}), 4, 0x7ffff024u), 40, 0x7ffff000u),
     {"0"},
     head(8000, "1.000000") + "defb &00,&0f,&0d,&0d",
     0},
    {"cut_inside_data",
     WAV_FILE,
     cut(mono_wav(8000, {0, 255, 128, 128}), 46),
     {"0"},
     head(8000, "1.000000") + "defb &00,&0f",
     0},
    // Odd-sized chunks carry a pad byte.
    {"pad_byte_after_odd_chunk",
     WAV_FILE,
     riff_wave({chunk("fmt ", fmt_body(1, 1, 8000)), chunk("note", {'a', 'b', 'c'}),
                chunk("data", {255})}),
     {"0"},
     head(8000, "1.000000") + "defb &0f",
     0},
    {"size_wrapping_32_bits_ends_the_walk",
     WAV_FILE,
     riff_wave({chunk("fmt ", fmt_body(1, 1, 8000)), chunk_claiming("junk", 0xfffffff8u, {}),
                chunk("data", {255})}),
     {"0"},
     "data:\n" + format_lines(1, 1, 8000),
     0},

    // A bad command line: a message on standard error, nothing on standard output.
    {"no_mode", WAV_FILE, mono_wav(8000, {1}), {}, "", 1},
    {"mode_two_refused", WAV_FILE, mono_wav(8000, {1}), {"2"}, "", 1},
    {"mode_negative_refused", WAV_FILE, mono_wav(8000, {1}), {"-1"}, "", 1},
    {"mode_out_of_int_range_refused", WAV_FILE, mono_wav(8000, {1}), {"4294967296"}, "", 1},
};

void PrintTo(const run_case& c, std::ostream* os) { *os << c.name; }

class WavpourRun : public testing::TestWithParam<run_case> {};

std::vector<std::string> arguments_for(const run_case& c, const test_support::scratch_folder& dir) {
  std::vector<std::string> args;
  switch (c.input) {
    case WAV_FILE:
      args.push_back(dir / "in.wav");
      EXPECT_TRUE(test_support::write_file(args.back(), c.wav));
      break;
    case NO_FILE: args.push_back(dir / "absent.wav"); break;
    case DIRECTORY: args.push_back(dir.path()); break;
  }
  args.insert(args.end(), c.mode.begin(), c.mode.end());
  return args;
}

TEST_P(WavpourRun, WritesExactly) {
  const run_case& c = GetParam();
  const test_support::scratch_folder dir;
  const run_result got = run_wavpour(arguments_for(c, dir));
  EXPECT_EQ(got.out, c.out);
  EXPECT_EQ(got.status, c.status);
  if (c.status == 0)
    EXPECT_EQ(got.err, "");
  else
    EXPECT_NE(got.err, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, WavpourRun, testing::ValuesIn(run_cases),
                         test_support::case_name());

// Long runs: the 4096-sample cap, the number of values and lines, the last
// line end, and a few exact lines.
struct long_case {
  const char* name;
  std::uint32_t rate;
  const char* mode;
  bytes samples;
  const char* increment;
  std::size_t values;
  std::size_t checked_line;  // index of a defb line whose text is known
  const char* line_text;
};

struct defb_listing {
  std::vector<std::string> lines;  // without "\n"
  std::size_t values = 0;
  bool ends_with_line_end = false;
  bool all_but_last_full = true;
};

defb_listing read_listing(const std::string& text) {
  defb_listing listing;
  listing.ends_with_line_end = !text.empty() && text.back() == '\n';
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    listing.lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  for (std::size_t i = 0; i < listing.lines.size(); i++) {
    const std::string& line = listing.lines[i];
    const std::size_t values = line.rfind("defb ", 0) == 0 ? (line.size() - 5 + 1) / 4 : 0;
    listing.values += values;
    if (i + 1 < listing.lines.size() && (values != 8 || line.size() != 5 + 8 * 4 - 1))
      listing.all_but_last_full = false;
  }
  return listing;
}

// Bytes 881 and 882 differ: stepping in single precision lands output 320 on
// 881 at 22050 Hz, stepping in double precision on 882.
bytes with_edge_at_881() {
  bytes samples(5000, 128);
  samples[881] = 0;
  samples[882] = 255;
  return samples;
}

const long_case long_cases[] = {
    {"rate_8000_capped_at_4096", 8000, "0", ramp(5000), "1.000000", 4096, 0,
     "defb &00,&01,&01,&02,&03,&03,&04,&04"},
    {"rate_22050", 22050, "0", ramp(5000), "2.756250", 185 * 8 + 7, 0,
     "defb &00,&01,&03,&04,&05,&06,&06,&07"},
    {"rate_44100", 44100, "0", ramp(5000), "5.512500", 93 * 8, 0,
     "defb &00,&03,&05,&06,&07,&08,&09,&09"},
    {"rate_4000_capped_at_4096", 4000, "0", ramp(5000), "0.500000", 8192, 0,
     "defb &00,&00,&01,&01,&01,&01,&02,&02"},
    {"rate_22050_steps_in_single_precision", 22050, "0", with_edge_at_881(), "2.756250", 1487, 40,
     "defb &00,&0d,&0d,&0d,&0d,&0d,&0d,&0d"},
    {"rate_5512_steps_in_single_precision", 5512, "0", ramp(5000), "0.689000", 5946, 0,
     "defb &00,&00,&01,&01,&01,&02,&03,&03"},
    {"bits_rate_8000_capped_at_4096", 8000, "1", ramp(5000), "1.000000", 512, 2,
     "defb &ff,&ff,&ff,&ff,&ff,&ff,&ff,&ff"},
};

void PrintTo(const long_case& c, std::ostream* os) { *os << c.name; }

class WavpourLongRun : public testing::TestWithParam<long_case> {};

TEST_P(WavpourLongRun, CountsAndLines) {
  const long_case& c = GetParam();
  const test_support::scratch_folder dir;
  ASSERT_TRUE(test_support::write_file(dir / "in.wav", mono_wav(c.rate, c.samples)));
  const run_result got = run_wavpour({dir / "in.wav", c.mode});
  ASSERT_EQ(got.status, 0);

  const std::string expected_head = head(c.rate, c.increment);
  ASSERT_EQ(got.out.substr(0, expected_head.size()), expected_head);
  const defb_listing listing = read_listing(got.out.substr(expected_head.size()));

  EXPECT_EQ(listing.values, c.values);
  EXPECT_EQ(listing.lines.size(), (c.values + 7) / 8);
  EXPECT_EQ(listing.ends_with_line_end, c.values % 8 == 0);
  EXPECT_TRUE(listing.all_but_last_full);
  ASSERT_LT(c.checked_line, listing.lines.size());
  EXPECT_EQ(listing.lines[c.checked_line], c.line_text);
}

INSTANTIATE_TEST_SUITE_P(Cases, WavpourLongRun, testing::ValuesIn(long_cases),
                         test_support::case_name());

// Output that cannot be written is a failure, not a quiet success.
TEST(WavpourOutput, FullDeviceIsReportedWithStatusOne) {
  const test_support::scratch_folder dir;
  ASSERT_TRUE(test_support::write_file(dir / "in.wav", mono_wav(8000, ramp(5000))));
  const run_result got = run_wavpour({dir / "in.wav", "0"}, {.stdout_path = "/dev/full"});
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.err, "wavpour: cannot write to standard output\n");
}

TEST(WavpourOutput, UsageLineOnStandardError) {
  const run_result got = run_wavpour({});
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.err, "usage: wavpour file.wav mode\n");
}

}  // namespace
