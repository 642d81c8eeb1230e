// Where wavpour's text goes: standard output in the program, memory in tests.
// Text for standard output gathers in a buffer and goes out one large write at
// a time; a failed write is remembered so the run can stop and report it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

inline constexpr std::size_t SINK_BUFFER_SIZE = 64 * 1024;

struct output_sink {
  std::string* memory = nullptr;  // appended to instead of standard output, when set
  std::size_t memory_limit = 0;   // a memory sink fails rather than grow past this
  bool failed = false;
  std::size_t used = 0;
  char buffer[SINK_BUFFER_SIZE];
};

void open_standard_output_sink(output_sink& sink);
// In-process runs, written straight into `memory`; the limit bounds what a
// very low sample rate can produce.
output_sink memory_sink(std::string& memory, std::size_t limit = SIZE_MAX);

#if defined(__GNUC__)
#define WAVPOUR_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define WAVPOUR_PRINTF(f, a)
#endif

// Formats one piece of output (at most a line) and writes it.
void sink_print(output_sink& sink, const char* format, ...) WAVPOUR_PRINTF(2, 3);

// Sends the buffer on and makes room; called when it is full, and before a
// line goes to standard error.
void sink_flush(output_sink& sink);
void sink_write_memory(output_sink& sink, const char* text, std::size_t count);

// Writes `count` bytes of text as they are (the defb values, a few bytes at a
// time; never more than the buffer holds).
inline void sink_write(output_sink& sink, const char* text, std::size_t count) {
  if (sink.memory != nullptr) {
    sink_write_memory(sink, text, count);
    return;
  }
  if (sink.used + count > sizeof sink.buffer) sink_flush(sink);
  std::memcpy(sink.buffer + sink.used, text, count);
  sink.used += count;
}

// Writes a text of any length, a buffer's worth at a time (a label).
void sink_write_text(output_sink& sink, const char* text);

// Writes out what is pending; returns 0 when everything has gone out, else -1.
int sink_finish(output_sink& sink);
