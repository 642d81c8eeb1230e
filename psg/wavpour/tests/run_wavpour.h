// Runs the built wavpour binary and collects what it wrote and its status.
#pragma once

#include <string>
#include <vector>

struct run_result {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string out;
  std::string err;
};

// stdout_target, when given, is where standard output goes instead of being
// collected (e.g. /dev/full).
run_result run_wavpour(const std::vector<std::string>& args, const std::string& stdout_target = "");

// `text` as one word for the shell, in single quotes.
std::string quoted(const std::string& text);

// A fresh directory for one test's files.
std::string scratch_dir(const std::string& name);
