// Where wavpour's text goes: standard output in the program, memory in tests.
// A failed write is remembered so the run can stop and report it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Standard output is written in pieces of this size, one write call each.
inline constexpr std::size_t SINK_BUFFER_SIZE = 64 * 1024;

struct output_sink {
  bool to_standard_output = false;
  std::string pending;            // text not yet written to standard output
  std::string* memory = nullptr;  // appended to instead, when set
  std::size_t memory_limit = 0;   // a memory sink fails rather than grow past this
  bool failed = false;
};

output_sink standard_output_sink();
// In-process runs; the limit bounds what a very low sample rate can produce.
output_sink memory_sink(std::string& memory, std::size_t limit = SIZE_MAX);

#if defined(__GNUC__)
#define WAVPOUR_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define WAVPOUR_PRINTF(f, a)
#endif

// Formats one piece of output (at most a line) and writes it.
void sink_print(output_sink& sink, const char* format, ...) WAVPOUR_PRINTF(2, 3);
// Writes `count` bytes of text as they are.
void sink_write(output_sink& sink, const char* text, std::size_t count);

// Writes out what is pending; returns 0 when everything has gone out, else -1.
int sink_finish(output_sink& sink);
