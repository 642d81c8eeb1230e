/*
 * Formats printf-style messages onto standard error, flushing pending standard output first.
 */
#include "messages.h"

#include <cstdarg>
#include <cstdio>

#include "platform.h"

void print_error(const char* format, ...) {
  standard_output_flush();
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
}
