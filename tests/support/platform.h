// What test_support.cc takes from the system it runs on. CMake builds
// platform-posix.cc or platform-win32.cc, which also hold the runner and the
// other calls of test_support.h that differ by system.
#pragma once

#include <cstdio>
#include <string>

namespace test_support::platform {

// The folder scratch folders go in, for messages.
std::string temp_root();
// A new, empty folder `prefix`-XXXXXX under temp_root(); "" when it fails.
std::string make_temp_folder(const char* prefix);
// The folder and everything in it gone, read-only files too.
void remove_tree(const std::string& path);
// fopen of a UTF-8 path.
std::FILE* open_file(const std::string& path, const char* mode);

}  // namespace test_support::platform
