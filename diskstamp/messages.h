// diskstamp's lines on standard error: warnings, hints and the reasons for
// failures.
#pragma once

#if defined(__GNUC__)
#define DISKSTAMP_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define DISKSTAMP_PRINTF(f, a)
#endif

// Prints on standard error once everything printed on standard output so far
// has gone out, so that a log of both streams (> log 2>&1) reads in the order
// of the run.
void print_error(const char* format, ...) DISKSTAMP_PRINTF(1, 2);
