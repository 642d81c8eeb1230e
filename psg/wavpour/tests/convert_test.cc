#include "convert.h"

#include <bit>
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

// At 1 Hz the increment is less than half the spacing of single-precision
// values from 4096 on: a sound longer than that still moves on and ends, the
// last sample held for its 8000 values.
TEST(ConvertSamples, LongSoundAtALowRateEnds) {
  static wav_data wav;
  wav.sample_rate = 1;
  wav.samples.assign(4097, 0);
  wav.samples[4096] = 255;
  wav.size = wav.sample_cap = 4097;
  level_map map;
  build_level_map(map);

  std::string text;
  output_sink out = memory_sink(text, 64u << 20);
  convert_samples(wav, OUT_BITS, map, out);

  ASSERT_FALSE(out.failed) << "the conversion did not end";
  unsigned ones = 0;
  for (std::size_t at = 0; (at = text.find('&', at)) != std::string::npos; at++)
    ones += static_cast<unsigned>(std::popcount(std::stoul(text.substr(at + 1, 2), nullptr, 16)));
  EXPECT_GE(ones, 7999u);
  EXPECT_LE(ones, 8001u);
}

}  // namespace
