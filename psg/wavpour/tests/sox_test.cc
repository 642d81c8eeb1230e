// wavpour on WAV files that sox writes itself: wavpour's reading of the RIFF
// structure checked against sox's own. For each sox file, soxi gives the rate
// and channel count and sox's raw export the data bytes; those go into the
// plainest mono 8-bit PCM file, written here, and wavpour must print for sox's
// file exactly what it prints for that one. How the bytes are then stepped
// through and written out is held by the golden cases in wavpour_test.cc.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_wavpour.h"
#include "test_support.h"
#include "wav_writer.h"

namespace {

using test_support::run_program;

bool sox_installed() {
  return test_support::peer_installed("sox") && test_support::peer_installed("soxi");
}

// A number soxi prints about a file; -1 when soxi fails.
long soxi_number(const std::string& option, const std::string& path) {
  const run_result r = run_program("soxi", {option, path});
  return r.status == 0 ? std::strtol(r.out.c_str(), nullptr, 10) : -1;
}

struct sox_format {
  const char* encoding;  // sox -e
  int bits;              // sox -b
  int channels;
  long rate;
};

// A 440 Hz sine at full scale into `target`, undithered so that two runs give
// the same bytes.
std::vector<std::string> synth_args(const sox_format& f, const char* duration,
                                    const std::vector<std::string>& target) {
  std::vector<std::string> args = {"-D", "-n",
                                   "-r", std::to_string(f.rate),
                                   "-c", std::to_string(f.channels),
                                   "-b", std::to_string(f.bits),
                                   "-e", f.encoding};
  args.insert(args.end(), target.begin(), target.end());
  args.insert(args.end(), {"synth", duration, "sine", "440"});
  return args;
}

bool sox_writes_file(const sox_format& f, const char* duration, const std::string& path) {
  return run_program("sox", synth_args(f, duration, {path})).status == 0;
}

// Through a pipe sox cannot seek back, so the RIFF and data sizes stay
// placeholders. The pipe matters: with a file as its standard output sox
// could seek and would mend the header.
bool sox_streams_file(const sox_format& f, const char* duration, const std::string& path) {
  const run_result r =
      run_program("sox", synth_args(f, duration, {"-t", "wav", "-"}), {.stdout_pipe = true});
  return r.status == 0 && test_support::write_text(path, r.out);
}

// The data chunk's bytes as sox reads them back: raw, same encoding and width,
// little-endian as in the file.
bytes sox_data_bytes(const sox_format& f, const std::string& wav, const std::string& raw) {
  const run_result r = run_program(
      "sox", {"-D", wav, "-t", "raw", "-e", f.encoding, "-b", std::to_string(f.bits), "-L", raw});
  if (r.status != 0) return {};
  return test_support::read_file(raw);
}

// Mono integer PCM, which wavpour converts.
struct mono_case {
  const char* name;
  sox_format format;
  const char* duration;  // seconds of sine
  bool through_pipe;
  const char* held = "";  // what the 4096 bytes converted hold, when the data is longer
};

void PrintTo(const mono_case& c, std::ostream* os) { *os << c.name; }

class SoxMono : public testing::TestWithParam<mono_case> {};

TEST_P(SoxMono, ConvertsTheDataBytes) {
  if (!sox_installed()) GTEST_SKIP() << "sox is not installed";

  const mono_case& c = GetParam();
  const test_support::scratch_folder dir;
  const std::string wav = dir / "in.wav";
  if (c.through_pipe) {
    ASSERT_TRUE(sox_streams_file(c.format, c.duration, wav));
    ASSERT_EQ(soxi_number("-s", wav), 0) << "sox mended the header: not a streamed file";
  } else {
    ASSERT_TRUE(sox_writes_file(c.format, c.duration, wav));
  }

  const long rate = soxi_number("-r", wav);
  ASSERT_EQ(rate, c.format.rate);
  ASSERT_EQ(soxi_number("-c", wav), 1);
  const bytes data = sox_data_bytes(c.format, wav, dir / "data.raw");
  ASSERT_FALSE(data.empty());

  // The same bytes in a file with nothing but "fmt " and "data". For 16-bit
  // files too the format lines agree: wavpour prints no sample width, it only
  // warns of it on standard error.
  const std::string plain = dir / "plain.wav";
  ASSERT_TRUE(test_support::write_file(plain, mono_wav(static_cast<std::uint32_t>(rate), data)));

  // The same sound written to a file sox can seek in must convert the same.
  const std::string direct = dir / "direct.wav";
  if (c.through_pipe) {
    ASSERT_TRUE(sox_writes_file(c.format, c.duration, direct));
  }

  for (const char* mode : {"0", "1", "2"}) {
    SCOPED_TRACE(std::string("mode ") + mode);
    const run_result expected = run_wavpour({plain, mode});
    ASSERT_EQ(expected.status, 0);
    ASSERT_NE(expected.out.find("\ndefb "), std::string::npos) << expected.out;

    const run_result got = run_wavpour({wav, mode});
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.err, (c.format.bits == 8 ? "" : width_warning(wav, c.format.bits)) +
                           (*c.held == '\0' ? ""
                                            : long_sound_warning(wav, data.size(), c.held,
                                                                 c.format.rate > 8000)));
    EXPECT_EQ(got.out.rfind("data:\n" + format_lines(1, 1, rate), 0), 0u) << got.out;
    EXPECT_EQ(got.out, expected.out);
    if (c.through_pipe) {
      EXPECT_EQ(got.out, run_wavpour({direct, mode}).out);
      // As in `sox ... -t wav - | wavpour /dev/stdin 0`.
      const run_result piped = run_wavpour(
          {"/dev/stdin", mode}, {.feed_stdin = true, .stdin_bytes = test_support::read_file(wav)});
      EXPECT_EQ(piped.status, 0);
      EXPECT_EQ(piped.err, "");
      EXPECT_EQ(piped.out, expected.out);
    }
  }
}

// Durations pick a data end before index 4096 for some rows, past it for others.
// Past index 4096 the cut is warned about, with what 4096 bytes hold.
const mono_case mono_cases[] = {
    {"u8_8000", {"unsigned-integer", 8, 1, 8000}, "0.3", false},
    {"u8_22050", {"unsigned-integer", 8, 1, 22050}, "0.25", false, "0.19 s at 22050 Hz"},
    {"u8_44100", {"unsigned-integer", 8, 1, 44100}, "0.05", false},
    {"s16_8000", {"signed-integer", 16, 1, 8000}, "0.3", false, "0.26 s at 8000 Hz"},
    {"s16_22050", {"signed-integer", 16, 1, 22050}, "0.05", false},
    {"s16_44100", {"signed-integer", 16, 1, 44100}, "0.1", false, "0.05 s at 44100 Hz"},
    // An even sample count: sox pads an odd data chunk, and a streamed file's
    // pad byte is then one more byte present.
    {"u8_8000_piped", {"unsigned-integer", 8, 1, 8000}, "0.25", true},
};

INSTANTIATE_TEST_SUITE_P(Cases, SoxMono, testing::ValuesIn(mono_cases), test_support::case_name());

// Files that are not mono PCM: the three format lines, then nothing, and the
// reason on standard error.
struct rejected_case {
  const char* name;
  sox_format format;
  long tag;            // the format tag sox 14.4 writes for it
  const char* reason;  // as wavpour words it
};

void PrintTo(const rejected_case& c, std::ostream* os) { *os << c.name; }

class SoxRejected : public testing::TestWithParam<rejected_case> {};

TEST_P(SoxRejected, StopsAfterTheFormatLines) {
  if (!sox_installed()) GTEST_SKIP() << "sox is not installed";

  const rejected_case& c = GetParam();
  const test_support::scratch_folder dir;
  const std::string wav = dir / "in.wav";
  ASSERT_TRUE(sox_writes_file(c.format, "0.1", wav));

  const run_result got = run_wavpour({wav, "0"});
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.err, wavpour_reason(wav, c.reason));
  EXPECT_EQ(got.out,
            "data:\n" + format_lines(c.tag, soxi_number("-c", wav), soxi_number("-r", wav)));
}

const rejected_case rejected_cases[] = {
    {"stereo_s16", {"signed-integer", 16, 2, 44100}, 1, "not mono PCM (format tag 1, 2 channels)"},
    {"float32", {"floating-point", 32, 1, 8000}, 3, "not mono PCM (format tag 3, 1 channel)"},
    // Wider than 16 bits sox writes WAVE_FORMAT_EXTENSIBLE, even for mono PCM.
    {"s24_extensible",
     {"signed-integer", 24, 1, 22050},
     0xfffe,
     "not mono PCM (format tag 65534, 1 channel)"},
};

INSTANTIATE_TEST_SUITE_P(Cases, SoxRejected, testing::ValuesIn(rejected_cases),
                         test_support::case_name());

}  // namespace
