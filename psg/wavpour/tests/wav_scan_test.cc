#include "wav_scan.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "wav_writer.h"

namespace {

const std::string MONO_8000 = format_lines(1, 1, 8000);

// The scan run over an exactly sized heap copy, so a read past the end is
// caught by the sanitizer build.
struct scan_outcome {
  int result;
  std::string printed;
  wav_data wav;
  std::ptrdiff_t data_offset;  // of wav.samples in the image, -1 when none
};

scan_outcome scan(const bytes& image) {
  const std::size_t size = image.size();
  std::unique_ptr<unsigned char[]> copy(new unsigned char[size == 0 ? 1 : size]);
  std::copy(image.begin(), image.end(), copy.get());

  scan_outcome outcome{};
  output_sink out = memory_sink(outcome.printed);
  outcome.result = scan_wav(copy.get(), size, out, outcome.wav);
  outcome.data_offset = outcome.wav.samples ? outcome.wav.samples - copy.get() : -1;
  if (outcome.wav.samples) {
    EXPECT_LE(static_cast<std::size_t>(outcome.data_offset) + outcome.wav.size, size)
        << "data handed on runs past the image";
  }
  return outcome;
}

struct scan_case {
  const char* name;
  bytes image;
  std::string printed;
  int result;
  std::uint32_t rate;          // when found
  std::ptrdiff_t data_offset;  // when found
  std::uint32_t data_size;     // when found
};

bytes with_byte(bytes image, std::size_t offset, unsigned char value) {
  image.at(offset) = value;
  return image;
}

const bytes four = {1, 2, 3, 4};
const bytes fmt_mono_8000 = chunk("fmt ", fmt_body(1, 1, 8000));
const bytes data_four = chunk("data", four);
// RIFF header 12 + "fmt " chunk 24 + "data" header 8
constexpr std::ptrdiff_t DATA_AT = 44;

const scan_case scan_cases[] = {
    {"mono_8bit_pcm", mono_wav(8000, four), MONO_8000, SCAN_DATA_FOUND, 8000, DATA_AT, 4},
    {"stereo_is_reported_and_refused", riff_wave({chunk("fmt ", fmt_body(1, 2, 8000)), data_four}),
     ";;Format: 1\n;;Channels: 2\n;;Freq: 8000 (hz)\n", SCAN_NOTHING_TO_CONVERT, 0, -1, 0},
    {"float_is_reported_and_refused",
     riff_wave({chunk("fmt ", fmt_body(3, 1, 8000, 32)), data_four}),
     ";;Format: 3\n;;Channels: 1\n;;Freq: 8000 (hz)\n", SCAN_NOTHING_TO_CONVERT, 0, -1, 0},
    {"mono_16bit_pcm_is_taken", riff_wave({chunk("fmt ", fmt_body(1, 1, 11025, 16)), data_four}),
     ";;Format: 1\n;;Channels: 1\n;;Freq: 11025 (hz)\n", SCAN_DATA_FOUND, 11025, DATA_AT, 4},
    {"rate_printed_as_signed", riff_wave({chunk("fmt ", fmt_body(1, 1, 0xffffffffu)), data_four}),
     ";;Format: 1\n;;Channels: 1\n;;Freq: -1 (hz)\n", SCAN_DATA_FOUND, 0xffffffffu, DATA_AT, 4},
    {"not_riff", with_byte(mono_wav(8000, four), 0, 'r'), "", SCAN_NOTHING_TO_CONVERT, 0, -1, 0},
    {"not_wave", with_byte(mono_wav(8000, four), 11, 'X'), "", SCAN_NOTHING_TO_CONVERT, 0, -1, 0},
    {"shorter_than_riff_header", bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V'}, "",
     SCAN_NOTHING_TO_CONVERT, 0, -1, 0},
    {"other_chunks_stepped_over",
     riff_wave(
         {chunk("LIST", bytes(10, 'x')), fmt_mono_8000, chunk("fact", bytes(4, 0)), data_four}),
     MONO_8000, SCAN_DATA_FOUND, 8000, 12 + 18 + 24 + 12 + 8, 4},
    {"pad_byte_after_odd_chunk_stepped_over",
     riff_wave({fmt_mono_8000, chunk("junk", bytes(3, 'd')), data_four}), MONO_8000,
     SCAN_DATA_FOUND, 8000, 12 + 24 + 12 + 8, 4},
    {"data_id_is_case_sensitive", riff_wave({fmt_mono_8000, chunk("DATA", four)}), MONO_8000,
     SCAN_NOTHING_TO_CONVERT, 0, -1, 0},
    {"no_fmt_chunk", riff_wave({data_four}), "", SCAN_NOTHING_TO_CONVERT, 0, -1, 0},
    {"data_in_front_of_fmt_never_found", riff_wave({data_four, fmt_mono_8000}), MONO_8000,
     SCAN_NOTHING_TO_CONVERT, 0, -1, 0},
    {"empty_data_chunk", mono_wav(8000, {}), MONO_8000, SCAN_DATA_FOUND, 8000, DATA_AT, 0},
    // As sox leaves a WAV written to a pipe: placeholder sizes, fewer bytes.
    {"streamed_sizes_clipped_to_bytes_present",
     with_u32(with_u32(mono_wav(8000, four), 4, 0x7ffff024u), 40, 0x7ffff000u), MONO_8000,
     SCAN_DATA_FOUND, 8000, DATA_AT, 4},
    {"riff_size_of_all_ones_still_walks", with_u32(mono_wav(8000, four), 4, 0xffffffffu), MONO_8000,
     SCAN_DATA_FOUND, 8000, DATA_AT, 4},
    {"data_header_at_very_end", riff_wave({fmt_mono_8000, chunk_claiming("data", 100, {})}),
     MONO_8000, SCAN_DATA_FOUND, 8000, DATA_AT, 0},
    {"riff_size_ends_before_data", with_u32(mono_wav(8000, four), 4, 4 + 24), MONO_8000,
     SCAN_NOTHING_TO_CONVERT, 0, -1, 0},
    {"riff_size_below_four", with_u32(mono_wav(8000, four), 4, 3), "", SCAN_NOTHING_TO_CONVERT, 0,
     -1, 0},
    {"chunk_size_past_the_end",
     riff_wave({fmt_mono_8000, chunk_claiming("junk", 0xfffffff0u, bytes(8, 0)), data_four}),
     MONO_8000, SCAN_NOTHING_TO_CONVERT, 0, -1, 0},
    {"chunk_size_wrapping_32_bits",
     riff_wave({fmt_mono_8000, chunk_claiming("junk", 0xfffffff8u, {}), data_four}), MONO_8000,
     SCAN_NOTHING_TO_CONVERT, 0, -1, 0},
    // A "fmt " chunk that declares less than the fields still has them read from
    // the bytes behind its tag and channels: here the next chunk's id.
    {"fmt_body_declared_short", riff_wave({chunk("fmt ", {1, 0, 1, 0}), data_four}),
     ";;Format: 1\n;;Channels: 1\n;;Freq: 1635017060 (hz)\n", SCAN_DATA_FOUND, 0x61746164, 32, 4},
    {"fmt_body_cut_off_by_end_of_file", riff_wave({chunk_claiming("fmt ", 16, {1, 0, 1, 0, 0x40})}),
     "", SCAN_NOTHING_TO_CONVERT, 0, -1, 0},
};

void PrintTo(const scan_case& c, std::ostream* os) { *os << c.name; }

class ScanWav : public testing::TestWithParam<scan_case> {};

TEST_P(ScanWav, PrintsAndFinds) {
  const scan_case& c = GetParam();
  const scan_outcome got = scan(c.image);
  EXPECT_EQ(got.printed, c.printed);
  ASSERT_EQ(got.result, c.result);
  if (c.result == SCAN_DATA_FOUND) {
    EXPECT_EQ(got.wav.sample_rate, c.rate);
    EXPECT_EQ(got.data_offset, c.data_offset);
    EXPECT_EQ(got.wav.size, c.data_size);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ScanWav, testing::ValuesIn(scan_cases), test_support::case_name());

// Every cut of a good file: nothing is read outside the cut, the data is
// found once its header is there, and what is handed on is what is present.
TEST(ScanWavTruncated, EveryPrefixStaysInside) {
  const bytes whole = riff_wave({chunk("LIST", bytes(5, 'x')), fmt_mono_8000, data_four});
  const std::size_t data_header_end = 12 + 14 + 24 + 8;
  for (std::size_t size = 0; size <= whole.size(); size++) {
    const scan_outcome got =
        scan(bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size)));
    if (size < data_header_end) {
      EXPECT_EQ(got.result, SCAN_NOTHING_TO_CONVERT) << "cut at " << size;
    } else {
      ASSERT_EQ(got.result, SCAN_DATA_FOUND) << "cut at " << size;
      EXPECT_EQ(got.wav.size, size - data_header_end) << "cut at " << size;
    }
  }
}

}  // namespace
