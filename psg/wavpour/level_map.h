// Sample value -> PSG volume setting, for the 4-bit logarithmic volume control.
#pragma once

#include <cstdint>

inline constexpr int PSG_LEVEL_COUNT = 16;
inline constexpr int SAMPLE_VALUES = 256;

// Relative output of volume settings 0..15.
extern const float psg_levels[PSG_LEVEL_COUNT];

struct level_map {
  std::int32_t setting[SAMPLE_VALUES];  // indexed by an unsigned 8-bit sample
};

void build_level_map(level_map& map);
