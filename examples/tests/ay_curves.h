// The AY's volume curves the examples' sound is measured under: the relative
// output of volume settings 0 to 15, each curve a measurement of a real chip.
// Which one a given machine follows is not known; chips and boards differ.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "level_map.h"

struct ay_curve {
  std::string name;
  std::array<double, PSG_LEVEL_COUNT> level;
};

// wavpour's level map's, and the Spectrum 128's that Fuse plays with (its
// 16-bit table, over 0xffff).
inline std::vector<ay_curve> ay_curves() {
  ay_curve level_map{"level_map.cc", {}};
  for (int s = 0; s < PSG_LEVEL_COUNT; s++) level_map.level[s] = psg_levels[s];
  const unsigned fuse_table[PSG_LEVEL_COUNT] = {0x0000, 0x0385, 0x053D, 0x0770, 0x0AD7, 0x0FD5,
                                                0x15B0, 0x230C, 0x2B4C, 0x43C1, 0x5A4B, 0x732F,
                                                0x9204, 0xAFF1, 0xD921, 0xFFFF};
  ay_curve fuse{"Fuse", {}};
  for (int s = 0; s < PSG_LEVEL_COUNT; s++) fuse.level[s] = fuse_table[s] / 65535.0;
  return {level_map, fuse};
}
