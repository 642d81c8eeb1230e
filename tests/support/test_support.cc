// The parts of the support library that are the same on every system; the
// runner and the rest are in platform-posix.cc and platform-win32.cc.
#include "test_support.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "platform.h"

namespace test_support {

// ADD_FAILURE records the failure and carries on, which a constructor needs: gtest's fatal
// assertions return from the function and compile only where it returns void. The object then
// lives on with an empty path_, which the destructor takes to mean there is nothing to remove.
scratch_folder::scratch_folder() : path_(platform::make_temp_folder("z80tools-test")) {
  if (path_.empty())
    ADD_FAILURE() << "cannot make a scratch folder under " << platform::temp_root();
}

scratch_folder::~scratch_folder() {
  if (!path_.empty()) platform::remove_tree(path_);
}

std::vector<std::string> scratch_folder::listing() const { return list_folder(path_); }

long long wait_until_written(pid_t pid, long long bytes) {
  // The steady clock keeps the deadline right when the system time is changed during the wait.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  long long seen;
  // Three things end the wait: a negative count (process gone), enough bytes, or the deadline.
  // After a timeout the result is a count below `bytes`, so callers must compare it and not just
  // check for -1.
  while ((seen = bytes_written(pid)) >= 0 && seen < bytes &&
         std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  return seen;
}

std::filesystem::path fs_path(const std::string& path) {
#ifdef _WIN32
  // A narrow string would be read in the system's code page here, not as UTF-8.
  return std::filesystem::path(wide(path));
#else
  return std::filesystem::path(path);
#endif
}

std::string read_text(const std::string& path) {
  FILE* f = platform::open_file(path, "rb");
  if (f == nullptr) return "<missing>";
  std::string text;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
  fclose(f);
  return text;
}

bytes read_file(const std::string& path) {
  FILE* f = platform::open_file(path, "rb");
  if (f == nullptr) return {};
  bytes content;
  unsigned char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
    content.insert(content.end(), chunk, chunk + n);
  fclose(f);
  return content;
}

namespace {

bool write_all(const std::string& path, const void* data, size_t size) {
  FILE* f = platform::open_file(path, "wb");
  if (f == nullptr) return false;
  // An empty vector's data() may be null, so fwrite is skipped for size 0; the file is still
  // created or emptied.
  const bool written = size == 0 || fwrite(data, 1, size, f) == size;
  // fclose comes first so that the file is closed after a short write too. Its result counts
  // because buffered bytes may reach the disk only then.
  return fclose(f) == 0 && written;
}

}  // namespace

bool write_file(const std::string& path, const bytes& content) {
  return write_all(path, content.data(), content.size());
}

bool write_text(const std::string& path, const std::string& content) {
  return write_all(path, content.data(), content.size());
}

uint32_t get_le16(const unsigned char* at) { return at[0] | uint32_t{at[1]} << 8; }

uint32_t get_le32(const unsigned char* at) { return get_le16(at) | get_le16(at + 2) << 16; }

// Bits above the low 16 are dropped, which put_le32 relies on for its lower half.
void put_le16(unsigned char* at, uint32_t value) {
  at[0] = static_cast<unsigned char>(value);
  at[1] = static_cast<unsigned char>(value >> 8);
}

void put_le32(unsigned char* at, uint32_t value) {
  put_le16(at, value);
  put_le16(at + 2, value >> 16);
}

void append_le16(bytes& to, uint32_t value) {
  to.resize(to.size() + 2);
  // data() is taken after the resize, which may move the buffer.
  put_le16(to.data() + to.size() - 2, value);
}

void append_le32(bytes& to, uint32_t value) {
  to.resize(to.size() + 4);
  put_le32(to.data() + to.size() - 4, value);
}

// Works byte by byte, so a two-byte UTF-8 letter becomes two underscores. "a-b" and "a b" both
// give "a_b", and gtest wants parameter names unique within a suite.
std::string case_name::sanitized(const std::string& name) {
  std::string out = name;
  for (char& c : out) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) c = '_';
  }
  return out;
}

bytes data_100() {
  bytes d(100);
  // The cast wraps at 256: i = 83 gives 254, i = 84 gives 257, stored as 1.
  for (size_t i = 0; i < d.size(); i++) d[i] = static_cast<unsigned char>(i * 3 + 5);
  return d;
}

// "PLUS3DOS" 1A, then 00 01, file length 228 (header included), then
// the +3 BASIC part: type 3 (code), data length 100, load address 4096, 0x8080;
// zeros up to the checksum.
bytes header_100() {
  static const unsigned char fields[] = {0x50, 0x4C, 0x55, 0x53, 0x33, 0x44, 0x4F, 0x53,
                                         0x1A, 0x00, 0x01, 0xE4, 0x00, 0x00, 0x00, 0x03,
                                         0x64, 0x00, 0x00, 0x10, 0x80, 0x80, 0x00, 0x00};
  bytes h(128, 0);
  std::copy(std::begin(fields), std::end(fields), h.begin());
  // The sum of bytes 0 to 126 is 1235, and 1235 mod 256 is 211, or 0xD3.
  h[127] = 0xD3;
  return h;
}

// A header field by field: `type` at 15, `offset` (little-endian) at 20-21.
static bytes header_laid(uint32_t length, uint32_t start, unsigned char type, uint32_t offset) {
  bytes h = {'P', 'L', 'U', 'S', '3', 'D', 'O', 'S', 0x1A, 0x00, 0x01};
  append_le32(h, length + 128);
  h.push_back(type);
  // Only the low 16 bits fit here, while the total above has 32: length 70000 gives 70128 there
  // and 4464 here.
  append_le16(h, length & 0xFFFF);
  append_le16(h, start & 0xFFFF);
  append_le16(h, offset & 0xFFFF);
  // Stops at 127 so that the checksum covers the bytes before it and lands at offset 127.
  h.resize(127, 0);
  unsigned sum = 0;
  for (unsigned char b : h) sum += b;
  h.push_back(static_cast<unsigned char>(sum));
  return h;
}

bytes header_for(uint32_t length, uint32_t start) { return header_laid(length, start, 3, 0x8080); }

bytes program_header_for(uint32_t length, uint32_t line, uint32_t variables) {
  return header_laid(length, line, 0, variables);
}

bytes stamped_at(uint32_t start) {
  bytes f = header_for(100, start);
  const bytes d = data_100();
  f.insert(f.end(), d.begin(), d.end());
  return f;
}

bytes stamped_100() {
  bytes f = header_100();
  const bytes d = data_100();
  f.insert(f.end(), d.begin(), d.end());
  return f;
}

std::string report_100() {
  return "File type used: 3\nStart used: 4096 (&1000)\nExecution used: 4096 (&1000)\n"
         "Length used: 100 (&64)\n";
}

// An unreadable file gives "<missing>", so a comparison with empty output still fails.
std::string usage_text() { return read_text(TEST_SUPPORT_USAGE_FILE); }

}  // namespace test_support
