// A test fixture for diskstamp's end-to-end tests: one scratch folder per test,
// the program run inside it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

class InScratchFolder : public testing::Test {
 protected:
  test_support::scratch_folder work;

  std::string path(const std::string& name) const { return work / name; }

  void put(const std::string& name, const test_support::bytes& content) {
    ASSERT_TRUE(test_support::write_file(path(name), content)) << name;
  }

  test_support::bytes got(const std::string& name) const {
    return test_support::read_file(path(name));
  }

  // Makes `name` a file of `size` bytes that takes no room on disk.
  void put_sparse(const std::string& name, long long size) {
    ASSERT_TRUE(test_support::write_sparse_file(path(name), size)) << name;
  }

  // Runs `binary` (the program, unless a test build is named) in the folder.
  test_support::run_result run(const std::vector<std::string>& args,
                               test_support::run_options options = {},
                               const char* binary = DISKSTAMP_BINARY) {
    options.folder = work.path();
    return test_support::run_program(binary, args, options);
  }
};
