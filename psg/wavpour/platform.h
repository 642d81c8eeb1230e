// Every operating-system call wavpour makes: reading its input and writing
// standard output. CMake builds platform-posix.cc or platform-win32.cc.
#pragma once

#include <cstddef>
#include <cstdint>

// Which file an open regular file is: the device (or volume) and the file's
// number on it.
struct file_identity {
  uint64_t device = 0;
  uint64_t index = 0;
};

// An input opened once: a file, a pipe, a FIFO or a device.
struct input_file {
  intptr_t handle = -1;
  bool seekable = false;   // a regular file, read by offset; anything else in sequence
  file_identity identity;  // of a seekable input
};

// Called first in main. On Windows the arguments are taken again from the wide
// command line and turned into UTF-8, which every path given to this interface
// is; elsewhere they stay as they are.
void platform_arguments(int& argc, char**& argv);

// Opens `path` for reading; 0, or the system's error number (on Windows its
// error code). A FIFO waits for its writer, as any reader of it does. On
// Windows, which names no file for it, "/dev/stdin" stands for standard input.
int input_open(const char* path, input_file& in);
// Reads up to `count` bytes in sequence: the number read (0 at the end of the
// input), or -1 with the system's error number in `error`.
long long input_read(input_file& in, unsigned char* bytes, size_t count, int& error);
// Reads up to `count` bytes at `offset` of a seekable input, like input_read.
long long input_read_at(input_file& in, uint64_t offset, unsigned char* bytes, size_t count,
                        int& error);
// The first offset at or after `offset` of a seekable input where the file
// may hold other bytes than zeros: what lies between is a hole, which reads as
// zeros. The file's size when only a hole follows; `offset` itself when the
// system cannot tell.
uint64_t input_next_data(input_file& in, uint64_t offset);
void input_close(input_file& in);

// Whether `path` names the regular file `identity` tells; false when it names
// none or another.
bool names_file(const char* path, const file_identity& identity);

// Whether `path` lies in a folder of names the system gives a process's own
// streams and descriptors (/dev, /proc), however the folder is spelt
// (//dev/stdin, dev/stdin run from /): such a name means another file in the
// next command.
bool in_process_folder(const char* path);

// Whether a command printed as advice is pasted into cmd (Windows), which
// quotes with double quotes and splits paths at "\\" too, rather than into a
// POSIX shell.
bool shell_is_cmd();

// The system's words for an error number ("No such file or directory"; on
// Windows its message for the code, "File not found.").
const char* system_reason(int error);
// The system's error number for a request it refuses as wrongly made (EINVAL;
// on Windows ERROR_INVALID_PARAMETER), for a read the walk refuses itself.
int invalid_argument_error();

// Called once before anything is written to standard output.
void standard_output_begin();
// Writes all of `bytes` to standard output; 0 when done, -1 when it failed.
int standard_output_write(const char* bytes, size_t count);
