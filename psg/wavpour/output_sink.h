// Where wavpour's text goes: standard output in the program, memory in tests.
// A failed write is remembered so the run can stop and report it.
#pragma once

#include <cstdio>
#include <string>

struct output_sink {
    std::FILE *file = nullptr;      // written with stdio when set
    std::string *memory = nullptr;  // appended to when set instead
    bool failed = false;
};

output_sink file_sink(std::FILE *file);
output_sink memory_sink(std::string &memory);

#if defined(__GNUC__)
#define WAVPOUR_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define WAVPOUR_PRINTF(f, a)
#endif

// Formats one piece of output (at most a line) and writes it.
void sink_print(output_sink &sink, const char *format, ...) WAVPOUR_PRINTF(2, 3);

// Flushes a file sink; returns 0 when everything written has gone out, else -1.
int sink_finish(output_sink &sink);
