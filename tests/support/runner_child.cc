// A child for the runner's own tests, the same on every system, standing in
// for the everyday programs whose part it plays: runner_child MODE ARGS...
//   cat [FILE]     standard input (or FILE) to standard output; 1 on an error
//   echo WORDS     the words, a space apart, and a line end; 1 when that fails
//   yes            "y" lines until a write fails, then 1
//   zeros COUNT    COUNT zero bytes; 1 when a write fails
//   pwd            the working folder
//   touch NAME     makes an empty file
//   args WORDS     each word in brackets on a line of its own
//   alloc MIB      takes MIB MiB of memory and touches it; 3 when it cannot
//   exit STATUS    a line on standard error, then STATUS
// On Windows the words come from the wide command line, as UTF-8, and the
// standard streams carry bytes unchanged.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

namespace {

std::vector<std::string> arguments(int argc, char** argv) {
#ifdef _WIN32
  (void)argc;
  (void)argv;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> out;
  for (int i = 0; i < count; i++) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string word(static_cast<size_t>(size > 0 ? size - 1 : 0), '\0');
    if (size > 1) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, word.data(), size, nullptr, nullptr);
    out.push_back(word);
  }
  LocalFree(wide);
  return out;
#else
  return std::vector<std::string>(argv, argv + argc);
#endif
}

std::FILE* open_named(const std::string& name, const char* mode) {
#ifdef _WIN32
  const std::filesystem::path path(std::u8string(name.begin(), name.end()));
  return _wfopen(path.c_str(), std::filesystem::path(mode).c_str());
#else
  return std::fopen(name.c_str(), mode);
#endif
}

std::string text_of(const std::filesystem::path& path) {
#ifdef _WIN32
  const std::u8string u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
#else
  return path.string();
#endif
}

// Exit status 1 with the reason, as the standard tools give it.
int failed(const std::string& what) {
  std::fprintf(stderr, "runner_child: %s: %s\n", what.c_str(), std::strerror(errno));
  return 1;
}

int flushed() { return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1; }

int copy(std::FILE* from, const std::string& name) {
  char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, from)) > 0)
    if (std::fwrite(chunk, 1, n, stdout) != n) return failed("standard output");
  if (std::ferror(from)) return failed(name);
  return flushed();
}

int run(const std::vector<std::string>& a) {
  const std::string mode = a.size() > 1 ? a[1] : "";
  if (mode == "cat" && a.size() == 2) return copy(stdin, "standard input");
  if (mode == "cat" && a.size() == 3) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(open_named(a[2], "rb"), std::fclose);
    if (!file) return failed(a[2]);
    return copy(file.get(), a[2]);
  }
  if (mode == "echo") {
    std::string line;
    for (size_t i = 2; i < a.size(); i++) line += (i > 2 ? " " : "") + a[i];
    line += "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    return flushed();
  }
  if (mode == "yes") {
    for (;;)
      if (std::fwrite("y\n", 1, 2, stdout) != 2 || std::fflush(stdout) != 0) return 1;
  }
  if (mode == "zeros" && a.size() == 3) {
    const std::vector<char> zeros(4096, 0);
    for (long long left = std::atoll(a[2].c_str()); left > 0;) {
      const size_t n = static_cast<size_t>(std::min<long long>(left, 4096));
      if (std::fwrite(zeros.data(), 1, n, stdout) != n || std::fflush(stdout) != 0) return 1;
      left -= static_cast<long long>(n);
    }
    return flushed();
  }
  if (mode == "pwd") {
    const std::string here = text_of(std::filesystem::current_path()) + "\n";
    std::fwrite(here.data(), 1, here.size(), stdout);
    return flushed();
  }
  if (mode == "touch" && a.size() == 3) {
    std::FILE* f = open_named(a[2], "ab");
    if (f == nullptr) return failed(a[2]);
    return std::fclose(f) == 0 ? 0 : failed(a[2]);
  }
  if (mode == "args") {
    for (size_t i = 2; i < a.size(); i++) std::printf("[%s]\n", a[i].c_str());
    return flushed();
  }
  if (mode == "alloc" && a.size() == 3) {
    std::vector<std::unique_ptr<char[]>> blocks;
    for (long mib = std::atol(a[2].c_str()); mib > 0; mib--) {
      std::unique_ptr<char[]> block(new (std::nothrow) char[1 << 20]);
      if (!block) return 3;
      std::memset(block.get(), 1, 1 << 20);
      blocks.push_back(std::move(block));
    }
    std::printf("allocated\n");
    return flushed();
  }
  if (mode == "exit" && a.size() == 3) {
    std::fprintf(stderr, "ending with %s\n", a[2].c_str());
    return std::atoi(a[2].c_str());
  }
  std::fprintf(stderr, "runner_child: unknown mode or arguments\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  return run(arguments(argc, argv));
}
