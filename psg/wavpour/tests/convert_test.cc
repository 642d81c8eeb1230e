#include "convert.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// At 1 Hz every sample is repeated thousands of times; an in-process run
// into a bounded sink must stop at the bound and say it failed.
TEST(ConvertSamples, StopsWhenTheSinkIsFull) {
  static wav_data wav;
  wav.sample_rate = 1;
  wav.samples.assign(MAX_SOURCE_SAMPLES, 0);
  wav.size = MAX_SOURCE_SAMPLES;
  level_map map;
  build_level_map(map);

  std::string text;
  output_sink out = memory_sink(text, 1000);
  convert_samples(wav, OUT_LEVELS, map, out);

  EXPECT_TRUE(out.failed);
  EXPECT_LE(text.size(), 1000u);
  EXPECT_EQ(text.rfind(";;Output freq: 8000\n;;Increment: 0.000125\ndefb &00,&00", 0), 0u);
}

}  // namespace
