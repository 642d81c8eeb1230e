// wavpour: turns a mono PCM WAV file into Z80 assembler defb lines for sample
// playback through the PSG, resampled to 8000 Hz.
//
//   wavpour file.wav mode [label]   mode 0: PSG volume levels, mode 1: packed bits,
//                                   mode 2: sample values for a three-channel player;
//                                   the label names the data (default "data")
//
// Status 1 for a bad command line, an input with nothing to convert (the output
// then stops early and standard error says why) or a standard output that
// cannot be written. Warnings, one line each on standard error, change no status.

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "convert.h"
#include "level_map.h"
#include "output_sink.h"
#include "platform.h"
#include "wav_scan.h"

static const char USAGE[] =
    "usage: wavpour file.wav mode [label] (mode 0 levels, 1 bits, 2 three channels)\n";
static const char DEFAULT_LABEL[] = "data";

// Standard output's text, gathered in this buffer until it is full or the run
// ends, or until a line goes to standard error.
static output_sink out;

// Prints on standard error once what standard output has gathered has gone
// out, so that a log of both streams (> log 2>&1) reads in the order of the
// run.
static void print_error(const char* format, ...) WAVPOUR_PRINTF(1, 2);
static void print_error(const char* format, ...) {
  sink_flush(out);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
}

static bool is_letter_or_underscore(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// The shape of a label in Z80 assembler: a letter or "_", then letters, digits
// and "_". Register and directive names (hl, nz, defb, org) have it too, and an
// assembler refuses them; only the shape is checked. A word of a file name split
// at a space fails here.
static bool is_label(const char* text) {
  if (!is_letter_or_underscore(text[0])) return false;
  for (const char* c = text + 1; *c != '\0'; c++)
    if (!is_letter_or_underscore(*c) && !(*c >= '0' && *c <= '9')) return false;
  return true;
}

// An optional sign and 1 to 10 digits, nothing else.
static bool is_whole_number(const char* text) {
  if (*text == '+' || *text == '-') text++;
  std::size_t digits = 0;
  while (text[digits] >= '0' && text[digits] <= '9') digits++;
  return digits >= 1 && digits <= 10 && text[digits] == '\0';
}

// atoi's reading (leading blanks, a sign, digits, anything after ignored, no
// number at all is 0), without atoi's undefined result out of range.
static bool read_mode(const char* text, int& mode) {
  errno = 0;
  const long value = std::strtol(text, nullptr, 10);
  if (errno == ERANGE || value < OUT_LEVELS || value > OUT_PSG3) return false;
  mode = static_cast<int>(value);
  return true;
}

// A character a shell takes as part of a word without quotes; on Windows the
// backslash too, as it separates folders there.
static bool is_plain_in_shell(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  if (c == '\\') return backslash_separates_folders();
  return std::strchr("_-./+,:@%=", c) != nullptr || static_cast<unsigned char>(c) >= 0x80;
}

// `path` as a command line in a hint should give it: as it is when every
// character is plain, else in single quotes with each ' written '\''.
static std::string shell_word(const char* path) {
  bool plain = *path != '\0';
  for (const char* c = path; *c != '\0'; c++) plain = plain && is_plain_in_shell(*c);
  if (plain) return path;
  std::string word = "'";
  for (const char* c = path; *c != '\0'; c++) {
    if (*c == '\'')
      word += "'\\''";
    else
      word += *c;
  }
  return word + "'";
}

// Every byte is read as one unsigned 8-bit sample, whatever width the file
// declares; a file of wider samples still converts, but the user hears of it.
static void warn_about_sample_width(const char* path, const wav_data& wav) {
  if (wav.bits_per_sample == 0 || wav.bits_per_sample == 8) return;
  print_error(
      "wavpour: %s: warning: %u-bit samples; each byte is read as one 8-bit sample "
      "(make an 8-bit file with: sox -D %s -b 8 out.wav)\n",
      path, wav.bits_per_sample, shell_word(path).c_str());
}

// What the converted bytes hold of the sound: seconds at the width the "fmt "
// chunk declares (whole bytes, at least one a sample), or at one byte a sample,
// said so, when it declares none.
static void describe_bytes_used(const wav_data& wav, char* text, std::size_t size) {
  const unsigned bytes_per_sample = wav.bits_per_sample / 8 > 1 ? wav.bits_per_sample / 8 : 1;
  const double seconds =
      MAX_SOURCE_SAMPLES / (static_cast<double>(wav.sample_rate) * bytes_per_sample);
  std::snprintf(text, size, "%.2f s at %u Hz%s", seconds, static_cast<unsigned>(wav.sample_rate),
                wav.bits_per_sample == 0 ? " if each byte is one sample" : "");
}

// Only the first MAX_SOURCE_SAMPLES bytes are converted; a longer sound is
// never cut without a word. Above 8000 Hz those bytes hold less sound than in
// a file already at the output rate, so the hint is the whole conversion.
static void warn_about_length(const char* path, const wav_data& wav) {
  if (!wav.more_data) return;
  char held[64];
  describe_bytes_used(wav, held, sizeof held);
  const unsigned used = MAX_SOURCE_SAMPLES, declared = wav.data_size;
  std::string convert_first;
  if (wav.sample_rate > OUTPUT_RATE) {
    char hint[64];
    std::snprintf(hint, sizeof hint, "; %u bytes at %u Hz hold %.2f s: convert first with ", used,
                  OUTPUT_RATE, used / static_cast<double>(OUTPUT_RATE));
    convert_first = hint + ("sox -D " + shell_word(path) + " -r " + std::to_string(OUTPUT_RATE) +
                            " -c 1 -b 8 -e unsigned-integer out.wav");
  }
  print_error(
      "wavpour: %s: warning: only the first %u of the %u bytes the \"data\" chunk "
      "declares are converted (%s%s)\n",
      path, used, declared, held, convert_first.c_str());
}

int main(int argc, char** argv) {
  platform_arguments(argc, argv);
  standard_output_begin();
  if (argc < 3 || argc > 4 || (argc == 4 && !is_label(argv[3]))) {
    print_error("%s", USAGE);
    return 1;
  }
  const char* path = argv[1];
  const char* label = argc == 4 ? argv[3] : DEFAULT_LABEL;

  int mode = OUT_LEVELS;
  if (!read_mode(argv[2], mode)) {
    print_error("wavpour: mode must be 0 (levels), 1 (bits) or 2 (three channels): %s\n", argv[2]);
    return 1;
  }
  if (!is_whole_number(argv[2]))
    print_error("wavpour: %s: warning: mode \"%s\" is not a whole number; read as %d\n", path,
                argv[2], mode);

  level_map map;
  build_level_map(map);

  open_standard_output_sink(out);
  sink_print(out, "%s:\n", label);

  static wav_data wav;
  const int scanned = scan_wav(path, out, wav);
  if (scanned == SCAN_DATA_FOUND) {
    warn_about_sample_width(path, wav);
    warn_about_length(path, wav);
    convert_samples(wav, mode, map, out);
  }

  int status = 0;
  if (sink_finish(out) != 0) {
    print_error("wavpour: cannot write to standard output\n");
    status = 1;
  }
  if (scanned != SCAN_DATA_FOUND) {
    char reason[128];
    describe_scan_result(scanned, wav, reason, sizeof reason);
    print_error("wavpour: %s: %s\n", path, reason);
    status = 1;
  }
  return status;
}
