// wavpour: turns a mono PCM WAV file into Z80 assembler defb lines for sample
// playback through the PSG, resampled to 8000 Hz.
//
//   wavpour file.wav mode     mode 0: PSG volume levels, mode 1: packed bits,
//                             mode 2: sample values for a three-channel player
//
// Status 1 for a bad command line, an input with nothing to convert (the output
// then stops early and standard error says why) or a standard output that
// cannot be written.

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "convert.h"
#include "level_map.h"
#include "output_sink.h"
#include "platform.h"
#include "wav_scan.h"

// atoi's reading (leading blanks, a sign, digits, anything after ignored, no
// number at all is 0), without atoi's undefined result out of range.
static bool read_mode(const char* text, int& mode) {
  errno = 0;
  const long value = std::strtol(text, nullptr, 10);
  if (errno == ERANGE || value < OUT_LEVELS || value > OUT_PSG3) return false;
  mode = static_cast<int>(value);
  return true;
}

// Every byte is read as one unsigned 8-bit sample, whatever width the file
// declares; a file of wider samples still converts, but the user hears of it.
static void warn_about_sample_width(const char* path, const wav_data& wav) {
  if (wav.bits_per_sample == 0 || wav.bits_per_sample == 8) return;
  std::fprintf(stderr,
               "wavpour: %s: warning: %u-bit samples; each byte is read as one 8-bit sample "
               "(make an 8-bit file with: sox in.wav -b 8 out.wav)\n",
               path, wav.bits_per_sample);
}

int main(int argc, char** argv) {
  platform_arguments(argc, argv);
  standard_output_begin();
  if (argc < 3) {
    std::fprintf(stderr, "usage: wavpour file.wav mode (0 levels, 1 bits, 2 three channels)\n");
    return 1;
  }

  int mode = OUT_LEVELS;
  if (!read_mode(argv[2], mode)) {
    std::fprintf(stderr, "wavpour: mode must be 0 (levels), 1 (bits) or 2 (three channels): %s\n",
                 argv[2]);
    return 1;
  }

  level_map map;
  build_level_map(map);

  static output_sink out;
  open_standard_output_sink(out);
  sink_print(out, "data:\n");

  const char* path = argv[1];
  static wav_data wav;
  const int scanned = scan_wav(path, out, wav);
  if (scanned == SCAN_DATA_FOUND) {
    warn_about_sample_width(path, wav);
    convert_samples(wav, mode, map, out);
  }

  int status = 0;
  if (sink_finish(out) != 0) {
    std::fprintf(stderr, "wavpour: cannot write to standard output\n");
    status = 1;
  }
  if (scanned != SCAN_DATA_FOUND) {
    char reason[128];
    describe_scan_result(scanned, wav, reason, sizeof reason);
    std::fprintf(stderr, "wavpour: %s: %s\n", path, reason);
    status = 1;
  }
  return status;
}
