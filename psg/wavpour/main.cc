// wavpour: turns a mono PCM WAV file into Z80 assembler defb lines for sample
// playback through the PSG, resampled to 8000 Hz.
//
//   wavpour file.wav mode     mode 0: PSG volume levels, mode 1: packed bits
//
// Status 0 also when the file is missing or not mono PCM (the output then
// stops early); 1 for a bad command line or when standard output fails.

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
  if (errno == ERANGE || (value != OUT_LEVELS && value != OUT_BITS)) return false;
  mode = static_cast<int>(value);
  return true;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: wavpour file.wav mode\n");
    return 1;
  }

  int mode = OUT_LEVELS;
  if (!read_mode(argv[2], mode)) {
    std::fprintf(stderr, "wavpour: mode must be 0 (levels) or 1 (bits): %s\n", argv[2]);
    return 1;
  }

  level_map map;
  build_level_map(map);

  standard_output_begin();
  output_sink out = standard_output_sink();
  sink_print(out, "data:\n");

  file_image image;
  wav_data wav;
  if (load_file(argv[1], image) == LOAD_OK &&
      scan_wav(image.bytes.get(), image.size, out, wav) == SCAN_DATA_FOUND)
    convert_samples(wav, mode, map, out);

  if (sink_finish(out) != 0) {
    std::fprintf(stderr, "wavpour: cannot write to standard output\n");
    return 1;
  }
  return 0;
}
