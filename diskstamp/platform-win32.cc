#include "platform.h"

#include <cstdio>
#include <cstdlib>

// Not ported yet: every input is refused, so a Windows build fails cleanly
// instead of writing unsafely.
int input_open(const char*, input_file&) { return INPUT_OPEN_FAILED; }
int input_read_at(input_file&, uint64_t, unsigned char*, size_t) { return INPUT_READ_FAILED; }
void input_close(input_file& in) { in.handle = -1; }

file_output::file_output(const char* path) : path_(path) {}
file_output::~file_output() { discard(); }
int file_output::open() { return WRITE_FAILED; }
int file_output::write(const unsigned char*, size_t) { return WRITE_FAILED; }
int file_output::copy_from(input_file& in, uint64_t offset, uint64_t count) {
  return output_writer::copy_from(in, offset, count);
}
int file_output::commit() { return WRITE_FAILED; }
void file_output::discard() {}

void standard_output_begin() {}
int standard_output_end() { return fflush(stdout) == 0 && !ferror(stdout) ? 0 : -1; }
