// Drives the WAV scan and the conversion loop on an arbitrary file image, in
// both modes, with the text kept in memory.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "convert.h"
#include "level_map.h"
#include "output_sink.h"
#include "wav_scan.h"

namespace {

// A rate of a few Hz repeats each of the 4096 samples thousands of times:
// correct, but too slow to fuzz. Past this much text (four times a
// full run at 8000 Hz) the sink stops the run.
constexpr std::size_t TEXT_LIMIT = 64 << 10;

void convert_image(const std::vector<unsigned char>& image, int mode, const level_map& map) {
  std::string text;
  output_sink out = memory_sink(text, TEXT_LIMIT);
  static wav_data wav;
  if (scan_wav_image(image.data(), image.size(), out, wav) == SCAN_DATA_FOUND) {
    // No more samples than the image holds and the loop can use.
    if (wav.size > wav.sample_cap || wav.size > wav.samples.size() || wav.size > image.size())
      std::abort();
    convert_samples(wav, mode, map, out);
  }
  if (text.size() > TEXT_LIMIT) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly the input's size, so any read past it is caught.
  const std::vector<unsigned char> image(data, data + size);
  level_map map;
  build_level_map(map);
  convert_image(image, OUT_LEVELS, map);
  convert_image(image, OUT_BITS, map);
  convert_image(image, OUT_PSG3, map);
  return 0;
}
