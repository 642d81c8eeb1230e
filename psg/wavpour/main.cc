// wavpour: turns a mono PCM WAV file into Z80 assembler defb lines for sample
// playback through the PSG, resampled to 8000 Hz.
//
//   wavpour [-n samples] file.wav mode [label]
//     mode 0: PSG volume levels, mode 1: packed bits, mode 2: sample values for
//     a three-channel player; the label names the data (default "data"); -n
//     sets the cap on source samples read (default 4096)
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
    "usage: wavpour [-n samples] file.wav mode [label] (mode 0 levels, 1 bits, 2 three "
    "channels)\n";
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

// A character a shell takes as part of a word without quotes: in cmd, which
// splits at , ; = too, the backslash and the colon of a path besides.
static bool is_plain_in_shell(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  if (static_cast<unsigned char>(c) >= 0x80) return true;
  if (shell_is_cmd()) return std::strchr("_-./\\:+@", c) != nullptr;
  return std::strchr("_-./+,:@%=", c) != nullptr;
}

// `path` as a command line in a hint should give it: as it is when every
// character is plain, else quoted: in cmd in double quotes (a Windows name
// holds none), elsewhere in single quotes with each ' written '\''.
static std::string shell_word(const std::string& path) {
  bool plain = !path.empty();
  for (char c : path) plain = plain && is_plain_in_shell(c);
  if (plain) return path;
  if (shell_is_cmd()) return "\"" + path + "\"";
  std::string word = "'";
  for (char c : path) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

// Whether sox, which expands patterns in its file names itself, would take
// `path` as a pattern (*, ?, [...], {a,b}, a leading ~) and read or write
// other files than the one named.
static bool is_sox_pattern(const char* path) {
  return path[0] == '~' || std::strpbrk(path, "*?[]{}") != nullptr;
}

// A name another command can open again: a regular file's, not one of the
// names of the run's own descriptors (/dev/stdin, /dev/fd/3, /proc/...), and
// not one sox would expand.
static bool can_be_named_again(const char* path, const wav_data& wav) {
  return wav.regular_file && !in_process_folder(path) && !is_sox_pattern(path);
}

// `path` as sox should read it as a file name: a relative name that starts
// with "-" (an option to sox) or "|" (a command to run) behind "./".
static std::string as_sox_file(const char* path) {
  return path[0] == '-' || path[0] == '|' ? std::string("./") + path : std::string(path);
}

// Where the file's extension starts in `path` (its last "." after the last
// folder separator, not the first character of the name), or npos.
static std::size_t extension_at(const std::string& path) {
  const char* separators = shell_is_cmd() ? "/\\:" : "/";
  const std::size_t name = path.find_last_of(separators);
  const std::size_t first = name == std::string::npos ? 0 : name + 1;
  const std::size_t dot = path.rfind('.');
  return dot == std::string::npos || dot <= first ? std::string::npos : dot;
}

// The name a conversion of `path` is written to: "-8k" before its extension
// (and ".wav" after it when it has none), once more as long as that names the
// input itself, through a link or a name in another case.
static std::string converted_name(const std::string& path, const wav_data& wav) {
  std::string name = path;
  do {
    const std::size_t dot = extension_at(name);
    name = dot == std::string::npos ? name + "-8k.wav" : name.insert(dot, "-8k");
  } while (names_file(name.c_str(), wav.identity));
  return name;
}

// One sox command that makes a file wavpour reads whole: 8-bit unsigned, mono,
// 8000 Hz, without dither. It never names the input as its output; an input
// that cannot be named again is written IN.wav, for the user to replace.
static std::string conversion_command(const char* path, const wav_data& wav) {
  const bool named = can_be_named_again(path, wav);
  const std::string in = named ? as_sox_file(path) : "IN.wav";
  const std::string out = named ? converted_name(in, wav) : "IN-8k.wav";
  return "sox -D " + shell_word(in) + " -r " + std::to_string(OUTPUT_RATE) +
         " -c 1 -b 8 -e unsigned-integer " + shell_word(out);
}

// Only the first sample_cap samples are converted; a longer sound is never
// cut without a word, nor without the switch that takes all of it.
static void warn_about_length(const char* path, const wav_data& wav) {
  if (!wav.more_data) return;
  const std::uint64_t declared = wav.data_size / wav.sample_bytes;
  const double rate = static_cast<double>(wav.sample_rate);
  char whole[96];
  if (declared <= LARGEST_SAMPLE_CAP)
    std::snprintf(whole, sizeof whole, " of %.2f s at %u Hz; -n %llu converts them all",
                  static_cast<double>(declared) / rate, static_cast<unsigned>(wav.sample_rate),
                  static_cast<unsigned long long>(declared));
  else
    std::snprintf(whole, sizeof whole, " at %u Hz; -n %u, the most, converts %.2f s",
                  static_cast<unsigned>(wav.sample_rate), LARGEST_SAMPLE_CAP,
                  LARGEST_SAMPLE_CAP / rate);
  print_error(
      "wavpour: %s: warning: only the first %u of the %llu samples the \"data\" chunk "
      "declares are converted (%.2f s%s)\n",
      path, wav.sample_cap, static_cast<unsigned long long>(declared), wav.sample_cap / rate,
      whole);
}

// "-n" and its count of samples, when the arguments start with them: the
// count in `cap` (1 to LARGEST_SAMPLE_CAP, digits only). False when the count
// is no such number.
static bool read_sample_cap(int argc, char** argv, int& first, std::uint32_t& cap) {
  first = 1;
  if (argc < 2 || std::strcmp(argv[1], "-n") != 0) return true;
  first = 3;
  if (argc < 3) return false;
  const char* text = argv[2];
  while (text[0] == '0' && text[1] >= '0' && text[1] <= '9') text++;  // 0005 is 5
  std::uint64_t value = 0;
  std::size_t digits = 0;
  for (; text[digits] >= '0' && text[digits] <= '9' && digits < 8; digits++)
    value = value * 10 + static_cast<unsigned>(text[digits] - '0');
  if (digits == 0 || text[digits] != '\0' || value < 1 || value > LARGEST_SAMPLE_CAP) return false;
  cap = static_cast<std::uint32_t>(value);
  return true;
}

int main(int argc, char** argv) {
  platform_arguments(argc, argv);
  standard_output_begin();
  int first = 1;
  std::uint32_t cap = MAX_SOURCE_SAMPLES;
  const bool cap_read = read_sample_cap(argc, argv, first, cap);
  const int given = argc - first;  // the file, the mode and the label
  if (cap_read && given == 3 && !is_label(argv[first + 2]))
    print_error(
        "wavpour: \"%s\" is not a label: letters, digits and _, not starting with a "
        "digit\n",
        argv[first + 2]);
  if (!cap_read || given < 2 || given > 3 || (given == 3 && !is_label(argv[first + 2]))) {
    print_error("%s", USAGE);
    return 1;
  }
  const char* path = argv[first];
  const char* mode_text = argv[first + 1];
  const char* label = given == 3 ? argv[first + 2] : DEFAULT_LABEL;

  int mode = OUT_LEVELS;
  if (!read_mode(mode_text, mode)) {
    print_error("wavpour: mode must be 0 (levels), 1 (bits) or 2 (three channels): %s\n",
                mode_text);
    return 1;
  }
  if (!is_whole_number(mode_text))
    print_error("wavpour: %s: warning: mode \"%s\" is not a whole number; read as %d\n", path,
                mode_text, mode);

  level_map map;
  build_level_map(map);

  open_standard_output_sink(out);
  sink_write_text(out, label);
  sink_write(out, ":\n", 2);

  static wav_data wav;
  const int scanned = scan_wav(path, out, wav, cap);
  if (scanned == SCAN_DATA_FOUND) {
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
    if (scan_wants_conversion(scanned))
      print_error("wavpour: %s: convert it first with: %s\n", path,
                  conversion_command(path, wav).c_str());
    status = 1;
  }
  return status;
}
