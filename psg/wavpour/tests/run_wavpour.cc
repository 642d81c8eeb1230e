/*
 * Runs the wavpour binary through the shell and collects its exit status and output. Each run
 * empties one scratch folder, sends both streams to files there and reads them back afterwards.
 * The scratch root carries the process id, so test programs running side by side keep apart.
 */
#include "run_wavpour.h"

#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

std::string quoted(const std::string& text) {
  std::string out(1, '\'');
  for (char c : text) {
    // A single quote cannot stand inside single quotes, so it closes them, adds an escaped quote
    // and reopens them: it's becomes 'it'\''s'.
    if (c == '\'')
      out.append("'\\''");
    else
      out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

static std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // A missing or empty file gives an empty string.
  text << in.rdbuf();
  return text.str();
}

static std::filesystem::path scratch_root() {
  return std::filesystem::temp_directory_path() / ("wavpour-test-" + std::to_string(getpid()));
}

// Removes this process's scratch files when the test program ends.
static struct scratch_cleanup {
  ~scratch_cleanup() {
    std::error_code ignored;
    // The error_code overload reports a failed removal without throwing out of the destructor.
    std::filesystem::remove_all(scratch_root(), ignored);
  }
} cleanup_at_exit;

std::string scratch_dir(const std::string& name) {
  const std::filesystem::path dir = scratch_root() / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.string();
}

run_result run_wavpour(const std::vector<std::string>& args, const std::string& stdout_target) {
  const std::string dir = scratch_dir("run");
  const std::string out_path = dir + "/stdout";
  const std::string err_path = dir + "/stderr";

  // A run that writes without end is cut off at 1 MiB (SIGXFSZ) instead of
  // filling the disk; the longest expected output is some 40 KiB.
  std::string command = "ulimit -f 2048; ";
  command.append(quoted(WAVPOUR_BINARY));
  for (const std::string& arg : args) command.append(" ").append(quoted(arg));
  command.append(" >").append(quoted(stdout_target.empty() ? out_path : stdout_target));
  command.append(" 2>").append(quoted(err_path));

  run_result result;
  const int raw = std::system(command.c_str());
  // Status keeps its initial value when the shell could not be started or did not exit normally.
  if (raw != -1 && WIFEXITED(raw)) result.status = WEXITSTATUS(raw);
  if (stdout_target.empty()) result.out = read_text(out_path);
  result.err = read_text(err_path);
  return result;
}
