// End-to-end: the built wavpour run on WAV files written here, its standard
// output compared exactly, with its status and standard error.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fifo_writer.h"
#include "level_map.h"
#include "run_wavpour.h"
#include "wav_writer.h"

namespace {

// Everything up to the first defb line of a mono PCM file.
std::string head(long rate, const std::string& increment, const std::string& label = "data") {
  return label + ":\n" + format_lines(1, 1, rate) +
         ";;Output freq: 8000\n;;Increment: " + increment + "\n";
}

// `pattern` `times` over, for samples or for expected text.
template <typename T>
T repeated(const T& pattern, int times) {
  T out;
  for (int i = 0; i < times; i++) out.insert(out.end(), pattern.begin(), pattern.end());
  return out;
}

enum input_kind { WAV_FILE, NO_FILE, DIRECTORY };

// One run on one input. In `err`, FILE stands for the input's name as given.
struct run_case {
  const char* name;
  input_kind input = WAV_FILE;
  bytes wav = {};
  std::vector<std::string> mode = {"0"};  // the arguments after the file name
  std::vector<std::string> before = {};   // the arguments before it
  std::string out;
  std::string err = {};
  int status = 0;
};

const std::string LINE_OF_SILENCE = "defb &0d,&0d,&0d,&0d,&0d,&0d,&0d,&0d\n";
const std::string FIVE_THOUSAND_AT_8000 = "0.51 s of 0.62 s at 8000 Hz; -n 5000 converts them all";

bytes with_width(int bits, const bytes& samples, std::uint32_t rate = 8000) {
  return riff_wave({chunk("fmt ", fmt_body(1, 1, rate, static_cast<std::uint16_t>(bits))),
                    chunk("data", samples)});
}

bytes with_u16(bytes image, std::size_t offset, std::uint16_t value) {
  image.at(offset) = static_cast<unsigned char>(value);
  image.at(offset + 1) = static_cast<unsigned char>(value >> 8);
  return image;
}

// A "fmt " body of 16 bytes whose block alignment says `align`.
bytes fmt_aligned(std::uint16_t bits, std::uint16_t align) {
  return with_u16(fmt_body(1, 1, 8000, bits), 12, align);
}

// WAVE_FORMAT_EXTENSIBLE as sox writes it: 40 bytes, the sub-format's tag
// in the GUID's first two bytes.
bytes fmt_extensible(std::uint16_t sub_format, std::uint16_t channels, std::uint16_t bits) {
  bytes body = fmt_body(0xfffe, channels, 8000, bits);
  const bytes extension = {22,
                           0,
                           static_cast<unsigned char>(bits),
                           0,
                           4,
                           0,
                           0,
                           0,
                           static_cast<unsigned char>(sub_format),
                           static_cast<unsigned char>(sub_format >> 8),
                           0x00,
                           0x00,
                           0x00,
                           0x00,
                           0x10,
                           0x00,
                           0x80,
                           0x00,
                           0x00,
                           0xaa,
                           0x00,
                           0x38,
                           0x9b,
                           0x71};
  body.insert(body.end(), extension.begin(), extension.end());
  return body;
}

std::string rejected(const std::string& reason) { return wavpour_reason("FILE", reason); }

// A refusal that sox can mend: the reason, then the command that converts
// the input (IN and OUT stand for the names the hint gives it).
std::string refused(const std::string& reason) {
  return rejected(reason) + conversion_hint("FILE", "IN", "OUT");
}

// The system's reason for a file that is not there.
const std::string NOT_FOUND =
    test_support::system_error_text(SYSTEM_ERROR(ENOENT, 2));  // ERROR_FILE_NOT_FOUND

const run_case run_cases[] = {
    // Resampling and the defb layout.
    {.name = "rate_4000_uses_each_byte_twice",
     .wav = mono_wav(4000, {0, 128, 255}),
     .out = head(4000, "0.500000") + "defb &00,&00,&0d,&0d,&0f,&0f"},
    {.name = "rate_44100_takes_first_and_sixth",
     .wav = mono_wav(44100, {10, 20, 30, 40, 50, 60}),
     .out = head(44100, "5.512500") + "defb &05,&0a"},
    {.name = "eight_values_end_their_line",
     .wav = mono_wav(8000, bytes(8, 128)),
     .out = head(8000, "1.000000") + LINE_OF_SILENCE},
    {.name = "ninth_value_opens_a_line_left_open",
     .wav = mono_wav(8000, bytes(9, 128)),
     .out = head(8000, "1.000000") + LINE_OF_SILENCE + "defb &0d"},
    // Silence maps to &0d on every line, up to the 4096-sample cap; the last line ends.
    {.name = "silence_is_0d_throughout",
     .wav = mono_wav(8000, bytes(5000, 128)),
     .out = head(8000, "1.000000") + repeated(LINE_OF_SILENCE, 512),
     .err = long_sound_warning("FILE", 5000, FIVE_THOUSAND_AT_8000)},
    {.name = "empty_data_chunk_gives_comments_only",
     .wav = mono_wav(8000, {}),
     .out = head(8000, "1.000000")},

    // Mode 1: bits packed first into bit 7, a part byte flushed unshifted.
    {.name = "bits_full_byte",
     .wav = mono_wav(8000, repeated(bytes{200, 10}, 4)),
     .mode = {"1"},
     .out = head(8000, "1.000000") + "defb &aa"},
    {.name = "bits_flush_unshifted",
     .wav = mono_wav(8000, {200, 10, 200}),
     .mode = {"1"},
     .out = head(8000, "1.000000") + "defb &05"},
    {.name = "bits_flushed_byte_keeps_separator",
     .wav = mono_wav(8000, {200, 10, 200, 10, 200, 10, 200, 10, 200}),
     .mode = {"1"},
     .out = head(8000, "1.000000") + "defb &aa,&01"},
    {.name = "bits_threshold_is_128",
     .wav = mono_wav(8000, {127, 128, 0, 255, 129, 126, 255, 0}),
     .mode = {"1"},
     .out = head(8000, "1.000000") + "defb &5a"},
    {.name = "bits_at_4000",
     .wav = mono_wav(4000, {200, 10, 200, 10}),
     .mode = {"1"},
     .out = head(4000, "0.500000") + "defb &cc"},

    // Mode 2: each sample value as it is, laid out as levels are.
    {.name = "three_channels_values_as_they_are",
     .wav = mono_wav(8000, {0, 1, 127, 128, 129, 254, 255, 13, 64}),
     .mode = {"2"},
     .out = head(8000, "1.000000") + "defb &00,&01,&7f,&80,&81,&fe,&ff,&0d\ndefb &40"},
    {.name = "three_channels_at_4000",
     .wav = mono_wav(4000, {0, 128, 255}),
     .mode = {"2"},
     .out = head(4000, "0.500000") + "defb &00,&00,&80,&80,&ff,&ff"},

    // Mode argument as atoi reads it; anything but a sign and 1 to 10 digits
    // is warned about.
    {.name = "mode_not_a_number_is_levels",
     .wav = mono_wav(8000, {0, 255}),
     .mode = {"x"},
     .out = head(8000, "1.000000") + "defb &00,&0f",
     .err = mode_warning("FILE", "x", 0)},
    {.name = "mode_leading_digits_count",
     .wav = mono_wav(8000, {200}),
     .mode = {" 1st"},
     .out = head(8000, "1.000000") + "defb &01",
     .err = mode_warning("FILE", " 1st", 1)},
    {.name = "mode_empty_is_levels",
     .wav = mono_wav(8000, {0}),
     .mode = {""},
     .out = head(8000, "1.000000") + "defb &00",
     .err = mode_warning("FILE", "", 0)},
    {.name = "mode_of_eleven_digits_warned_about",
     .wav = mono_wav(8000, {200}),
     .mode = {"00000000001"},
     .out = head(8000, "1.000000") + "defb &01",
     .err = mode_warning("FILE", "00000000001", 1)},
    {.name = "mode_of_ten_digits_and_a_sign_whole",
     .wav = mono_wav(8000, {200}),
     .mode = {"+0000000001"},
     .out = head(8000, "1.000000") + "defb &01"},
    {.name = "mode_minus_zero_whole",
     .wav = mono_wav(8000, {0, 255}),
     .mode = {"-0"},
     .out = head(8000, "1.000000") + "defb &00,&0f"},

    // A third argument names the label in place of "data".
    {.name = "label_named",
     .wav = mono_wav(8000, {0}),
     .mode = {"0", "bang"},
     .out = head(8000, "1.000000", "bang") + "defb &00"},
    {.name = "label_of_underscore_letters_and_digits",
     .wav = mono_wav(8000, {0}),
     .mode = {"1", "_Bang_2"},
     .out = head(8000, "1.000000", "_Bang_2") + "defb &00"},
    // Any length the shape allows, past every formatting buffer.
    {.name = "label_of_200_characters",
     .wav = mono_wav(8000, {0}),
     .mode = {"0", std::string(200, 'v')},
     .out = head(8000, "1.000000", std::string(200, 'v')) + "defb &00"},
    {.name = "label_kept_when_nothing_to_convert",
     .input = NO_FILE,
     .mode = {"0", "voice"},
     .out = "voice:\n",
     .err = rejected(NOT_FOUND),
     .status = 1},

    // Wider samples, signed, each reduced to 8 bits as sox does: half a step
    // added, the low bits dropped (a tie goes up), 128 added, at most 255.
    // Mode 2 writes the values themselves.
    {.name = "sixteen_bit_samples_reduced",
     .wav =
         with_width(16, {0xff, 0x7f, 0x00, 0x80, 0, 0, 0x80, 0, 0x7f, 0, 0x80, 0xff, 0x7f, 0xff}),
     .mode = {"2"},
     .out = head(8000, "1.000000") + "defb &ff,&00,&80,&81,&80,&80,&7f"},
    {.name = "twenty_four_bit_samples_reduced",
     .wav = with_width(24, {0xff, 0xff, 0x7f, 0x00, 0x00, 0x80, 0x00, 0x80, 0x00, 0xff, 0x7f, 0x00,
                            0x00, 0x80, 0xff, 0xff, 0x7f, 0xff}),
     .mode = {"2"},
     .out = head(8000, "1.000000") + "defb &ff,&00,&81,&80,&80,&7f"},
    {.name = "thirty_two_bit_samples_reduced",
     .wav =
         with_width(32, {0xff, 0xff, 0xff, 0x7f, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x80, 0x00,
                         0xff, 0xff, 0x7f, 0x00, 0x00, 0x00, 0x80, 0xff, 0xff, 0xff, 0x7f, 0xff}),
     .mode = {"2"},
     .out = head(8000, "1.000000") + "defb &ff,&00,&81,&80,&80,&7f"},
    // The stepping counts samples: at 4000 Hz each 16-bit sample twice.
    {.name = "sixteen_bit_at_4000_steps_through_samples",
     .wav = with_width(16, {0x00, 0x80, 0xff, 0x7f, 0x00, 0x00}, 4000),
     .out = head(4000, "0.500000") + "defb &00,&00,&0f,&0f,&0d,&0d"},
    // A byte left over at the end is no sample.
    {.name = "sixteen_bit_odd_byte_left_out",
     .wav = with_width(16, {0xff, 0x7f, 0x00}),
     .mode = {"2"},
     .out = head(8000, "1.000000") + "defb &ff"},
    {.name = "sixteen_bit_extensible_pcm_read",
     .wav = riff_wave({chunk("fmt ", fmt_extensible(1, 1, 16)), chunk("data", {0xff, 0x7f, 0, 0})}),
     .mode = {"2"},
     .out = "data:\n" + format_lines(0xfffe, 1, 8000) +
            ";;Output freq: 8000\n;;Increment: 1.000000\ndefb &ff,&80"},
    // 8-bit samples are bytes whatever the block alignment says, and so are
    // the samples of a "fmt " chunk too short to declare a width.
    {.name = "eight_bit_in_blocks_of_two_read_bytewise",
     .wav = riff_wave({chunk("fmt ", fmt_aligned(8, 2)), chunk("data", {0, 255})}),
     .out = head(8000, "1.000000") + "defb &00,&0f"},
    {.name = "no_width_declared_bytes_are_samples",
     .wav = riff_wave({chunk("fmt ", fmt_without_width()), chunk("data", {0, 255})}),
     .out = head(8000, "1.000000") + "defb &00,&0f"},
    // Widths and layouts that are not read: refused with a way out.
    {.name = "twelve_bit_refused",
     .wav = with_width(12, {0, 0}),
     .out = "data:\n" + format_lines(1, 1, 8000),
     .err = refused("samples of 12 bits (8, 16, 24 or 32 are read)"),
     .status = 1},
    {.name = "width_zero_refused",
     .wav = riff_wave({chunk("fmt ", fmt_aligned(0, 1)), chunk("data", {0, 0})}),
     .out = "data:\n" + format_lines(1, 1, 8000),
     .err = refused("samples of 0 bits (8, 16, 24 or 32 are read)"),
     .status = 1},
    {.name = "forty_bit_refused",
     .wav = with_width(40, {0, 0, 0, 0, 0}),
     .out = "data:\n" + format_lines(1, 1, 8000),
     .err = refused("samples of 40 bits (8, 16, 24 or 32 are read)"),
     .status = 1},
    {.name = "sixteen_bit_in_blocks_of_four_refused",
     .wav = riff_wave({chunk("fmt ", fmt_aligned(16, 4)), chunk("data", {0, 0, 0, 0})}),
     .out = "data:\n" + format_lines(1, 1, 8000),
     .err = refused("16-bit samples in blocks of 4 bytes, not 2"),
     .status = 1},

    // Placeholder sizes as in a WAV streamed by sox: the bytes present are used.
    {.name = "streamed_sizes_use_bytes_present",
     .wav = with_u32(with_u32(mono_wav(8000, {0, 255, 128, 128}), 4, 0x7ffff024u), 40, 0x7ffff000u),
     .out = head(8000, "1.000000") + "defb &00,&0f,&0d,&0d"},
    {.name = "cut_inside_data",
     .wav = cut(mono_wav(8000, {0, 255, 128, 128}), 46),
     .out = head(8000, "1.000000") + "defb &00,&0f"},
    {.name = "data_header_at_very_end",
     .wav = riff_wave({chunk("fmt ", fmt_body(1, 1, 8000)), chunk_claiming("data", 100, {})}),
     .out = head(8000, "1.000000")},
    // Odd-sized chunks carry a pad byte.
    {.name = "pad_byte_after_odd_chunk",
     .wav = riff_wave({chunk("fmt ", fmt_body(1, 1, 8000)), chunk("note", {'a', 'b', 'c'}),
                       chunk("data", {255})}),
     .out = head(8000, "1.000000") + "defb &0f"},

    // Nothing to convert: the output stops, standard error says why, status 1.
    {.name = "missing_file",
     .input = NO_FILE,
     .out = "data:\n",
     .err = rejected(NOT_FOUND),
     .status = 1},
    {.name = "directory_as_input",
     .input = DIRECTORY,
     .out = "data:\n",
     .err = rejected("Is a directory"),
     .status = 1},
    {.name = "empty_file", .out = "data:\n", .err = refused("not a RIFF/WAVE file"), .status = 1},
    {.name = "not_riff",
     .wav = bytes(64, 'R'),
     .out = "data:\n",
     .err = refused("not a RIFF/WAVE file"),
     .status = 1},
    {.name = "cut_inside_riff_header",
     .wav = cut(mono_wav(8000, {1, 2}), 8),
     .out = "data:\n",
     .err = rejected("cut short in the RIFF header"),
     .status = 1},
    {.name = "cut_inside_fmt",
     .wav = cut(mono_wav(8000, {1, 2}), 24),
     .out = "data:\n",
     .err = rejected("cut short in the \"fmt \" fields"),
     .status = 1},
    {.name = "cut_inside_data_header",
     .wav = cut(mono_wav(8000, {1, 2}), 40),
     .out = "data:\n" + format_lines(1, 1, 8000),
     .err = rejected("cut short in a chunk header"),
     .status = 1},
    {.name = "cut_where_the_riff_size_says_more",
     .wav = with_u32(riff_wave({chunk("fmt ", fmt_body(1, 1, 8000))}), 4, 1000),
     .out = "data:\n" + format_lines(1, 1, 8000),
     .err = rejected("cut short in a chunk header"),
     .status = 1},
    {.name = "no_fmt_chunk",
     .wav = riff_wave({chunk("data", {1, 2})}),
     .out = "data:\n",
     .err = rejected("no \"fmt \" chunk"),
     .status = 1},
    {.name = "stereo",
     .wav = riff_wave({chunk("fmt ", fmt_body(1, 2, 8000)), chunk("data", {1, 2})}),
     .out = "data:\n" + format_lines(1, 2, 8000),
     .err = refused("not mono PCM (format tag 1, 2 channels)"),
     .status = 1},
    {.name = "float_samples",
     .wav = riff_wave({chunk("fmt ", fmt_body(3, 1, 8000, 32)), chunk("data", {1, 2})}),
     .out = "data:\n" + format_lines(3, 1, 8000),
     .err = refused("not mono PCM (format tag 3, 32-bit floating point, 1 channel)"),
     .status = 1},
    {.name = "ima_adpcm",
     .wav = riff_wave({chunk("fmt ", fmt_body(17, 1, 8000, 4)), chunk("data", {1, 2})}),
     .out = "data:\n" + format_lines(17, 1, 8000),
     .err = refused("not mono PCM (format tag 17, IMA ADPCM, 1 channel)"),
     .status = 1},
    {.name = "unnamed_tag",
     .wav = riff_wave({chunk("fmt ", fmt_body(0x1234, 1, 8000)), chunk("data", {1, 2})}),
     .out = "data:\n" + format_lines(0x1234, 1, 8000),
     .err = refused("not mono PCM (format tag 4660, 1 channel)"),
     .status = 1},
    {.name = "extensible_stereo",
     .wav = riff_wave({chunk("fmt ", fmt_extensible(1, 2, 24)), chunk("data", bytes(6, 0))}),
     .out = "data:\n" + format_lines(0xfffe, 2, 8000),
     .err = refused("not mono PCM (format tag 65534, extensible: PCM, 2 channels)"),
     .status = 1},
    {.name = "extensible_float",
     .wav = riff_wave({chunk("fmt ", fmt_extensible(3, 1, 32)), chunk("data", bytes(4, 0))}),
     .out = "data:\n" + format_lines(0xfffe, 1, 8000),
     .err =
         refused("not mono PCM (format tag 65534, extensible: 32-bit floating point, 1 channel)"),
     .status = 1},
    // Without its 40 bytes the sub-format is unknown.
    {.name = "extensible_cut_to_16_bytes",
     .wav = riff_wave({chunk("fmt ", fmt_body(0xfffe, 1, 8000, 16)), chunk("data", bytes(4, 0))}),
     .out = "data:\n" + format_lines(0xfffe, 1, 8000),
     .err = refused("not mono PCM (format tag 65534, extensible, sub-format 0, 1 channel)"),
     .status = 1},
    // A sample rate of 0 would never move: nothing to step through.
    {.name = "rate_zero_ends_after_format",
     .wav = mono_wav(0, {1, 2, 3}),
     .out = "data:\n" + format_lines(1, 1, 0),
     .err = rejected("sample rate of 0"),
     .status = 1},
    {.name = "no_data_chunk",
     .wav = riff_wave({chunk("fmt ", fmt_body(1, 1, 8000))}),
     .out = "data:\n" + format_lines(1, 1, 8000),
     .err = rejected("no \"data\" chunk after the \"fmt \" chunk"),
     .status = 1},
    {.name = "data_in_front_of_fmt",
     .wav = riff_wave({chunk("data", {1}), chunk("fmt ", fmt_body(1, 1, 8000))}),
     .out = "data:\n" + format_lines(1, 1, 8000),
     .err = rejected("no \"data\" chunk after the \"fmt \" chunk"),
     .status = 1},
    {.name = "chunk_overshoots_riff_size",
     .wav = with_u32(riff_wave({chunk("fmt ", fmt_body(1, 1, 8000)), chunk("junk", bytes(8, 0)),
                                chunk("data", {255})}),
                     4, 4 + 24 + 8),
     .out = "data:\n" + format_lines(1, 1, 8000),
     .err = rejected("chunk sizes do not add up to the RIFF size"),
     .status = 1},
    {.name = "size_wrapping_32_bits_ends_the_walk",
     .wav = riff_wave({chunk("fmt ", fmt_body(1, 1, 8000)), chunk_claiming("junk", 0xfffffff8u, {}),
                       chunk("data", {255})}),
     .out = "data:\n" + format_lines(1, 1, 8000),
     .err = rejected("chunk sizes do not add up to the RIFF size"),
     .status = 1},

    // A bad command line: a message on standard error, nothing on standard output.
    {.name = "no_mode",
     .wav = mono_wav(8000, {1}),
     .mode = {},
     .out = "",
     .err = USAGE_LINE,
     .status = 1},
    // "wavpour my voice.wav 0": the label would be "0".
    {.name = "unquoted_space_in_the_name",
     .wav = mono_wav(8000, {1}),
     .mode = {"voice.wav", "0"},
     .out = "",
     .err = not_a_label("0") + USAGE_LINE,
     .status = 1},
    {.name = "label_starting_with_a_digit",
     .wav = mono_wav(8000, {1}),
     .mode = {"0", "2nd"},
     .out = "",
     .err = not_a_label("2nd") + USAGE_LINE,
     .status = 1},
    {.name = "label_of_a_digit_then_letters",
     .wav = mono_wav(8000, {1}),
     .mode = {"0", "1abc"},
     .out = "",
     .err = not_a_label("1abc") + USAGE_LINE,
     .status = 1},
    {.name = "label_with_a_dash",
     .wav = mono_wav(8000, {1}),
     .mode = {"0", "big-bang"},
     .out = "",
     .err = not_a_label("big-bang") + USAGE_LINE,
     .status = 1},
    {.name = "label_with_a_letter_outside_ascii",
     .wav = mono_wav(8000, {1}),
     .mode = {"0", "caf\xc3\xa9"},
     .out = "",
     .err = not_a_label("caf\xc3\xa9") + USAGE_LINE,
     .status = 1},
    {.name = "label_empty",
     .wav = mono_wav(8000, {1}),
     .mode = {"0", ""},
     .out = "",
     .err = not_a_label("") + USAGE_LINE,
     .status = 1},
    {.name = "more_than_three_arguments",
     .wav = mono_wav(8000, {1}),
     .mode = {"0", "bang", "extra"},
     .out = "",
     .err = USAGE_LINE,
     .status = 1},
    // A label that fails is a usage error before a mode is read.
    {.name = "bad_label_and_bad_mode",
     .wav = mono_wav(8000, {1}),
     .mode = {"2", "2nd"},
     .out = "",
     .err = not_a_label("2nd") + USAGE_LINE,
     .status = 1},
    {.name = "mode_three_refused",
     .wav = mono_wav(8000, {1}),
     .mode = {"3"},
     .out = "",
     .err = "wavpour: mode must be 0 (levels), 1 (bits) or 2 (three channels): 3\n",
     .status = 1},
    {.name = "mode_negative_refused",
     .wav = mono_wav(8000, {1}),
     .mode = {"-1"},
     .out = "",
     .err = "wavpour: mode must be 0 (levels), 1 (bits) or 2 (three channels): -1\n",
     .status = 1},
    {.name = "mode_out_of_int_range_refused",
     .wav = mono_wav(8000, {1}),
     .mode = {"4294967296"},
     .out = "",
     .err = "wavpour: mode must be 0 (levels), 1 (bits) or 2 (three channels): 4294967296\n",
     .status = 1},

    // -n sets the cap on source samples; the warning names the value that
    // takes them all.
    {.name = "cap_of_five",
     .wav = mono_wav(8000, bytes(8, 128)),
     .before = {"-n", "5"},
     .out = head(8000, "1.000000") + "defb &0d,&0d,&0d,&0d,&0d",
     .err =
         long_sound_warning("FILE", 8, "0.00 s of 0.00 s at 8000 Hz; -n 8 converts them all", 5)},
    {.name = "cap_of_the_whole_sound_quiet",
     .wav = mono_wav(8000, bytes(8, 128)),
     .before = {"-n", "8"},
     .out = head(8000, "1.000000") + LINE_OF_SILENCE},
    {.name = "cap_of_one_with_a_label",
     .wav = mono_wav(4000, {255, 0}),
     .mode = {"0", "bang"},
     .before = {"-n", "1"},
     .out = head(4000, "0.500000", "bang") + "defb &0f,&0f",
     .err =
         long_sound_warning("FILE", 2, "0.00 s of 0.00 s at 4000 Hz; -n 2 converts them all", 1)},
    {.name = "cap_as_large_as_it_goes",
     .wav = mono_wav(8000, {255}),
     .before = {"-n", "1048576"},
     .out = head(8000, "1.000000") + "defb &0f"},
    {.name = "cap_of_0_refused",
     .wav = mono_wav(8000, {1}),
     .before = {"-n", "0"},
     .out = "",
     .err = USAGE_LINE,
     .status = 1},
    {.name = "cap_past_the_largest_refused",
     .wav = mono_wav(8000, {1}),
     .before = {"-n", "1048577"},
     .out = "",
     .err = USAGE_LINE,
     .status = 1},
    {.name = "cap_not_a_number_refused",
     .wav = mono_wav(8000, {1}),
     .before = {"-n", "4k"},
     .out = "",
     .err = USAGE_LINE,
     .status = 1},
    {.name = "cap_with_a_sign_refused",
     .wav = mono_wav(8000, {1}),
     .before = {"-n", "+5"},
     .out = "",
     .err = USAGE_LINE,
     .status = 1},
    {.name = "cap_without_its_value_refused",
     .wav = mono_wav(8000, {1}),
     .mode = {},
     .before = {"-n"},
     .out = "",
     .err = USAGE_LINE,
     .status = 1},
    {.name = "cap_and_a_bad_label",
     .wav = mono_wav(8000, {1}),
     .mode = {"0", "1abc"},
     .before = {"-n", "10"},
     .out = "",
     .err = not_a_label("1abc") + USAGE_LINE,
     .status = 1},
};

void PrintTo(const run_case& c, std::ostream* os) { *os << c.name; }

// `text` with every FILE replaced by the input's name, and IN and OUT by the
// names the conversion hint gives the input and the output: the file and the
// file with -8k before its extension when it can be named again (a regular
// file), else the words IN.wav and IN-8k.wav. Names here need no quotes.
std::string naming(std::string text, const std::string& file, bool regular = true) {
  const std::size_t dot = std::min(file.rfind('.'), file.size());
  const std::string out = regular ? file.substr(0, dot) + "-8k" + file.substr(dot) : "IN-8k.wav";
  const std::string in = regular ? file : "IN.wav";
  auto replace = [&text](const std::string& word, const std::string& by) {
    for (std::size_t at = 0; (at = text.find(word, at)) != std::string::npos; at += by.size())
      text.replace(at, word.size(), by);
  };
  replace("convert it first with: sox -D IN ", "convert it first with: sox -D " + in + " ");
  replace("unsigned-integer OUT\n", "unsigned-integer " + out + "\n");
  replace("FILE", file);
  return text;
}

class WavpourRun : public testing::TestWithParam<run_case> {};

std::vector<std::string> arguments_for(const run_case& c, const test_support::scratch_folder& dir) {
  std::vector<std::string> args = c.before;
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
  const std::vector<std::string> args = arguments_for(c, dir);
  const run_result got = run_wavpour(args);
  EXPECT_EQ(got.out, c.out);
  EXPECT_EQ(got.err, naming(c.err, args[c.before.size() < args.size() ? c.before.size() : 0]));
  EXPECT_EQ(got.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(Cases, WavpourRun, testing::ValuesIn(run_cases),
                         test_support::case_name());

// Names as each system has them: other scripts, the null device, full paths,
// and on Windows its own path forms and a file held open without sharing. The
// run's working folder is the scratch folder; in `arg`, {dir} stands for its
// full path with the system's separators (on Windows a drive letter and
// backslashes).
struct name_case {
  const char* name;
  std::vector<std::string> folders = {};  // made first, in order
  std::string file = {};                  // where the WAV is written; "" for none
  std::string arg;                        // the name wavpour is given
  bool held = false;                      // the file held open without sharing (Windows)
  std::string out;
  std::string err = {};  // FILE stands for the name as given
  int status = 0;
};

void PrintTo(const name_case& c, std::ostream* os) { *os << c.name; }

class WavpourNames : public testing::TestWithParam<name_case> {};

TEST_P(WavpourNames, ReadsTheFileNamed) {
  const name_case& c = GetParam();
  const test_support::scratch_folder dir;
  for (const std::string& f : c.folders) ASSERT_TRUE(test_support::make_folder(dir / f)) << f;
  if (!c.file.empty()) {
    ASSERT_TRUE(test_support::write_file(dir / c.file, mono_wav(8000, {0, 255, 128})));
  }
  std::string full = dir.path();
#ifdef _WIN32
  std::replace(full.begin(), full.end(), '/', '\\');
#endif
  std::string arg = c.arg;
  if (arg.rfind("{dir}", 0) == 0) arg.replace(0, 5, full);

  run_result got;
  {
#ifdef _WIN32
    std::unique_ptr<test_support::exclusive_hold> hold;
    if (c.held) {
      hold = std::make_unique<test_support::exclusive_hold>(dir / c.file);
      ASSERT_TRUE(hold->held());
    }
#endif
    got = run_wavpour({arg, "0"}, {.folder = dir.path()});
  }
  EXPECT_EQ(got.out, c.out);
  EXPECT_EQ(got.err, naming(c.err, arg));
  EXPECT_EQ(got.status, c.status);
}

const std::string CONVERTED = head(8000, "1.000000") + "defb &00,&0f,&0d";

std::vector<name_case> name_cases() {
  std::vector<name_case> cases = {
      {.name = "cyrillic_name", .file = "звук.wav", .arg = "звук.wav", .out = CONVERTED},
      {.name = "cjk_folder_and_name",
       .folders = {"音声"},
       .file = "音声/波形.wav",
       .arg = "音声/波形.wav",
       .out = CONVERTED},
      {.name = "missing_cyrillic_name_in_the_reason",
       .arg = "нет.wav",
       .out = "data:\n",
       .err = rejected(NOT_FOUND),
       .status = 1},
      {.name = "null_device",
       .arg = test_support::null_device,
       .out = "data:\n",
       .err = rejected("not a RIFF/WAVE file") + conversion_hint("FILE", "IN.wav", "IN-8k.wav"),
       .status = 1},
      {.name = "full_path", .file = "in.wav", .arg = "{dir}/in.wav", .out = CONVERTED},
  };
#ifdef _WIN32
  const std::vector<name_case> windows = {
      {.name = "backslashes_and_a_drive_letter",
       .file = "in.wav",
       .arg = "{dir}\\in.wav",
       .out = CONVERTED},
      {.name = "relative_backslashed_path",
       .folders = {"sub"},
       .file = "sub/in.wav",
       .arg = "sub\\in.wav",
       .out = CONVERTED},
      {.name = "held_open_without_sharing",
       .file = "in.wav",
       .arg = "in.wav",
       .held = true,
       .out = "data:\n",
       .err = rejected(test_support::system_error_text(32)),  // ERROR_SHARING_VIOLATION
       .status = 1},
  };
  cases.insert(cases.end(), windows.begin(), windows.end());
#endif
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, WavpourNames, testing::ValuesIn(name_cases()),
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
    {"three_channels_rate_8000_capped_at_4096", 8000, "2", ramp(5000), "1.000000", 4096, 33,
     "defb &08,&09,&0a,&0b,&0c,&0d,&0e,&0f"},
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

// Output that cannot be written is a failure, not a quiet success; a reason
// for the input still follows.
struct output_failure_case {
  const char* name;
  test_support::run_options options;  // where standard output goes
  bytes wav;
  std::string err;  // FILE stands for the input's name
  std::string label = "data";
};

const std::string CANNOT_WRITE = "wavpour: cannot write to standard output\n";

const output_failure_case output_failure_cases[] = {
    {"full_device",
     {.stdout_path = "/dev/full"},
     mono_wav(8000, ramp(5000)),
     long_sound_warning("FILE", 5000, FIVE_THOUSAND_AT_8000) + CANNOT_WRITE},
    {"closed_at_start",
     {.close_stdout = true},
     mono_wav(8000, ramp(5000)),
     long_sound_warning("FILE", 5000, FIVE_THOUSAND_AT_8000) + CANNOT_WRITE},
    {"full_device_and_not_riff",
     {.stdout_path = "/dev/full"},
     bytes(64, 'R'),
     CANNOT_WRITE + refused("not a RIFF/WAVE file")},
    {"closed_at_start_and_stereo",
     {.close_stdout = true},
     riff_wave({chunk("fmt ", fmt_body(1, 2, 8000)), chunk("data", {1, 2})}),
     CANNOT_WRITE + refused("not mono PCM (format tag 1, 2 channels)")},
    // A label longer than any buffer of the output is written whole.
    {"full_device_and_a_long_label",
     {.stdout_path = "/dev/full"},
     mono_wav(8000, {1}),
     CANNOT_WRITE,
     std::string(100000, 'x')},
};

void PrintTo(const output_failure_case& c, std::ostream* os) { *os << c.name; }

class WavpourOutputFails : public testing::TestWithParam<output_failure_case> {};

TEST_P(WavpourOutputFails, IsReportedWithStatusOne) {
  const output_failure_case& c = GetParam();
#ifdef _WIN32
  if (c.options.stdout_path == "/dev/full")
    GTEST_SKIP() << "Windows has no device that is always full (/dev/full)";
#endif
  const test_support::scratch_folder dir;
  ASSERT_TRUE(test_support::write_file(dir / "in.wav", c.wav));
  const run_result got = run_wavpour({dir / "in.wav", "0", c.label}, c.options);
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.err, naming(c.err, dir / "in.wav"));
}

INSTANTIATE_TEST_SUITE_P(Cases, WavpourOutputFails, testing::ValuesIn(output_failure_cases),
                         test_support::case_name());

// A label longer than the output's 64 KiB buffer goes out whole, in pieces.
// Windows takes command lines of 32767 characters at most.
TEST(WavpourOutput, LabelLongerThanTheBufferWrittenWhole) {
#ifdef _WIN32
  GTEST_SKIP() << "a Windows command line holds at most 32767 characters";
#endif
  const test_support::scratch_folder dir;
  ASSERT_TRUE(test_support::write_file(dir / "in.wav", mono_wav(8000, {0})));
  const std::string label = "v" + std::string(99999, '_');
  const run_result got = run_wavpour({dir / "in.wav", "0", label});
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.out, head(8000, "1.000000", label) + "defb &00");
}

// A line on standard error goes out only once what standard output has
// gathered has, so that a log of both streams (`> log 2>&1`) reads in the
// order of the run: a warning after the format lines it is about, a reason
// after the output it stopped.
TEST(WavpourOutput, CombinedLogReadsInTheOrderOfTheRun) {
  const struct {
    const char* name;
    bytes wav;
    std::string log;  // FILE stands for the input's name
  } cases[] = {
      {"long_sound_warning", mono_wav(8000, bytes(4097, 128)),
       "data:\n" + format_lines(1, 1, 8000) +
           long_sound_warning("FILE", 4097,
                              "0.51 s of 0.51 s at 8000 Hz; -n 4097 converts them all") +
           ";;Output freq: 8000\n;;Increment: 1.000000\n" + repeated(LINE_OF_SILENCE, 512)},
      {"reason_last", riff_wave({chunk("fmt ", fmt_body(1, 2, 8000)), chunk("data", {1, 2})}),
       "data:\n" + format_lines(1, 2, 8000) + refused("not mono PCM (format tag 1, 2 channels)")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::scratch_folder dir;
    ASSERT_TRUE(test_support::write_file(dir / "in.wav", c.wav));
    const run_result got = run_wavpour({dir / "in.wav", "0"}, {.stderr_to_stdout = true});
    EXPECT_EQ(got.out, naming(c.log, dir / "in.wav"));
  }
}

TEST(WavpourOutput, UsageLineOnStandardError) {
  const run_result got = run_wavpour({});
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.err, USAGE_LINE);
}

// The input is read in sequence, so it may be a regular file, standard input
// through a pipe (/dev/stdin) or a FIFO; all must give the same run. A regular
// file is also written with holes where it holds only zeros, which the walk
// steps over without reading them.
enum feed_kind { FROM_FILE, FROM_SPARSE_FILE, FROM_STDIN, FROM_FIFO };

// Writes `image` leaving out every aligned 4 KiB block of zeros, so that the
// file system may keep it as a hole.
bool write_leaving_holes(const std::string& path, const bytes& image) {
  constexpr std::size_t BLOCK = 4096;
  if (!test_support::write_sparse_file(path, static_cast<long long>(image.size()))) return false;
  std::fstream file(test_support::fs_path(path), std::ios::in | std::ios::out | std::ios::binary);
  for (std::size_t at = 0; at < image.size(); at += BLOCK) {
    const std::size_t count = std::min(BLOCK, image.size() - at);
    const auto from = image.begin() + static_cast<std::ptrdiff_t>(at);
    if (std::all_of(from, from + static_cast<std::ptrdiff_t>(count), [](auto b) { return b == 0; }))
      continue;
    file.seekp(static_cast<std::streamoff>(at));
    file.write(reinterpret_cast<const char*>(&*from), static_cast<std::streamsize>(count));
  }
  file.close();
  return !file.fail();
}

struct fed_run {
  std::string input;  // the name given to wavpour
  run_result got;
};

fed_run run_fed(feed_kind kind, const bytes& wav, const char* mode,
                const test_support::scratch_folder& dir) {
  switch (kind) {
    case FROM_FILE:
    case FROM_SPARSE_FILE: {
      const std::string path = dir / "in.wav";
      EXPECT_TRUE(kind == FROM_FILE ? test_support::write_file(path, wav)
                                    : write_leaving_holes(path, wav));
      return {path, run_wavpour({path, mode})};
    }
    case FROM_STDIN:
      return {"/dev/stdin",
              run_wavpour({"/dev/stdin", mode}, {.feed_stdin = true, .stdin_bytes = wav})};
    case FROM_FIFO: {
      const std::string path = dir / "in.fifo";
      fifo_writer writer(path, wav);
      EXPECT_TRUE(writer.made());
      fed_run run{writer.path(), run_wavpour({writer.path(), mode})};
      writer.finish();
      return run;
    }
  }
  return {};
}

struct feed_case {
  const char* name;
  bytes wav;
  std::string out;
  std::string err = {};  // FILE stands for the input's name
  int status = 0;
  const char* mode = "0";
};

constexpr std::size_t MIB = 1 << 20;

const feed_case feed_cases[] = {
    {.name = "converted",
     .wav = mono_wav(8000, {0, 255, 128}),
     .out = head(8000, "1.000000") + "defb &00,&0f,&0d"},
    {.name = "three_channels_converted",
     .wav = mono_wav(8000, {0, 255, 128}),
     .out = head(8000, "1.000000") + "defb &00,&ff,&80",
     .mode = "2"},
    // Far more than a pipe holds at once: the reader goes through it in
    // sequence while the writer is still writing.
    {.name = "data_behind_a_1_mib_junk_chunk",
     .wav = riff_wave({chunk("fmt ", fmt_body(1, 1, 8000)), chunk("junk", bytes(MIB, 'j')),
                       chunk("data", {0, 255, 128})}),
     .out = head(8000, "1.000000") + "defb &00,&0f,&0d"},
    {.name = "streamed_sizes",
     .wav = with_u32(with_u32(mono_wav(8000, {0, 255}), 4, 0x7ffff024u), 40, 0x7ffff000u),
     .out = head(8000, "1.000000") + "defb &00,&0f"},
    {.name = "sixteen_bit_read_as_samples",
     .wav = with_width(16, {0x00, 0x80, 0xff, 0x7f, 0x00, 0x00}),
     .out = head(8000, "1.000000") + "defb &00,&0f,&0d"},
    // Longer than the 4096 samples converted: warned about when the input has a
    // byte past them, whatever the size declared.
    {.name = "one_byte_longer_than_converted",
     .wav = mono_wav(8000, bytes(4097, 128)),
     .out = head(8000, "1.000000") + repeated(LINE_OF_SILENCE, 512),
     .err = long_sound_warning("FILE", 4097,
                               "0.51 s of 0.51 s at 8000 Hz; -n 4097 converts them all")},
    {.name = "longer_at_22050",
     .wav = mono_wav(22050, bytes(26240, 128)),
     .out = head(22050, "2.756250") + repeated(LINE_OF_SILENCE, 185) +
            "defb &0d,&0d,&0d,&0d,&0d,&0d,&0d",
     .err = long_sound_warning("FILE", 26240,
                               "0.19 s of 1.19 s at 22050 Hz; -n 26240 converts them all")},
    {.name = "longer_at_4000",
     .wav = mono_wav(4000, bytes(4200, 128)),
     .out = head(4000, "0.500000") + repeated(LINE_OF_SILENCE, 1024),
     .err = long_sound_warning("FILE", 4200,
                               "1.02 s of 1.05 s at 4000 Hz; -n 4200 converts them all")},
    // The cap counts samples, two bytes each at 16 bits.
    {.name = "sixteen_bit_longer_counted_in_samples",
     .wav = with_width(16, bytes(10000, 0)),
     .out = head(8000, "1.000000") + repeated(LINE_OF_SILENCE, 512),
     .err = long_sound_warning("FILE", 5000, FIVE_THOUSAND_AT_8000)},
    {.name = "sixteen_bit_of_the_cap_quiet",
     .wav = with_width(16, bytes(8192, 0)),
     .out = head(8000, "1.000000") + repeated(LINE_OF_SILENCE, 512)},
    {.name = "longer_without_a_width_in_bytes",
     .wav = riff_wave({chunk("fmt ", fmt_without_width()), chunk("data", bytes(5000, 128))}),
     .out = head(8000, "1.000000") + repeated(LINE_OF_SILENCE, 512),
     .err = long_sound_warning("FILE", 5000, FIVE_THOUSAND_AT_8000)},
    {.name = "exactly_as_long_as_converted",
     .wav = mono_wav(8000, bytes(4096, 128)),
     .out = head(8000, "1.000000") + repeated(LINE_OF_SILENCE, 512)},
    {.name = "declared_longer_but_cut_at_4096",
     .wav = with_u32(mono_wav(8000, bytes(4096, 128)), 40, 4097),
     .out = head(8000, "1.000000") + repeated(LINE_OF_SILENCE, 512)},
    {.name = "declared_4096_then_another_chunk",
     .wav = riff_wave({chunk("fmt ", fmt_body(1, 1, 8000)), chunk("data", bytes(4096, 128)),
                       chunk("junk", {1, 2})}),
     .out = head(8000, "1.000000") + repeated(LINE_OF_SILENCE, 512)},
    {.name = "stereo_rejected",
     .wav = riff_wave({chunk("fmt ", fmt_body(1, 2, 8000)), chunk("data", {1, 2})}),
     .out = "data:\n" + format_lines(1, 2, 8000),
     .err = refused("not mono PCM (format tag 1, 2 channels)"),
     .status = 1},
    {.name = "cut_short_in_a_chunk_header",
     .wav = cut(mono_wav(8000, {1, 2}), 40),
     .out = "data:\n" + format_lines(1, 1, 8000),
     .err = rejected("cut short in a chunk header"),
     .status = 1},
    // Zeros read as chunks of id 0 and size 0, 8 bytes each: a walk of many
    // steps within every block read.
    {.name = "data_behind_256_kib_of_empty_chunks",
     .wav = riff_wave(
         {chunk("fmt ", fmt_body(1, 1, 8000)), bytes(256 * 1024, 0), chunk("data", {0, 255, 128})}),
     .out = head(8000, "1.000000") + "defb &00,&0f,&0d"},
    {.name = "empty_chunks_up_to_the_end_cut_short",
     .wav = with_u32(riff_wave({chunk("fmt ", fmt_body(1, 1, 8000)), bytes(256 * 1024 + 4, 0)}), 4,
                     0xffffffffu),
     .out = "data:\n" + format_lines(1, 1, 8000),
     .err = rejected("cut short in a chunk header"),
     .status = 1},
    // Zeros up to an offset the walk does not step to, here at 256 KiB, where
    // a hole may end: the "data" after them is read as part of a chunk header.
    {.name = "data_behind_empty_chunks_off_the_walks_steps",
     .wav = riff_wave({chunk("fmt ", fmt_body(1, 1, 8000)), bytes(256 * 1024 - 36, 0),
                       chunk("data", {0, 255, 128})}),
     .out = "data:\n" + format_lines(1, 1, 8000),
     .err = rejected("chunk sizes do not add up to the RIFF size"),
     .status = 1},
    // An empty chunk whose size lies past 256 KiB: its header spans the end of
    // a hole there.
    {.name = "chunk_header_across_the_end_of_empty_chunks",
     .wav = riff_wave({chunk("fmt ", fmt_body(1, 1, 8000)), bytes(256 * 1024 - 36, 0),
                       bytes{8, 0, 0, 0}, bytes(8, 'x'), chunk("data", {0, 255, 128})}),
     .out = head(8000, "1.000000") + "defb &00,&0f,&0d"},
    {.name = "fmt_behind_256_kib_of_empty_chunks",
     .wav = riff_wave(
         {bytes(256 * 1024, 0), chunk("fmt ", fmt_body(1, 1, 8000)), chunk("data", {0, 255, 128})}),
     .out = head(8000, "1.000000") + "defb &00,&0f,&0d"},
    {.name = "empty_chunks_to_the_very_end_cut_short",
     .wav = with_u32(riff_wave({chunk("fmt ", fmt_body(1, 1, 8000)), bytes(256 * 1024, 0)}), 4,
                     0xffffffffu),
     .out = "data:\n" + format_lines(1, 1, 8000),
     .err = rejected("cut short in a chunk header"),
     .status = 1},
    // The RIFF size ends the walk amid the empty chunks: on a chunk's end, or
    // 5 bytes into one.
    {.name = "riff_size_ends_amid_empty_chunks",
     .wav = with_u32(riff_wave({chunk("fmt ", fmt_body(1, 1, 8000)), bytes(256 * 1024, 0),
                                chunk("data", {0, 255, 128})}),
                     4, 4 + 24 + 128 * 1024),
     .out = "data:\n" + format_lines(1, 1, 8000),
     .err = rejected("no \"data\" chunk after the \"fmt \" chunk"),
     .status = 1},
    {.name = "riff_size_overshot_amid_empty_chunks",
     .wav = with_u32(riff_wave({chunk("fmt ", fmt_body(1, 1, 8000)), bytes(256 * 1024, 0),
                                chunk("data", {0, 255, 128})}),
                     4, 4 + 24 + 128 * 1024 + 3),
     .out = "data:\n" + format_lines(1, 1, 8000),
     .err = rejected("chunk sizes do not add up to the RIFF size"),
     .status = 1},
    {.name = "riff_size_ends_amid_empty_chunks_before_fmt",
     .wav = with_u32(riff_wave({bytes(256 * 1024, 0), chunk("fmt ", fmt_body(1, 1, 8000)),
                                chunk("data", {0, 255, 128})}),
                     4, 4 + 64 * 1024),
     .out = "data:\n",
     .err = rejected("no \"fmt \" chunk"),
     .status = 1},
    {.name = "no_data_chunk_behind_1_mib_junk",
     .wav = riff_wave({chunk("fmt ", fmt_body(1, 1, 8000)), chunk("junk", bytes(MIB, 'j'))}),
     .out = "data:\n" + format_lines(1, 1, 8000),
     .err = rejected("no \"data\" chunk after the \"fmt \" chunk"),
     .status = 1},
};

void PrintTo(const feed_case& c, std::ostream* os) { *os << c.name; }

class WavpourFed : public testing::TestWithParam<feed_case> {};

TEST_P(WavpourFed, FileStdinAndFifoAlike) {
  const feed_case& c = GetParam();
  for (const feed_kind kind : {FROM_FILE, FROM_SPARSE_FILE, FROM_STDIN, FROM_FIFO}) {
    const char* const kinds[] = {"file", "file with holes", "stdin", "fifo"};
    SCOPED_TRACE(kinds[kind]);
    const test_support::scratch_folder dir;
    const fed_run run = run_fed(kind, c.wav, c.mode, dir);
    EXPECT_EQ(run.got.out, c.out);
    EXPECT_EQ(run.got.err, naming(c.err, run.input, kind == FROM_FILE || kind == FROM_SPARSE_FILE));
    EXPECT_EQ(run.got.status, c.status);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, WavpourFed, testing::ValuesIn(feed_cases),
                         test_support::case_name());

// The sox hint names the input and its output as the system's shell must be
// given them: quoted when a name holds a character the shell would split the
// word at or expand, in single quotes for a POSIX shell, in double quotes for
// cmd. The output is the input with -8k before its extension.
struct hint_case {
  const char* name;
  std::string file;
  std::string in;   // the file in the hint
  std::string out;  // its output
};

std::vector<hint_case> hint_cases() {
#ifndef _WIN32
  return {
      {"plain", "voice-1_a.b+c,d@e%f=g.wav", "voice-1_a.b+c,d@e%f=g.wav",
       "voice-1_a.b+c,d@e%f=g-8k.wav"},
      {"in_a_folder", "sub/voice.wav", "sub/voice.wav", "sub/voice-8k.wav"},
      {"up_a_folder", "../a/voice.wav", "../a/voice.wav", "../a/voice-8k.wav"},
      {"no_extension", "sub.d/voice", "sub.d/voice", "sub.d/voice-8k.wav"},
      {"not_ascii", "звук.wav", "звук.wav", "звук-8k.wav"},
      {"space", "my voice.wav", "'my voice.wav'", "'my voice-8k.wav'"},
      {"single_quote", "it's.wav", "'it'\\''s.wav'", "'it'\\''s-8k.wav'"},
      {"dollar", "$HOME.wav", "'$HOME.wav'", "'$HOME-8k.wav'"},
      {"ampersand_semicolon_brackets", "a&b;(c).wav", "'a&b;(c).wav'", "'a&b;(c)-8k.wav'"},
      {"backslash_and_double_quote", "a\\b\"c.wav", "'a\\b\"c.wav'", "'a\\b\"c-8k.wav'"},
      // sox expands patterns in its names itself: such a name is not given.
      {"tilde_first", "~x.wav", "IN.wav", "IN-8k.wav"},
      {"star", "*.wav", "IN.wav", "IN-8k.wav"},
      {"brackets", "take[1].wav", "IN.wav", "IN-8k.wav"},
      {"braces", "{a,b}.wav", "IN.wav", "IN-8k.wav"},
      // sox takes a name that starts with - as an option, with | as a command.
      {"dash_first", "-x.wav", "./-x.wav", "./-x-8k.wav"},
      {"bar_first", "|x.wav", "'./|x.wav'", "'./|x-8k.wav'"},
  };
#else
  return {
      {"plain", "voice-1_a.b+c@e.wav", "voice-1_a.b+c@e.wav", "voice-1_a.b+c@e-8k.wav"},
      {"in_a_folder", "sub\\voice.wav", "sub\\voice.wav", "sub\\voice-8k.wav"},
      {"up_a_folder", "..\\a\\voice.wav", "..\\a\\voice.wav", "..\\a\\voice-8k.wav"},
      {"no_extension", "sub.d\\voice", "sub.d\\voice", "sub.d\\voice-8k.wav"},
      {"not_ascii", "звук.wav", "звук.wav", "звук-8k.wav"},
      {"space", "my voice.wav", "\"my voice.wav\"", "\"my voice-8k.wav\""},
      {"comma_semicolon_equals", "a,b;c=d.wav", "\"a,b;c=d.wav\"", "\"a,b;c=d-8k.wav\""},
      {"ampersand_brackets", "a&b(c).wav", "\"a&b(c).wav\"", "\"a&b(c)-8k.wav\""},
      {"brackets", "take[1].wav", "IN.wav", "IN-8k.wav"},
      {"dash_first", "-x.wav", "./-x.wav", "./-x-8k.wav"},
  };
#endif
}

void PrintTo(const hint_case& c, std::ostream* os) { *os << c.name; }

class WavpourHints : public testing::TestWithParam<hint_case> {};

TEST_P(WavpourHints, NameTheFilesForTheShell) {
  const hint_case& c = GetParam();
  const test_support::scratch_folder dir;
  for (const char* folder : {"a", "b", "b/sub", "b/sub.d"})
    ASSERT_TRUE(test_support::make_folder(dir / folder));
  std::string file = c.file;
  std::replace(file.begin(), file.end(), '\\', '/');
#ifndef _WIN32
  if (c.file.find('"') != std::string::npos) file = c.file;
#endif
  ASSERT_TRUE(test_support::write_file(
      dir / ("b/" + file),
      riff_wave({chunk("fmt ", fmt_body(1, 2, 8000)), chunk("data", {1, 2})})));
  const run_result got = run_wavpour({c.file, "0"}, {.folder = dir / "b"});
  EXPECT_EQ(got.err, wavpour_reason(c.file, "not mono PCM (format tag 1, 2 channels)") +
                         conversion_hint(c.file, c.in, c.out));
  EXPECT_EQ(got.status, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, WavpourHints, testing::ValuesIn(hint_cases()),
                         test_support::case_name());

#ifndef _WIN32
// A name in /dev or /proc, however the folder is spelt, is standard input's
// own in this run (here a regular file) and another file in the next command.
TEST(WavpourHints, NoProcessStreamNamedAgain) {
  const test_support::scratch_folder dir;
  ASSERT_TRUE(test_support::write_file(
      dir / "in.wav", riff_wave({chunk("fmt ", fmt_body(1, 2, 8000)), chunk("data", {1, 2})})));
  for (const std::string name :
       {"/dev/stdin", "//dev/stdin", "/dev/../dev/stdin", "/proc/self/fd/0"}) {
    SCOPED_TRACE(name);
    const run_result got = run_wavpour({name, "0"}, {.stdin_path = dir / "in.wav"});
    EXPECT_EQ(got.err, wavpour_reason(name, "not mono PCM (format tag 1, 2 channels)") +
                           conversion_hint(name, "IN.wav", "IN-8k.wav"));
  }
}
#endif
// The hint's output is never the input itself: where the first name it would
// give is a link to the input, and the next one too, it adds -8k until the
// name is free of it. Another file under the first name is no reason to move
// on: it is what an earlier conversion left.
TEST(WavpourHintOutput, NotTheInputThroughALink) {
  const test_support::scratch_folder dir;
  const bytes stereo = riff_wave({chunk("fmt ", fmt_body(1, 2, 8000)), chunk("data", {1, 2})});
  ASSERT_TRUE(test_support::write_file(dir / "voice.wav", stereo));
  std::error_code failed;
  for (const char* link : {"voice-8k.wav", "voice-8k-8k.wav"}) {
    std::filesystem::create_hard_link(test_support::fs_path(dir / "voice.wav"),
                                      test_support::fs_path(dir / link), failed);
    if (failed) GTEST_SKIP() << "no hard link here: " << failed.message();
  }

  const run_result voice = run_wavpour({"voice.wav", "0"}, {.folder = dir.path()});
  EXPECT_EQ(voice.err, wavpour_reason("voice.wav", "not mono PCM (format tag 1, 2 channels)") +
                           conversion_hint("voice.wav", "voice.wav", "voice-8k-8k-8k.wav"));
  ASSERT_TRUE(test_support::write_file(dir / "third.wav", stereo));
  ASSERT_TRUE(test_support::write_file(dir / "third-8k.wav", stereo));
  const run_result third = run_wavpour({"third.wav", "0"}, {.folder = dir.path()});
  EXPECT_EQ(third.err, wavpour_reason("third.wav", "not mono PCM (format tag 1, 2 channels)") +
                           conversion_hint("third.wav", "third.wav", "third-8k.wav"));
}

// Levels at 8000 Hz, one per sample, as the level table gives them.
std::string level_lines(const bytes& samples) {
  level_map map;
  build_level_map(map);
  std::string text;
  char value[8];
  for (std::size_t i = 0; i < samples.size(); i++) {
    std::snprintf(value, sizeof value, "&%02x", static_cast<unsigned>(map.setting[samples[i]]));
    text += (i % 8 == 0 ? "defb " : ",") + std::string(value) + (i % 8 == 7 ? "\n" : "");
  }
  return text;
}

// The header of a WAV written to a pipe: RIFF and data sizes as placeholders.
bytes streamed_header(std::uint32_t rate, std::uint32_t riff_size, std::uint32_t data_size) {
  return with_u32(with_u32(mono_wav(rate, {}), 4, riff_size), 40, data_size);
}

// What the warning says of a sound that is longer than any cap takes.
const std::string PAST_THE_LARGEST_CAP =
    "0.51 s at 8000 Hz; -n 1048576, the most, converts 131.07 s";

// A stream far longer than anything converted: only the first 4096 samples count.
TEST(WavpourStream, PlaceholderSizeThroughStdinStopsAt4096) {
  bytes wav = streamed_header(8000, 0x7ffff024u, 0x7ffff000u);
  const bytes samples = ramp(300 * 1024);
  wav.insert(wav.end(), samples.begin(), samples.end());

  const run_result got = run_wavpour({"/dev/stdin", "0"}, {.feed_stdin = true, .stdin_bytes = wav});
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.err, long_sound_warning("/dev/stdin", 0x7ffff000u, PAST_THE_LARGEST_CAP));
  EXPECT_EQ(got.out, head(8000, "1.000000") + level_lines(ramp(4096)));
}

// An endless stream: the writer goes on until wavpour closes the FIFO, which it
// must do after the header and 4096 samples, long before the writer's 256 MiB.
TEST(WavpourStream, EndlessFifoReadOnlyAsFarAsNeeded) {
  const test_support::scratch_folder dir;
  fifo_writer writer(dir / "in.fifo", streamed_header(8000, 0xffffffffu, 0xffffffffu),
                     {.filler = 256 * MIB});
  ASSERT_TRUE(writer.made());
  const run_result got = run_wavpour({writer.path(), "0"});
  writer.finish();

  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.err, long_sound_warning(writer.path(), 0xffffffffu, PAST_THE_LARGEST_CAP));
  EXPECT_EQ(got.out, head(8000, "1.000000") + repeated(LINE_OF_SILENCE, 512));
  EXPECT_TRUE(writer.reader_left_early());
  // What the FIFO took: the 44 header bytes and 4096 samples read, plus at
  // most what the pipe buffer and the writer's last piece held.
  EXPECT_LT(writer.written(), 4 * MIB);
}

// A producer that keeps the FIFO open after the WAV, as `(cat x.wav; sleep 9)`
// does: a read takes what the FIFO has, so the run ends with what it needs and
// never waits for a block to fill or for the writer to close.
struct held_case {
  const char* name;
  bytes wav;
  std::string out;
  std::string err = {};  // FILE stands for the FIFO's name
};

void PrintTo(const held_case& c, std::ostream* os) { *os << c.name; }

class WavpourHeldFifo : public testing::TestWithParam<held_case> {};

TEST_P(WavpourHeldFifo, EndsWhileTheWriterHoldsItOpen) {
  const held_case& c = GetParam();
  const test_support::scratch_folder dir;
  fifo_writer writer(dir / "in.fifo", c.wav, {.hold_open = true});
  ASSERT_TRUE(writer.made());
  const run_result got = run_wavpour({writer.path(), "0"});
  writer.finish();

  EXPECT_EQ(got.out, c.out);
  EXPECT_EQ(got.err, naming(c.err, writer.path()));
  EXPECT_EQ(got.status, 0);
  EXPECT_TRUE(writer.reader_left_while_held())
      << "wavpour read on until the writer gave up holding the FIFO open";
}

// Streamed as sox writes to a pipe: placeholder sizes, and here 5000 samples,
// more than the 4096 converted and the one byte past them.
const held_case held_cases[] = {
    {.name = "small_wav",
     .wav = mono_wav(8000, {0, 255, 128}),
     .out = head(8000, "1.000000") + "defb &00,&0f,&0d"},
    {.name = "streamed_wav",
     .wav =
         [] {
           bytes wav = streamed_header(8000, 0xffffffffu, 0xffffffffu);
           wav.insert(wav.end(), 5000, 128);
           return wav;
         }(),
     .out = head(8000, "1.000000") + repeated(LINE_OF_SILENCE, 512),
     .err = long_sound_warning("FILE", 0xffffffffu, PAST_THE_LARGEST_CAP)},
};

INSTANTIATE_TEST_SUITE_P(Cases, WavpourHeldFifo, testing::ValuesIn(held_cases),
                         test_support::case_name());

// Writes head, then a hole of `hole` bytes the file system need not store,
// then tail.
bool write_with_hole(const std::string& path, const bytes& head, std::uint64_t hole,
                     const bytes& tail) {
  if (!test_support::write_sparse_file(path, static_cast<long long>(head.size() + hole)))
    return false;
  std::fstream file(test_support::fs_path(path), std::ios::in | std::ios::out | std::ios::binary);
  file.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
  file.seekp(static_cast<std::streamoff>(head.size() + hole));
  file.write(reinterpret_cast<const char*>(tail.data()), static_cast<std::streamsize>(tail.size()));
  file.close();
  return !file.fail();
}

TEST(WavpourLargeFile, DataBehindA64MiBJunkChunk) {
  constexpr std::uint32_t JUNK = 64 << 20;
  const bytes tail = chunk("data", {0, 255, 128});
  bytes start = riff_wave({chunk("fmt ", fmt_body(1, 1, 8000)), chunk_claiming("junk", JUNK, {})});
  start = with_u32(start, 4, static_cast<std::uint32_t>(start.size() - 8 + JUNK + tail.size()));

  const test_support::scratch_folder dir;
  ASSERT_TRUE(write_with_hole(dir / "in.wav", start, JUNK, tail));
  ASSERT_EQ(std::filesystem::file_size(test_support::fs_path(dir / "in.wav")),
            start.size() + JUNK + tail.size());

  const run_result got = run_wavpour({dir / "in.wav", "0"});
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.out, head(8000, "1.000000") + "defb &00,&0f,&0d");
}

}  // namespace
