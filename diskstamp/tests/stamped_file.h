// A file as diskstamp's own header builder stamps it, for the tests that need a
// valid header in front of some data rather than a check of the builder.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "header.h"
#include "options.h"

// The header for `data` at `start`, the data, then `padding` zero bytes. The
// builder's report is swallowed.
inline std::vector<unsigned char> with_header(const std::vector<unsigned char>& data,
                                              size_t padding = 0, int32_t start = 4096) {
  run_settings s;
  reset_run_settings(s);
  s.start_address = start;
  s.start_set = 1;
  plus3dos_header h;
  testing::internal::CaptureStdout();
  plus3dos_build_header(h, static_cast<int32_t>(data.size()), 0, s);
  testing::internal::GetCapturedStdout();
  std::vector<unsigned char> file(128 + data.size() + padding, 0);
  std::copy(h.bytes, h.bytes + 128, file.begin());
  std::copy(data.begin(), data.end(), file.begin() + 128);
  return file;
}
