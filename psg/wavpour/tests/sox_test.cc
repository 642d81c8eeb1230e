// wavpour on WAV files that sox writes itself: wavpour's reading of the RIFF
// structure and of the samples checked against sox's own. For each sox file,
// soxi gives the rate and channel count and sox's raw export the samples as
// unsigned 8-bit values (undithered, as `sox -D ... -b 8 -e unsigned-integer`
// makes them); those go into the plainest mono 8-bit PCM file, written here,
// and wavpour must print for sox's file exactly what it prints for that one.
// How the samples are then stepped through and written out is held by the
// golden cases in wavpour_test.cc.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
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

// The samples as sox reduces them to unsigned 8-bit values, undithered, raw.
bytes sox_8_bit_samples(const std::string& wav, const std::string& raw) {
  const run_result r =
      run_program("sox", {"-D", wav, "-t", "raw", "-e", "unsigned-integer", "-b", "8", raw});
  if (r.status != 0) return {};
  return test_support::read_file(raw);
}

// Mono integer PCM, which wavpour converts.
struct mono_case {
  const char* name;
  sox_format format;
  const char* duration;  // seconds of sine
  bool through_pipe;
  const char* held = "";  // the cut-sound warning's brackets, when the data is longer
  const char* cap = "";   // -n's value, when given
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
    // A placeholder size: none, or near 2 GiB of samples.
    const long declared = soxi_number("-s", wav);
    ASSERT_TRUE(declared == 0 || declared > 100000000)
        << "sox mended the header: not a streamed file (" << declared << " samples)";
  } else {
    ASSERT_TRUE(sox_writes_file(c.format, c.duration, wav));
  }

  const long rate = soxi_number("-r", wav);
  ASSERT_EQ(rate, c.format.rate);
  ASSERT_EQ(soxi_number("-c", wav), 1);
  const bytes data = sox_8_bit_samples(wav, dir / "data.raw");
  ASSERT_FALSE(data.empty());

  // The same samples in a file with nothing but "fmt " and "data". For wider
  // samples too the format lines agree but for the tag: wavpour prints no
  // sample width.
  const std::string plain = dir / "plain.wav";
  ASSERT_TRUE(test_support::write_file(plain, mono_wav(static_cast<std::uint32_t>(rate), data)));

  // The same sound written to a file sox can seek in must convert the same.
  const std::string direct = dir / "direct.wav";
  if (c.through_pipe) {
    ASSERT_TRUE(sox_writes_file(c.format, c.duration, direct));
  }

  std::vector<std::string> before;
  if (*c.cap != '\0') before = {"-n", c.cap};
  auto with = [&before](const std::string& file, const char* mode) {
    std::vector<std::string> args = before;
    args.insert(args.end(), {file, mode});
    return args;
  };
  // Wider than 16 bits sox writes WAVE_FORMAT_EXTENSIBLE, even for mono PCM.
  const long format_tag = c.format.bits > 16 ? 0xfffe : 1;
  const std::string expected_head = "data:\n" + format_lines(1, 1, rate);
  for (const char* mode : {"0", "1", "2"}) {
    SCOPED_TRACE(std::string("mode ") + mode);
    const run_result expected = run_wavpour(with(plain, mode));
    ASSERT_EQ(expected.status, 0);
    ASSERT_NE(expected.out.find("\ndefb "), std::string::npos) << expected.out;
    ASSERT_EQ(expected.out.rfind(expected_head, 0), 0u);

    const run_result got = run_wavpour(with(wav, mode));
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.err, *c.held == '\0' ? "" : long_sound_warning(wav, data.size(), c.held));
    const std::string got_head = "data:\n" + format_lines(format_tag, 1, rate);
    EXPECT_EQ(got.out.rfind(got_head, 0), 0u) << got.out;
    EXPECT_EQ(got.out.substr(std::min(got.out.size(), got_head.size())),
              expected.out.substr(expected_head.size()));
    if (c.through_pipe) {
      EXPECT_EQ(got.out, run_wavpour(with(direct, mode)).out);
      // As in `sox ... -t wav - | wavpour /dev/stdin 0`.
      const run_result piped =
          run_wavpour(with("/dev/stdin", mode),
                      {.feed_stdin = true, .stdin_bytes = test_support::read_file(wav)});
      EXPECT_EQ(piped.status, 0);
      EXPECT_EQ(piped.err, "");
      EXPECT_EQ(piped.out, got.out);
    }
  }
}

// Durations pick a data end before index 4096 for some rows, past it for others.
// Past index 4096 the cut is warned about, with the -n that takes it all. Sines
// at full scale reach the largest sample, which 8 bits clip.
const mono_case mono_cases[] = {
    {"u8_8000", {"unsigned-integer", 8, 1, 8000}, "0.3", false},
    {"u8_22050",
     {"unsigned-integer", 8, 1, 22050},
     "0.25",
     false,
     "0.19 s of 0.25 s at 22050 Hz; -n 5512 converts them all"},
    {"u8_44100", {"unsigned-integer", 8, 1, 44100}, "0.05", false},
    {"s16_8000",
     {"signed-integer", 16, 1, 8000},
     "0.6",
     false,
     "0.51 s of 0.60 s at 8000 Hz; -n 4800 converts them all"},
    {"s16_22050", {"signed-integer", 16, 1, 22050}, "0.05", false},
    {"s16_44100",
     {"signed-integer", 16, 1, 44100},
     "0.1",
     false,
     "0.09 s of 0.10 s at 44100 Hz; -n 4410 converts them all"},
    {"s24_22050", {"signed-integer", 24, 1, 22050}, "0.1", false},
    {"s32_8000", {"signed-integer", 32, 1, 8000}, "0.3", false},
    // Three seconds at 22050 Hz, all of them.
    {"s16_22050_three_seconds", {"signed-integer", 16, 1, 22050}, "3", false, "", "66150"},
    // An even sample count: sox pads an odd data chunk, and a streamed file's
    // pad byte is then one more byte present.
    {"u8_8000_piped", {"unsigned-integer", 8, 1, 8000}, "0.25", true},
    {"s16_8000_piped", {"signed-integer", 16, 1, 8000}, "0.25", true},
    {"s24_8000_piped", {"signed-integer", 24, 1, 8000}, "0.25", true},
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
  EXPECT_EQ(got.err, wavpour_reason(wav, c.reason) +
                         conversion_hint(wav, wav, wav.substr(0, wav.size() - 4) + "-8k.wav"));
  EXPECT_EQ(got.out,
            "data:\n" + format_lines(c.tag, soxi_number("-c", wav), soxi_number("-r", wav)));
}

const rejected_case rejected_cases[] = {
    {"stereo_s16", {"signed-integer", 16, 2, 44100}, 1, "not mono PCM (format tag 1, 2 channels)"},
    {"float32",
     {"floating-point", 32, 1, 8000},
     3,
     "not mono PCM (format tag 3, 32-bit floating point, 1 channel)"},
    {"stereo_s24_extensible",
     {"signed-integer", 24, 2, 22050},
     0xfffe,
     "not mono PCM (format tag 65534, extensible: PCM, 2 channels)"},
    {"ima_adpcm",
     {"ima-adpcm", 4, 1, 8000},
     17,
     "not mono PCM (format tag 17, IMA ADPCM, 1 channel)"},
};

INSTANTIATE_TEST_SUITE_P(Cases, SoxRejected, testing::ValuesIn(rejected_cases),
                         test_support::case_name());

// The hint pasted as it stands: sox converts the refused file into one that
// wavpour reads whole, and never writes over the input, whatever its name,
// also when the name the hint would give first is a link to the input.
struct paste_case {
  const char* name;
  std::string file;
  std::string link;  // a link to the file made first, "" for none
  std::string converted;
  const char* type = "wav";  // what sox writes under the name
};

void PrintTo(const paste_case& c, std::ostream* os) { *os << c.name; }

class SoxHint : public testing::TestWithParam<paste_case> {};

TEST_P(SoxHint, PastedConvertsAndKeepsTheInput) {
  if (!sox_installed()) GTEST_SKIP() << "sox is not installed";
#ifdef _WIN32
  GTEST_SKIP() << "the hint is pasted into a POSIX shell here; cmd's quoting is checked by name";
#else
  if (!test_support::peer_installed("sh")) GTEST_SKIP() << "no sh to paste into";
  const paste_case& c = GetParam();
  const test_support::scratch_folder dir;
  const std::string input = dir / c.file;
  ASSERT_EQ(
      run_program("sox", synth_args({"signed-integer", 16, 2, 44100}, "0.1", {"-t", c.type, input}))
          .status,
      0);
  if (!c.link.empty()) std::filesystem::create_symlink(c.file, dir / c.link);
  const bytes before = test_support::read_file(input);

  const run_result refused = run_wavpour({c.file, "0"}, {.folder = dir.path()});
  ASSERT_EQ(refused.status, 1);
  const std::string marker = "convert it first with: ";
  const std::size_t at = refused.err.rfind(marker);
  ASSERT_NE(at, std::string::npos) << refused.err;
  std::string command = refused.err.substr(at + marker.size());
  command.pop_back();  // the line end

  const run_result pasted = run_program("sh", {"-c", command}, {.folder = dir.path()});
  ASSERT_EQ(pasted.status, 0) << command << "\n" << pasted.err;
  EXPECT_EQ(test_support::read_file(input), before) << "the input was written over";
  EXPECT_FALSE(std::filesystem::exists(dir / "made.wav")) << "the pasted command ran a command";
  const run_result converted = run_wavpour({c.converted, "0"}, {.folder = dir.path()});
  EXPECT_EQ(converted.status, 0) << converted.err;
  EXPECT_EQ(converted.err, "");
  EXPECT_EQ(converted.out.rfind("data:\n" + format_lines(1, 1, 8000), 0), 0u) << converted.out;
#endif
}

const paste_case paste_cases[] = {
    {"named_out", "out.wav", "", "out-8k.wav"},
    {"quoted", "it's my voice.wav", "", "it's my voice-8k.wav"},
    {"first_name_a_link_to_the_input", "out.wav", "out-8k.wav", "out-8k-8k.wav"},
    {"dash_first", "-x.wav", "", "./-x-8k.wav"},
    {"bar_first", "|touch made.wav", "", "./|touch made-8k.wav"},
    // Not RIFF/WAVE at all: sox tells the file by its contents.
    {"flac_named_wav", "song.wav", "", "song-8k.wav", "flac"},
};

INSTANTIATE_TEST_SUITE_P(Cases, SoxHint, testing::ValuesIn(paste_cases), test_support::case_name());

}  // namespace
