#include "wav_scan.h"

#include <cerrno>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "fifo_writer.h"
#include "platform.h"
#include "test_support.h"
#include "wav_writer.h"

namespace {

const std::string MONO_8000 = format_lines(1, 1, 8000);

// What a scan gave back.
struct scan_outcome {
  int result = -1;
  std::string printed;
  std::unique_ptr<wav_data> wav = std::make_unique<wav_data>();

  bytes samples() const { return bytes(wav->samples.begin(), wav->samples.begin() + wav->size); }
};

// The walk in memory, over an exactly sized heap copy, so that a read past the
// end is caught by the sanitizer build.
scan_outcome scan_image(const bytes& image) {
  const std::size_t size = image.size();
  std::unique_ptr<unsigned char[]> copy(new unsigned char[size == 0 ? 1 : size]);
  std::copy(image.begin(), image.end(), copy.get());

  scan_outcome outcome;
  output_sink out = memory_sink(outcome.printed);
  outcome.result = scan_wav_image(copy.get(), size, out, *outcome.wav);
  EXPECT_LE(outcome.wav->size, MAX_SOURCE_SAMPLES);
  return outcome;
}

// The walk over a file read in sequence.
scan_outcome scan_path(const std::string& path) {
  scan_outcome outcome;
  output_sink out = memory_sink(outcome.printed);
  outcome.result = scan_wav(path.c_str(), out, *outcome.wav);
  EXPECT_LE(outcome.wav->size, MAX_SOURCE_SAMPLES);
  return outcome;
}

// The "fmt " fields as the scan read them; all 0 when it never got to them.
struct format_fields {
  unsigned tag = 0;
  unsigned channels = 0;
  std::uint32_t rate = 0;
  unsigned bits = 0;
};

const format_fields MONO_8000_FIELDS = {1, 1, 8000, 8};

struct scan_case {
  const char* name;
  bytes image;
  std::string printed;
  int result;
  format_fields format = {};
  bytes samples = {};  // handed on; none unless the data is found
  bool more = false;   // the "data" chunk holds bytes past the samples handed on
};

bytes with_byte(bytes image, std::size_t offset, unsigned char value) {
  image.at(offset) = value;
  return image;
}

const bytes four = {1, 2, 3, 4};
const bytes fmt_mono_8000 = chunk("fmt ", fmt_body(1, 1, 8000));
const bytes data_four = chunk("data", four);
// RIFF header 12 + "fmt " chunk 24: where the "data" chunk starts in mono_wav().
constexpr std::uint32_t DATA_HEADER_AT = 36;

const scan_case scan_cases[] = {
    {"mono_8bit_pcm", mono_wav(8000, four), MONO_8000, SCAN_DATA_FOUND, MONO_8000_FIELDS, four},
    // Two 16-bit samples, 0x0201 and 0x0403, reduced to 8 bits.
    {"mono_16bit_pcm_read_as_samples",
     riff_wave({chunk("fmt ", fmt_body(1, 1, 11025, 16)), data_four}),
     format_lines(1, 1, 11025),
     SCAN_DATA_FOUND,
     {1, 1, 11025, 16},
     {130, 132}},
    {"rate_printed_as_signed",
     riff_wave({chunk("fmt ", fmt_body(1, 1, 0xffffffffu)), data_four}),
     format_lines(1, 1, -1),
     SCAN_DATA_FOUND,
     {1, 1, 0xffffffffu, 8},
     four},
    {"data_past_4096_clipped", mono_wav(8000, ramp(5000)), MONO_8000, SCAN_DATA_FOUND,
     MONO_8000_FIELDS, ramp(MAX_SOURCE_SAMPLES), true},
    {"data_declared_past_4096_ends_there",
     with_u32(mono_wav(8000, ramp(MAX_SOURCE_SAMPLES)), DATA_HEADER_AT + 4, 5000), MONO_8000,
     SCAN_DATA_FOUND, MONO_8000_FIELDS, ramp(MAX_SOURCE_SAMPLES)},
    {"data_of_4096_with_a_chunk_behind",
     riff_wave({fmt_mono_8000, chunk("data", ramp(MAX_SOURCE_SAMPLES)), chunk("junk", four)}),
     MONO_8000, SCAN_DATA_FOUND, MONO_8000_FIELDS, ramp(MAX_SOURCE_SAMPLES)},
    {"other_chunks_stepped_over",
     riff_wave(
         {chunk("LIST", bytes(10, 'x')), fmt_mono_8000, chunk("fact", bytes(4, 0)), data_four}),
     MONO_8000, SCAN_DATA_FOUND, MONO_8000_FIELDS, four},
    {"pad_byte_after_odd_chunk_stepped_over",
     riff_wave({fmt_mono_8000, chunk("junk", bytes(3, 'd')), data_four}), MONO_8000,
     SCAN_DATA_FOUND, MONO_8000_FIELDS, four},
    {"empty_data_chunk", mono_wav(8000, {}), MONO_8000, SCAN_DATA_FOUND, MONO_8000_FIELDS, {}},
    // As sox leaves a WAV written to a pipe: placeholder sizes, fewer bytes.
    {"streamed_sizes_clipped_to_bytes_present",
     with_u32(with_u32(mono_wav(8000, four), 4, 0x7ffff024u), DATA_HEADER_AT + 4, 0x7ffff000u),
     MONO_8000, SCAN_DATA_FOUND, MONO_8000_FIELDS, four},
    {"riff_size_of_all_ones_still_walks", with_u32(mono_wav(8000, four), 4, 0xffffffffu), MONO_8000,
     SCAN_DATA_FOUND, MONO_8000_FIELDS, four},
    {"data_header_at_very_end",
     riff_wave({fmt_mono_8000, chunk_claiming("data", 100, {})}),
     MONO_8000,
     SCAN_DATA_FOUND,
     MONO_8000_FIELDS,
     {}},
    // A "fmt " chunk that declares less than the fields still has them read from
    // the bytes behind its tag and channels: here the next chunk's id.
    {"fmt_body_declared_short",
     riff_wave({chunk("fmt ", {1, 0, 1, 0}), data_four}),
     format_lines(1, 1, 0x61746164),
     SCAN_DATA_FOUND,
     {1, 1, 0x61746164, 0},
     four},
    // Bits per sample sits at body offset 14, past a chunk of 14 bytes.
    {"fmt_of_14_bytes_declares_no_width",
     riff_wave({chunk("fmt ", fmt_without_width()), data_four}),
     MONO_8000,
     SCAN_DATA_FOUND,
     {1, 1, 8000, 0},
     four},

    {"empty_file", {}, "", SCAN_NOT_RIFF_WAVE},
    {"not_riff", with_byte(mono_wav(8000, four), 0, 'r'), "", SCAN_NOT_RIFF_WAVE},
    {"not_wave", with_byte(mono_wav(8000, four), 11, 'X'), "", SCAN_NOT_RIFF_WAVE},
    {"short_and_not_riff", {'R', 'I', 'X'}, "", SCAN_NOT_RIFF_WAVE},
    {"shorter_than_riff_header",
     {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V'},
     "",
     SCAN_CUT_IN_RIFF_HEADER},
    {"cut_before_fmt_found", with_u32(riff_wave({chunk("LIST", bytes(4, 'x'))}), 4, 100), "",
     SCAN_CUT_IN_CHUNK_HEADER},
    {"cut_where_a_chunk_header_should_be", with_u32(riff_wave({fmt_mono_8000}), 4, 100), MONO_8000,
     SCAN_CUT_IN_CHUNK_HEADER, MONO_8000_FIELDS},
    {"cut_inside_the_data_header", cut(mono_wav(8000, four), DATA_HEADER_AT + 4), MONO_8000,
     SCAN_CUT_IN_CHUNK_HEADER, MONO_8000_FIELDS},
    {"fmt_body_cut_off_by_end_of_file", riff_wave({chunk_claiming("fmt ", 16, {1, 0, 1, 0, 0x40})}),
     "", SCAN_CUT_IN_FMT_FIELDS},
    // The fields but not the width: read as far as they go, then the walk is cut.
    {"fmt_width_cut_off",
     with_u32(riff_wave({chunk_claiming("fmt ", 16, fmt_without_width())}), 4, 100),
     MONO_8000,
     SCAN_CUT_IN_CHUNK_HEADER,
     {1, 1, 8000, 0}},
    {"no_fmt_chunk", riff_wave({data_four}), "", SCAN_NO_FMT_CHUNK},
    {"no_chunks_at_all", riff_wave({}), "", SCAN_NO_FMT_CHUNK},
    {"stereo_is_reported_and_refused",
     riff_wave({chunk("fmt ", fmt_body(1, 2, 8000)), data_four}),
     format_lines(1, 2, 8000),
     SCAN_NOT_MONO_PCM,
     {1, 2, 8000, 8}},
    {"float_is_reported_and_refused",
     riff_wave({chunk("fmt ", fmt_body(3, 1, 8000, 32)), data_four}),
     format_lines(3, 1, 8000),
     SCAN_NOT_MONO_PCM,
     {3, 1, 8000, 32}},
    {"rate_zero", mono_wav(0, four), format_lines(1, 1, 0), SCAN_RATE_ZERO, {1, 1, 0, 8}},
    {"stereo_at_rate_zero_refused_as_stereo",
     riff_wave({chunk("fmt ", fmt_body(1, 2, 0)), data_four}),
     format_lines(1, 2, 0),
     SCAN_NOT_MONO_PCM,
     {1, 2, 0, 8}},
    {"data_id_is_case_sensitive", riff_wave({fmt_mono_8000, chunk("DATA", four)}), MONO_8000,
     SCAN_NO_DATA_CHUNK, MONO_8000_FIELDS},
    {"data_in_front_of_fmt_never_found", riff_wave({data_four, fmt_mono_8000}), MONO_8000,
     SCAN_NO_DATA_CHUNK, MONO_8000_FIELDS},
    {"riff_size_ends_before_data", with_u32(mono_wav(8000, four), 4, 4 + 24), MONO_8000,
     SCAN_NO_DATA_CHUNK, MONO_8000_FIELDS},
    // The RIFF size does not even cover "WAVE".
    {"riff_size_below_four", with_u32(mono_wav(8000, four), 4, 3), "", SCAN_SIZES_DO_NOT_ADD_UP},
    {"fmt_overshoots_riff_size", with_u32(mono_wav(8000, four), 4, 4 + 16), MONO_8000,
     SCAN_SIZES_DO_NOT_ADD_UP, MONO_8000_FIELDS},
    {"chunk_overshoots_riff_size",
     with_u32(riff_wave({fmt_mono_8000, chunk("junk", bytes(8, 0)), data_four}), 4, 4 + 24 + 8),
     MONO_8000, SCAN_SIZES_DO_NOT_ADD_UP, MONO_8000_FIELDS},
    {"chunk_size_past_the_end",
     riff_wave({fmt_mono_8000, chunk_claiming("junk", 0xfffffff0u, bytes(8, 0)), data_four}),
     MONO_8000, SCAN_SIZES_DO_NOT_ADD_UP, MONO_8000_FIELDS},
    {"chunk_size_wrapping_32_bits",
     riff_wave({fmt_mono_8000, chunk_claiming("junk", 0xfffffff8u, {}), data_four}), MONO_8000,
     SCAN_SIZES_DO_NOT_ADD_UP, MONO_8000_FIELDS},
};

void PrintTo(const scan_case& c, std::ostream* os) { *os << c.name; }

void expect_outcome(const scan_case& c, const scan_outcome& got) {
  EXPECT_EQ(got.printed, c.printed);
  EXPECT_EQ(got.result, c.result);
  EXPECT_EQ(got.wav->format_tag, c.format.tag);
  EXPECT_EQ(got.wav->channels, c.format.channels);
  EXPECT_EQ(got.wav->sample_rate, c.format.rate);
  EXPECT_EQ(got.wav->bits_per_sample, c.format.bits);
  EXPECT_EQ(got.samples(), c.samples);
  EXPECT_EQ(got.wav->more_data, c.more);
  EXPECT_EQ(got.wav->error, 0);
}

class ScanWav : public testing::TestWithParam<scan_case> {};

TEST_P(ScanWav, FromImage) { expect_outcome(GetParam(), scan_image(GetParam().image)); }

TEST_P(ScanWav, FromFile) {
  const test_support::scratch_folder dir;
  ASSERT_TRUE(test_support::write_file(dir / "in.wav", GetParam().image));
  expect_outcome(GetParam(), scan_path(dir / "in.wav"));
}

// The image in memory read three bytes a read: in sequence, as a pipe gives
// it (the stream path of the same reader, without a FIFO), or by offset, as a
// slow file system may (the reader reads on to fill each block).
long long three_bytes_a_read(void* context, unsigned char* bytes, std::size_t count, int& error) {
  const wav_source inner = memory_source(*static_cast<memory_image*>(context), false);
  return inner.read(context, bytes, count < 3 ? count : 3, error);
}

long long three_bytes_at(void* context, std::uint64_t offset, unsigned char* bytes,
                         std::size_t count, int& error) {
  const wav_source inner = memory_source(*static_cast<memory_image*>(context), true);
  return inner.read_at(context, offset, bytes, count < 3 ? count : 3, error);
}

scan_outcome scan_in_short_reads(const bytes& image, bool seekable) {
  memory_image memory{image.data(), image.size()};
  wav_source source = memory_source(memory, seekable);
  if (seekable)
    source.read_at = three_bytes_at;
  else
    source.read = three_bytes_a_read;
  scan_outcome outcome;
  output_sink out = memory_sink(outcome.printed);
  outcome.result = scan_wav_source(source, out, *outcome.wav);
  return outcome;
}

TEST_P(ScanWav, FromMemoryReadInSequence) {
  expect_outcome(GetParam(), scan_in_short_reads(GetParam().image, false));
}

TEST_P(ScanWav, FromMemoryReadByOffsetInShortReads) {
  expect_outcome(GetParam(), scan_in_short_reads(GetParam().image, true));
}

// Written five bytes at a time, each once the last is read, so that reads come
// back short; the step back into a short "fmt " chunk must come from what the
// stream kept.
TEST_P(ScanWav, FromFifo) {
  const test_support::scratch_folder dir;
  fifo_writer writer(dir / "in.fifo", GetParam().image, {.piece = 5, .paced = true});
  ASSERT_TRUE(writer.made());
  const scan_outcome got = scan_path(writer.path());
  writer.finish();
  expect_outcome(GetParam(), got);
}

INSTANTIATE_TEST_SUITE_P(Cases, ScanWav, testing::ValuesIn(scan_cases), test_support::case_name());

// The input is read a block at a time. The short "fmt " chunk of
// fmt_body_declared_short, placed so that a block's edge falls in its header,
// in its fields, in the "data" header inside them or in the samples, must give
// what it gives anywhere else, from memory, a file or a FIFO.
TEST(ScanWavBlockEdge, FallsAnywhereInTheChunks) {
  const test_support::scratch_folder dir;
  // Chunks take an even number of bytes, so every header starts at an even offset.
  for (std::size_t shift = 2; shift <= 24; shift += 2) {
    SCOPED_TRACE("\"fmt \" header " + std::to_string(shift) + " bytes before the edge");
    const std::size_t fmt_at = READ_BLOCK_SIZE - shift;
    // Behind the RIFF header (12) and the "junk" header (8).
    const bytes image = riff_wave(
        {chunk("junk", bytes(fmt_at - 12 - 8, 'j')), chunk("fmt ", {1, 0, 1, 0}), data_four});
    ASSERT_EQ(image.size(), fmt_at + 8 + 4 + data_four.size());
    const scan_case expected{
        "edge", image, format_lines(1, 1, 0x61746164), SCAN_DATA_FOUND, {1, 1, 0x61746164, 0},
        four};
    expect_outcome(expected, scan_image(image));
    ASSERT_TRUE(test_support::write_file(dir / "in.wav", image));
    expect_outcome(expected, scan_path(dir / "in.wav"));
    fifo_writer writer(dir / ("in" + std::to_string(shift) + ".fifo"), image);
    ASSERT_TRUE(writer.made());
    const scan_outcome got = scan_path(writer.path());
    writer.finish();
    expect_outcome(expected, got);
  }
}

struct unreadable_case {
  const char* name;
  const char* entry;   // under the scratch folder; "" is the folder itself
  std::string reason;  // the system's words for the error kept
};

void PrintTo(const unreadable_case& c, std::ostream* os) { *os << c.name; }

class ScanWavUnreadable : public testing::TestWithParam<unreadable_case> {};

TEST_P(ScanWavUnreadable, KeepsTheSystemError) {
  const test_support::scratch_folder dir;
  const std::string entry = GetParam().entry;
  const scan_outcome got = scan_path(entry.empty() ? dir.path() : dir / entry);
  EXPECT_EQ(got.result, SCAN_UNREADABLE);
  EXPECT_EQ(system_reason(got.wav->error), GetParam().reason);
  EXPECT_EQ(got.printed, "");
  EXPECT_EQ(got.wav->size, 0u);
}

const unreadable_case unreadable_cases[] = {
    {"missing_file", "absent.wav",
     test_support::system_error_text(SYSTEM_ERROR(ENOENT, 2))},  // ERROR_FILE_NOT_FOUND
    // Opened, and refused as a folder: on Windows no system error says so.
    {"directory", "", "Is a directory"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ScanWavUnreadable, testing::ValuesIn(unreadable_cases),
                         test_support::case_name());

// Every cut of a good file, in memory and from a file alike. The layout:
//   0   RIFF header          12  "LIST" chunk, 5 bytes and a pad
//   26  "fmt " chunk         50  "data" header   58  four samples   62  end
struct prefix_range {
  std::size_t end;  // the range runs up to here, from the end of the one before
  int result;
  bool fields_read;
};

const prefix_range prefix_ranges[] = {
    {1, SCAN_NOT_RIFF_WAVE, false},  // nothing at all
    {12, SCAN_CUT_IN_RIFF_HEADER, false},
    {34, SCAN_CUT_IN_CHUNK_HEADER, false},  // inside or at the "LIST" or "fmt " header
    {42, SCAN_CUT_IN_FMT_FIELDS, false},    // fewer than tag, channels and rate
    {58, SCAN_CUT_IN_CHUNK_HEADER, true},   // at or inside the "data" header
    {63, SCAN_DATA_FOUND, true},
};

TEST(ScanWavTruncated, EveryPrefixGivesItsResult) {
  const bytes whole = riff_wave({chunk("LIST", bytes(5, 'x')), fmt_mono_8000, data_four});
  ASSERT_EQ(whole.size(), 62u);
  constexpr std::size_t samples_at = 58, width_ends = 50;
  const test_support::scratch_folder dir;

  std::size_t size = 0;
  for (const prefix_range& range : prefix_ranges) {
    for (; size < range.end; size++) {
      SCOPED_TRACE("cut at " + std::to_string(size));
      const bytes prefix(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
      scan_case expected{"prefix", prefix, "", range.result};
      if (range.fields_read) {
        expected.printed = MONO_8000;
        expected.format = {1, 1, 8000, size >= width_ends ? 8u : 0u};
      }
      if (range.result == SCAN_DATA_FOUND)
        expected.samples.assign(four.begin(),
                                four.begin() + static_cast<std::ptrdiff_t>(size - samples_at));

      expect_outcome(expected, scan_image(prefix));
      ASSERT_TRUE(test_support::write_file(dir / "in.wav", prefix));
      expect_outcome(expected, scan_path(dir / "in.wav"));
    }
  }
  EXPECT_EQ(size, whole.size() + 1);
}

}  // namespace
