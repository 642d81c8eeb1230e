#include "level_map.h"

#include <cmath>

const float psg_levels[PSG_LEVEL_COUNT] = {
    0.0f,    0.0106f, 0.015f,  0.0222f, 0.032f,  0.0466f, 0.0665f, 0.1039f,
    0.1237f, 0.1986f, 0.2803f, 0.3548f, 0.4702f, 0.603f,  0.753f,  1.0f,
};

static constexpr std::int32_t NO_SETTING = -1;

// Each setting's anchor is floor(level * 255), the product taken in single
// precision; the anchors are what the table was tuned against.
static int anchor_of(int setting) {
  const float product = psg_levels[setting] * 255.0f;
  return static_cast<int>(std::floor(static_cast<double>(product)));
}

void build_level_map(level_map& map) {
  for (std::int32_t& entry : map.setting) entry = NO_SETTING;

  for (int setting = 0; setting < PSG_LEVEL_COUNT; setting++)
    map.setting[anchor_of(setting)] = setting;

  // Walking down from 255, every gap takes the setting of the anchor above
  // it: a sample maps to the lowest setting loud enough for it.
  std::int32_t carried = map.setting[SAMPLE_VALUES - 1];
  for (int value = SAMPLE_VALUES - 1; value >= 0; value--) {
    if (map.setting[value] == NO_SETTING)
      map.setting[value] = carried;
    else
      carried = map.setting[value];
  }
}
