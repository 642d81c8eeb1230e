// Drives the switch walk and the number parser on an arbitrary argument vector.
//
// Input: the arguments, separated by NUL bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> words{"diskstamp"};
  std::string word;
  for (size_t i = 0; i < size; i++) {
    if (data[i] == 0) {
      words.push_back(word);
      word.clear();
    } else {
      word.push_back(static_cast<char>(data[i]));
    }
  }
  words.push_back(word);

  std::vector<const char*> argv;
  for (const std::string& w : words) argv.push_back(w.c_str());
  const int argc = static_cast<int>(argv.size());
  argv.push_back(nullptr);

  const int result = parse_options(argc, argv.data());
  if (result < 0 || result > OPT_MISSING_PARAM) std::abort();
  // Every name is counted, and only the first two are kept.
  if (settings.file_count < 0 || settings.file_count > std::max(argc - 1, 0)) std::abort();
  const int kept = std::min(settings.file_count, 2);
  if (settings.mode < MODE_ADD || settings.mode > MODE_CHECK) std::abort();
  for (int i = 0; i < kept; i++) {
    // File names point into the argument vector, never elsewhere.
    bool found = false;
    for (int j = 1; j < argc; j++) found = found || settings.file_names[i] == argv[j];
    if (!found) std::abort();
  }
  for (int j = 1; j < argc; j++) parse_number(argv[j]);
  return 0;
}
