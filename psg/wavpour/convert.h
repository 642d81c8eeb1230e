// Resampling the samples (as unsigned 8-bit values) to 8000 Hz and writing them as defb lines.
#pragma once

#include <cstdint>

#include "level_map.h"
#include "output_sink.h"
#include "wav_scan.h"

inline constexpr std::uint32_t OUTPUT_RATE = 8000;
inline constexpr int VALUES_PER_LINE = 8;

enum output_mode {
  OUT_LEVELS = 0,  // one PSG volume setting per output sample
  OUT_BITS = 1,    // one bit per output sample, eight to a byte, first in bit 7
  OUT_PSG3 = 2,    // the sample value itself, the index into a three-channel player's table
};

// Source samples per output sample, in single precision.
float resample_increment(std::uint32_t sample_rate);

// Writes the resampling comments and the defb lines for the scanned data.
// A sample rate of 0 has nothing to step through and writes nothing.
// Stops early once the sink has failed.
void convert_samples(const wav_data& wav, int mode, const level_map& map, output_sink& out);
