// wavpour on WAV files that sox writes itself. What each run must print is
// worked out from what sox says about its own file: the rate and channel
// count from soxi, the data bytes from sox converting the file to raw in the
// same encoding and width. wavpour's own WAV parser plays no part in it.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "level_map.h"
#include "run_wavpour.h"
#include "wav_writer.h"

namespace {

bool sox_installed() {
  return std::system("command -v sox >/dev/null 2>&1 && command -v soxi >/dev/null 2>&1") == 0;
}

bool run_quietly(const std::string& command) {
  return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0;
}

// What a command writes on standard output; empty when it cannot be started.
std::string output_of(const std::string& command) {
  std::string text;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return text;
  char buffer[256];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
  pclose(pipe);
  return text;
}

long soxi_number(const std::string& option, const std::string& path) {
  return std::strtol(output_of("soxi " + option + " " + quoted(path) + " 2>/dev/null").c_str(),
                     nullptr, 10);
}

struct sox_format {
  const char* encoding;  // sox -e
  int bits;              // sox -b
  int channels;
  long rate;
};

// Arguments that describe the format to sox, for writing or for raw output.
std::string sox_format_args(const sox_format& f) {
  return "-r " + std::to_string(f.rate) + " -c " + std::to_string(f.channels) + " -b " +
         std::to_string(f.bits) + " -e " + f.encoding;
}

// A 440 Hz sine at full scale, undithered so that two runs give the same bytes.
std::string synth_command(const sox_format& f, const char* duration, const std::string& target) {
  return "sox -D -n " + sox_format_args(f) + " " + target + " synth " + duration + " sine 440";
}

bool sox_writes_file(const sox_format& f, const char* duration, const std::string& path) {
  return run_quietly(synth_command(f, duration, quoted(path)));
}

// Through a pipe sox cannot seek back, so the RIFF and data sizes stay
// placeholders. The cat matters: with its output redirected straight to a
// file sox could seek and would mend the header.
bool sox_streams_file(const sox_format& f, const char* duration, const std::string& path) {
  return run_quietly(synth_command(f, duration, "-t wav -") + " | cat >" + quoted(path));
}

// The data chunk's bytes as sox reads them back: raw, same encoding and width,
// little-endian as in the file.
bytes sox_data_bytes(const sox_format& f, const std::string& wav, const std::string& raw) {
  const std::string command = "sox -D " + quoted(wav) + " -t raw -e " + f.encoding + " -b " +
                              std::to_string(f.bits) + " -L " + quoted(raw);
  if (!run_quietly(command)) return {};
  return read_bytes(raw);
}

std::string label_and_format_lines(long tag, long channels, long rate) {
  return "data:\n;;Format: " + std::to_string(tag) + "\n;;Channels: " + std::to_string(channels) +
         "\n;;Freq: " + std::to_string(rate) + " (hz)\n";
}

// The resampling, written out plainly: a float position stepped by a float
// increment, the source index its floor, until index 4096 or the data end.
bytes picked_samples(const bytes& data, long rate) {
  const float increment = static_cast<float>(static_cast<double>(rate)) / 8000.0f;
  bytes picked;
  float position = 0.0f;
  for (;;) {
    const double index = std::floor(static_cast<double>(position));
    if (index >= 4096) break;
    picked.push_back(data.at(static_cast<std::size_t>(index)));
    position = position + increment;
    if (std::floor(static_cast<double>(position)) >= static_cast<double>(data.size())) break;
  }
  return picked;
}

// Mode 0: one PSG setting per sample, from the library's map (tested on its
// own). Mode 1: eight samples to a byte, the first in bit 7, a last
// part-filled byte left as gathered.
bytes output_values(const bytes& picked, int mode) {
  bytes values;
  if (mode == 0) {
    level_map map;
    build_level_map(map);
    for (unsigned char sample : picked)
      values.push_back(static_cast<unsigned char>(map.setting[sample]));
    return values;
  }
  unsigned acc = 0;
  int bits = 0;
  for (unsigned char sample : picked) {
    acc = ((acc << 1) | (sample >= 128 ? 1u : 0u)) & 0xffu;
    if (++bits == 8) {
      values.push_back(static_cast<unsigned char>(acc));
      acc = 0;
      bits = 0;
    }
  }
  if (bits != 0) values.push_back(static_cast<unsigned char>(acc));
  return values;
}

// Eight values a line; a line end only after a full line.
std::string defb_lines(const bytes& values) {
  std::string text;
  for (std::size_t i = 0; i < values.size(); i++) {
    text += i % 8 == 0 ? "defb " : ",";
    char value[8];
    std::snprintf(value, sizeof value, "&%02x", static_cast<unsigned>(values[i]));
    text += value;
    if (i % 8 == 7) text += "\n";
  }
  return text;
}

std::string expected_conversion(const bytes& data, long rate, int mode) {
  char increment[64];
  std::snprintf(increment, sizeof increment, "%f",
                static_cast<double>(static_cast<float>(static_cast<double>(rate)) / 8000.0f));
  return label_and_format_lines(1, 1, rate) + ";;Output freq: 8000\n;;Increment: " + increment +
         "\n" + defb_lines(output_values(picked_samples(data, rate), mode));
}

// Mono integer PCM, which wavpour converts.
struct mono_case {
  const char* name;
  sox_format format;
  const char* duration;  // seconds of sine
  bool through_pipe;
};

void PrintTo(const mono_case& c, std::ostream* os) { *os << c.name; }

class SoxMono : public testing::TestWithParam<mono_case> {};

TEST_P(SoxMono, ConvertsTheDataBytes) {
  if (!sox_installed()) GTEST_SKIP() << "sox is not installed";

  const mono_case& c = GetParam();
  const std::string dir = scratch_dir(std::string("sox-") + c.name);
  const std::string wav = dir + "/in.wav";
  if (c.through_pipe) {
    ASSERT_TRUE(sox_streams_file(c.format, c.duration, wav));
    ASSERT_EQ(soxi_number("-s", wav), 0) << "sox mended the header: not a streamed file";
  } else {
    ASSERT_TRUE(sox_writes_file(c.format, c.duration, wav));
  }

  const long rate = soxi_number("-r", wav);
  ASSERT_EQ(rate, c.format.rate);
  ASSERT_EQ(soxi_number("-c", wav), 1);
  const bytes data = sox_data_bytes(c.format, wav, dir + "/data.raw");
  ASSERT_FALSE(data.empty());

  // The same sound written to a file sox can seek in must convert the same.
  const std::string direct = dir + "/direct.wav";
  if (c.through_pipe) {
    ASSERT_TRUE(sox_writes_file(c.format, c.duration, direct));
  }

  for (const char* mode : {"0", "1"}) {
    SCOPED_TRACE(std::string("mode ") + mode);
    const run_result got = run_wavpour({wav, mode});
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.out, expected_conversion(data, rate, std::atoi(mode)));
    if (c.through_pipe) {
      EXPECT_EQ(got.out, run_wavpour({direct, mode}).out);
    }
  }
}

// Durations pick a data end before index 4096 for some rows, past it for others.
const mono_case mono_cases[] = {
    {"u8_8000", {"unsigned-integer", 8, 1, 8000}, "0.3", false},
    {"u8_22050", {"unsigned-integer", 8, 1, 22050}, "0.25", false},
    {"u8_44100", {"unsigned-integer", 8, 1, 44100}, "0.05", false},
    {"s16_8000", {"signed-integer", 16, 1, 8000}, "0.3", false},
    {"s16_22050", {"signed-integer", 16, 1, 22050}, "0.05", false},
    {"s16_44100", {"signed-integer", 16, 1, 44100}, "0.1", false},
    // An even sample count: sox pads an odd data chunk, and a streamed file's
    // pad byte is then one more byte present.
    {"u8_8000_piped", {"unsigned-integer", 8, 1, 8000}, "0.25", true},
};

INSTANTIATE_TEST_SUITE_P(Cases, SoxMono, testing::ValuesIn(mono_cases),
                         [](const testing::TestParamInfo<mono_case>& info) {
                           return std::string(info.param.name);
                         });

// Files that are not mono PCM: the three format lines, then nothing.
struct rejected_case {
  const char* name;
  sox_format format;
  long tag;  // the format tag sox 14.4 writes for it
};

void PrintTo(const rejected_case& c, std::ostream* os) { *os << c.name; }

class SoxRejected : public testing::TestWithParam<rejected_case> {};

TEST_P(SoxRejected, StopsAfterTheFormatLines) {
  if (!sox_installed()) GTEST_SKIP() << "sox is not installed";

  const rejected_case& c = GetParam();
  const std::string dir = scratch_dir(std::string("sox-") + c.name);
  const std::string wav = dir + "/in.wav";
  ASSERT_TRUE(sox_writes_file(c.format, "0.1", wav));

  const run_result got = run_wavpour({wav, "0"});
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.out, label_and_format_lines(c.tag, soxi_number("-c", wav), soxi_number("-r", wav)));
}

const rejected_case rejected_cases[] = {
    {"stereo_s16", {"signed-integer", 16, 2, 44100}, 1},
    {"float32", {"floating-point", 32, 1, 8000}, 3},
    // Wider than 16 bits sox writes WAVE_FORMAT_EXTENSIBLE, even for mono PCM.
    {"s24_extensible", {"signed-integer", 24, 1, 22050}, 0xfffe},
};

INSTANTIATE_TEST_SUITE_P(Cases, SoxRejected, testing::ValuesIn(rejected_cases),
                         [](const testing::TestParamInfo<rejected_case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
