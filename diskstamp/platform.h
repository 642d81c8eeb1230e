// Every operating-system call diskstamp makes: reading the input, replacing the
// output, and the standard streams. CMake builds platform-posix.cc or
// platform-win32.cc.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

#include "output_writer.h"

// Results of the input calls.
enum {
  INPUT_OK = 0,
  INPUT_OPEN_FAILED,  // the file cannot be opened
  INPUT_NOT_REGULAR,  // it opens, but is a folder, device, FIFO or socket
  INPUT_READ_FAILED,  // a read failed or came short
};

// An input file opened once; its type and size come from the open file.
struct input_file {
  intptr_t handle = -1;
  uint64_t size = 0;
};

// Opens `path` for reading. Only a regular file is accepted, and an open never
// waits (a FIFO without a writer is refused, not waited on).
int input_open(const char* path, input_file& in);
// Reads exactly `count` bytes at `offset`, or fails.
int input_read_at(input_file& in, uint64_t offset, unsigned char* bytes, size_t count);
void input_close(input_file& in);

// Why the last call of this interface that failed did so, for the line
// "diskstamp: NAME: REASON" after the fixed message: the system's text for
// its error, or a description where the system gave none (a folder as input,
// a file that shrank, an output changed under the run). "" before any failure.
const char* failure_reason();

// A block of `size` bytes starting on a page, for the copy; nullptr when there
// is no memory. Freed with free_page_block.
unsigned char* allocate_page_block(size_t size);
void free_page_block(unsigned char* block);

// Writes `path` through a temporary file in its folder, renamed over it on commit,
// so a failed run leaves an existing file untouched; the replacement keeps the
// owner, group, permission bits, ACL and user attributes of the file it
// replaces. Devices and FIFOs are written directly; a symbolic link has the
// file it leads to replaced, and a dangling one is refused.
class file_output final : public output_writer {
 public:
  explicit file_output(const char* path);
  ~file_output();
  file_output(const file_output&) = delete;
  file_output& operator=(const file_output&) = delete;

  int open() override;
  int write(const unsigned char* bytes, size_t count) override;
  int copy_from(const unsigned char* lead, size_t lead_size, input_file& in, uint64_t offset,
                uint64_t count) override;
  int commit() override;
  void discard() override;

 private:
  int create_replacement();
  int name_replacement();

  const char* path_;
  char* target_ = nullptr;  // the file finally replaced (symlinks resolved)
  intptr_t handle_ = -1;
  bool exists_ = false;   // the target is there already
  bool direct_ = false;   // a device or FIFO, written in place
  bool unnamed_ = false;  // created without a name (Windows: deleted with its handle) until commit
  struct stat existing_;  // what the target had, kept by the replacement
};

// Called first in main. On Windows the arguments are taken again from the wide
// command line and turned into UTF-8, which every path given to this interface
// is; elsewhere they stay as they are.
void platform_arguments(int& argc, char**& argv);

// Standard output carries every report line (printed with printf). Called once
// at the start, before any file is opened: standard streams closed at start
// are opened on the null device.
void standard_output_begin();
// Sends on everything printed so far, through to where standard output
// leads, so that a line written to standard error next comes after it.
void standard_output_flush();
// Flushes standard output; 0 when everything printed reached it, else -1 (also
// when it was closed at start).
int standard_output_end();

// Whether "/?" asks for the usage screen, as it does of the system's own
// programs (Windows, where no file can have that name).
bool slash_question_asks_for_usage();
// Where a user of this system reads more than the usage screen says: the
// manual page, or on Windows the README that comes with the program.
const char* further_help();
