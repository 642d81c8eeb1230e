// Drives header recognition, the operations that read a header (remove,
// check, forced add, a plain add refused over one) and the walk of a program's lines on arbitrary
// input bytes, with the output kept in memory.
//
// Input: byte 0 picks the switches, the rest is the file's content.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "header.h"
#include "operations.h"
#include "options.h"

namespace {

struct memory_output final : output_writer {
  std::vector<unsigned char> bytes;
  int open() override { return WRITE_OK; }
  int write(const unsigned char* b, size_t n) override {
    bytes.insert(bytes.end(), b, b + n);
    return WRITE_OK;
  }
  int commit() override { return WRITE_OK; }
  void discard() override { bytes.clear(); }
};

const char* const switch_sets[][6] = {
    {"diskstamp", "-r", "in", "out", nullptr},
    {"diskstamp", "-r", "-h", "in", "out", nullptr},
    {"diskstamp", "-c", "&c000", "in", nullptr},
    {"diskstamp", "-c", "&c000", "-h", "in", nullptr},
    {"diskstamp", "-a", "-f", "in", "out", nullptr},
    {"diskstamp", "-c", "0", "-h", "-s", "$ffff"},
    {"diskstamp", "-f", "-t", "0", "in", "out"},
    // A plain add, which must refuse a file that has a header already.
    {"diskstamp", "-s", "32768", "in", "out", nullptr},
};
constexpr size_t switch_set_count = sizeof switch_sets / sizeof switch_sets[0];

int count_args(const char* const* argv) {
  int n = 0;
  while (n < 6 && argv[n] != nullptr) n++;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const char* const* argv = switch_sets[data[0] % switch_set_count];
  if (parse_options(count_args(argv), argv) != 0) std::abort();

  // A copy of exactly the input's size, so any read past it is caught.
  std::vector<unsigned char> input(data + 1, data + size);
  memory_output out;
  int status = run_on_buffer(settings, input.data(), input.size(), out);

  // What was written must be a consistent result of the operation.
  if (status == 0 && settings.mode == MODE_ADD) {
    if (!plus3dos_is_header(out.bytes.data(), out.bytes.size())) std::abort();
    if (out.bytes.size() > input.size() + PLUS3DOS_HEADER_SIZE) std::abort();
  }
  // A program's variables start within it.
  if (status == 0 && settings.mode == MODE_ADD && settings.file_type == PLUS3DOS_TYPE_BASIC) {
    size_t length = out.bytes.size() - PLUS3DOS_HEADER_SIZE;
    size_t variables = out.bytes[PLUS3DOS_OFFSET] | out.bytes[PLUS3DOS_OFFSET + 1] << 8;
    if (length <= 0xFFFF && variables > length) std::abort();
  }
  if (settings.mode == MODE_REMOVE && out.bytes.size() + PLUS3DOS_HEADER_SIZE > input.size() &&
      !out.bytes.empty())
    std::abort();
  if (settings.mode == MODE_CHECK && !out.bytes.empty()) std::abort();
  // Without -f a file with a header is refused, and nothing is written.
  if (settings.mode == MODE_ADD && !settings.force &&
      plus3dos_is_header(input.data(), input.size()) && (status == 0 || !out.bytes.empty()))
    std::abort();
  return 0;
}
