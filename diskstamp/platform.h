// Every operating-system call diskstamp makes: reading the input, replacing the
// output, and the standard streams. CMake builds platform-posix.cc or
// platform-win32.cc.
#pragma once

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
  const char* name = nullptr;  // as given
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
// Notes a description as the reason of the failure at hand.
void note_reason(const char* why);

// The reason when the output's name no longer holds the file found there at
// the start (or a device found there is now a file).
inline constexpr char CHANGED[] =
    "it was changed by another process during the run, and is left as it is";

// A block of `size` bytes starting on a page, for the copy; nullptr when there
// is no memory. Freed with free_page_block.
unsigned char* allocate_page_block(size_t size);
void free_page_block(unsigned char* block);

// Results of the replacement's primitives below.
enum {
  STEP_OK = 0,
  STEP_FAILED,   // the reason is noted
  STEP_TAKEN,    // the name is another file's already
  STEP_MISSING,  // nothing has the name
  STEP_REFUSED,  // this system or file system has no such call: the caller goes another way
};

// What a file is, whatever its names: device and inode, or volume serial and
// file index.
struct file_id {
  uint64_t volume = 0;
  uint64_t index = 0;
};

inline bool same_file(const file_id& a, const file_id& b) {
  return a.volume == b.volume && a.index == b.index;
}

// What place_open found at the output's name.
enum { FOUND_NEW, FOUND_FILE, FOUND_DIRECT };

// The output's place, looked up once: its folder, held from then on (every
// later step by name is in it), the output's name in that folder (where the
// path was a link to a file, the name of that file), and what was there.
struct output_place {
  intptr_t folder = -1;  // POSIX: the folder's descriptor; Windows: its full path
  char* name = nullptr;  // the output's own name in the folder, one part
  intptr_t held = -1;    // the existing file, held open without writing to it (Windows: none)
  file_id held_id;       // what that file is
  intptr_t direct = -1;  // a device or FIFO, opened for writing in place
};

// Looks `path` up once: FOUND_NEW, FOUND_FILE (held) or FOUND_DIRECT; -1 when
// it cannot be written, with the reason noted.
int place_open(const char* path, output_place& place);
void place_close(output_place& place);

int handle_identity(intptr_t handle, file_id& id);
// STEP_OK with what standard output is, when it is a regular file.
int standard_output_identity(file_id& id);
// STEP_OK with what `name` in the folder is now, STEP_MISSING or STEP_FAILED.
int name_identity(const output_place& place, const char* name, file_id& id);

// The new file: STEP_REFUSED where it cannot be made without a name (or could
// never be given one), and the caller makes a named one.
int temp_create_unnamed(const output_place& place, bool replaces, intptr_t& handle);
int temp_create_named(const output_place& place, const char* name, bool replaces, intptr_t& handle);
// Gives the unnamed file `name`; STEP_TAKEN when that name is another file's.
int temp_link(intptr_t handle, const output_place& place, const char* name);
int handle_write(intptr_t handle, const unsigned char* bytes, size_t count);
// Whether the system's own copy suits `count` bytes, and that copy: WRITE_OK,
// WRITE_FAILED, WRITE_INPUT_FAILED, or STEP_REFUSED after `done` bytes, the
// rest left to the caller.
bool kernel_copy_suits(uint64_t count);
int kernel_copy(intptr_t handle, input_file& in, uint64_t offset, uint64_t count, uint64_t& done);
// The owner, group, mode, ACL and attributes of the held file as they are now.
int temp_keep_attributes(intptr_t handle, const output_place& place);
int handle_sync(intptr_t handle);
// Lets go of the new file, kept (STEP_OK) or not (a failure noted).
int temp_close(intptr_t& handle);
// Lets go of a new file that is not kept: one without a name is gone with it.
void temp_drop(intptr_t& handle);

// The file named `temp` takes the output's name; the one that had it goes to
// `*aside`, which is `temp` or `spare`. STEP_MISSING when the output's name
// has no file, STEP_REFUSED where the file system cannot swap.
int name_swap(const output_place& place, const char* temp, const char* spare, const char** aside);
// Undoes name_swap: what is at `aside` gets the output's name back.
int name_swap_back(const output_place& place, const char* aside, const char* temp);
// `temp` takes the free output's name: STEP_TAKEN when it is not free,
// STEP_REFUSED where the file system cannot refuse it in the same call.
int name_move_new(const output_place& place, const char* temp);
// Links `temp` to the output's name (STEP_TAKEN when it is another file's).
int name_link(const output_place& place, const char* temp);
// Renames `temp` onto the output's name, whatever has it.
int name_replace(const output_place& place, const char* temp);
// A new output's last way, after a look: the system's plain move, which on
// Windows still refuses a file that has appeared (STEP_TAKEN), and elsewhere
// replaces it.
int name_move_last(const output_place& place, const char* temp);
// Notes no reason, so that the handler of an ending signal may call it.
int name_remove(const output_place& place, const char* name);
// name_remove, noting the system's reason when it fails.
int name_remove_noted(const output_place& place, const char* name);

// The ending signals (Windows: the console's events) held off while a name on
// disk and its record change together, and the function that removes the
// recorded name when one ends the run.
void ending_signals_hold();
void ending_signals_release();
void cleanup_install(void (*remove_recorded)());

// Writes `path` through a temporary file in its folder, given the output's
// name on commit, so a failed run leaves an existing file untouched; the
// replacement keeps the owner, group, permission bits, ACL and user attributes
// of the file it replaces. Devices and FIFOs are written directly; a symbolic
// link has the file it leads to replaced, and a dangling one is refused.
// `input`, when given, tells whether the output is the input file itself.
class file_output final : public output_writer {
 public:
  explicit file_output(const char* path, input_file* input = nullptr);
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
  const char* path_;
  input_file* input_;
  output_place place_;
  intptr_t handle_ = -1;   // the new file, or the direct output
  bool exists_ = false;    // it replaces a file found at the start
  bool direct_ = false;    // a device or FIFO, written in place
  bool unnamed_ = false;   // made without a name, named at commit
  bool in_place_ = false;  // it replaces the input itself, the only copy of the data

  int take_name(const file_id& made);
  void note_in_place() const;
  int abort_commit();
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
