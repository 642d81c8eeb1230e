// Runs the program on an input long enough to act while it copies: the
// fixture of the tests that swap names under a replacement. Each case runs
// the program (an unnamed temporary file where the system has one) and the
// fallback build (a named one, and the buffer copy at every size).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "scratch_run.h"
#include "test_support.h"

struct path_case {
  std::string name;
  const char* binary;
};

inline void PrintTo(const path_case& c, std::ostream* os) { *os << c.name; }

inline const path_case both_paths[] = {{"unnamed_temporary", DISKSTAMP_BINARY},
                                       {"named_temporary", DISKSTAMP_FALLBACKS_BINARY}};

inline test_support::bytes text(const std::string& s) {
  return test_support::bytes(s.begin(), s.end());
}

class SwapRun : public InScratchFolder, public testing::WithParamInterface<path_case> {
 public:
  static constexpr long long BIG = 256LL << 20;  // a copy long enough to act in mid-run

 protected:
  // How far the copy has gone: the bytes the process has written, or, where
  // the system does not count them (Wine), the size of the temporary file in
  // the folder; -1 once the process is gone (or, counted by the file, once
  // the temporary file has gone).
  long long copied(pid_t pid) {
    long long written = test_support::bytes_written(pid);
#ifdef _WIN32
    if (written < 0) return -1;
    written = -1;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator(test_support::fs_path(work.path()), error)) {
      if (entry.path().filename().string().rfind(".diskstamp-", 0) != 0) continue;
      std::error_code size_error;
      const auto size = entry.file_size(size_error);
      if (!size_error) written = static_cast<long long>(size);
    }
#endif
    return written;
  }

  long long wait_until_copied(pid_t pid, long long bytes) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    long long seen = copied(pid);
    for (; seen < bytes && std::chrono::steady_clock::now() < give_up; seen = copied(pid)) {
      if (seen < 0 && test_support::bytes_written(pid) < 0) break;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return seen;
  }

  // Runs the program on a 256 MiB input and calls `swap` once a few MiB of
  // the copy are out, making sure the copy was still under way after it.
  test_support::run_result run_with_swap(const std::vector<std::string>& args,
                                         const std::function<void()>& swap) {
    put_sparse("in.bin", BIG);
    test_support::run_options options;
    options.output_limit = -1;
    long long before = -1, after = -1;
    options.while_running = [&](pid_t pid) {
      before = wait_until_copied(pid, 4 << 20);
      swap();
      after = copied(pid);
    };
    test_support::run_result r = run(args, options, GetParam().binary);
    EXPECT_GE(before, 4 << 20) << "the run ended before the copy was under way";
    EXPECT_GE(after, 0) << "the run ended before the swap was done";
    EXPECT_LT(after, BIG) << "the copy was over before the swap was done";
    return r;
  }
};

// A run that found the output's name leading elsewhere at the end: status 1,
// the fixed message last, and the reason behind `name`.
inline void expect_refused_as_changed(const test_support::run_result& r, const std::string& name) {
  EXPECT_EQ(1, r.status);
  EXPECT_TRUE(r.out.ends_with("Failed to write output file.\n")) << r.out;
  EXPECT_NE(std::string::npos,
            r.err.find("diskstamp: " + name +
                       ": it was changed by another process during the run, and is left as it "
                       "is\n"))
      << r.err;
}
