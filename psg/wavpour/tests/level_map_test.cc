#include "level_map.h"

#include <gtest/gtest.h>

namespace {

struct level_range {
  int first, last, setting;
};

// Each sample value maps to the lowest setting whose anchor is at least that value.
const level_range level_ranges[] = {
    {0, 0, 0},     {1, 2, 1},      {3, 3, 2},      {4, 5, 3},      {6, 8, 4},    {9, 11, 5},
    {12, 16, 6},   {17, 26, 7},    {27, 31, 8},    {32, 50, 9},    {51, 71, 10}, {72, 90, 11},
    {91, 119, 12}, {120, 153, 13}, {154, 192, 14}, {193, 255, 15},
};

TEST(LevelMap, EverySampleValueMapsToItsRange) {
  level_map map;
  build_level_map(map);
  int covered = 0;
  for (const level_range& range : level_ranges) {
    for (int value = range.first; value <= range.last; value++) {
      EXPECT_EQ(map.setting[value], range.setting) << "sample " << value;
      covered++;
    }
  }
  EXPECT_EQ(covered, SAMPLE_VALUES);
}

TEST(LevelMap, NamedValues) {
  level_map map;
  build_level_map(map);
  EXPECT_EQ(map.setting[128], 13);  // silence in unsigned 8-bit audio
  EXPECT_EQ(map.setting[0], 0);
  EXPECT_EQ(map.setting[1], 1);
  EXPECT_EQ(map.setting[2], 1);
  EXPECT_EQ(map.setting[3], 2);
  EXPECT_EQ(map.setting[192], 14);
  EXPECT_EQ(map.setting[193], 15);
  EXPECT_EQ(map.setting[255], 15);
}

// A map that held anything before is rebuilt to the same entries.
TEST(LevelMap, RebuildingOverOldContentGivesTheSameMap) {
  level_map fresh;
  build_level_map(fresh);

  level_map reused;
  for (std::int32_t& entry : reused.setting) entry = 99;
  build_level_map(reused);
  build_level_map(reused);

  for (int value = 0; value < SAMPLE_VALUES; value++)
    EXPECT_EQ(reused.setting[value], fresh.setting[value]) << "sample " << value;
}

}  // namespace
