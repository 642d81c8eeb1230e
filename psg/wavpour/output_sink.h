// Where wavpour's text goes: standard output in the program, memory in tests.
// A failed write is remembered so the run can stop and report it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

struct output_sink {
  std::FILE* file = nullptr;      // written with stdio when set
  std::string* memory = nullptr;  // appended to when set instead
  std::size_t memory_limit = 0;   // a memory sink fails rather than grow past this
  bool failed = false;
};

output_sink file_sink(std::FILE* file);
// In-process runs; the limit bounds what a very low sample rate can produce.
output_sink memory_sink(std::string& memory, std::size_t limit = SIZE_MAX);

#if defined(__GNUC__)
#define WAVPOUR_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define WAVPOUR_PRINTF(f, a)
#endif

// Formats one piece of output (at most a line) and writes it.
void sink_print(output_sink& sink, const char* format, ...) WAVPOUR_PRINTF(2, 3);

// Flushes a file sink; returns 0 when everything written has gone out, else -1.
int sink_finish(output_sink& sink);
