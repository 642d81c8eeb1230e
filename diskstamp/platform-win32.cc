#include "platform.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <initializer_list>

static HANDLE as_handle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
static intptr_t from_handle(HANDLE handle) { return reinterpret_cast<intptr_t>(handle); }

// Paths cross this interface as UTF-8 and reach the system as UTF-16. Bytes
// that are not UTF-8 name no file rather than a guessed one.
static wchar_t* wide_from_utf8(const char* text) {
  int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  if (length <= 0) return nullptr;
  wchar_t* wide = static_cast<wchar_t*>(malloc(sizeof(wchar_t) * static_cast<size_t>(length)));
  if (wide != nullptr &&
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide, length) != length) {
    free(wide);
    return nullptr;
  }
  return wide;
}

static char* utf8_from_wide(const wchar_t* wide) {
  int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return nullptr;
  char* text = static_cast<char*>(malloc(static_cast<size_t>(length)));
  if (text != nullptr &&
      WideCharToMultiByte(CP_UTF8, 0, wide, -1, text, length, nullptr, nullptr) != length) {
    free(text);
    return nullptr;
  }
  return text;
}

// The reason for the last failure: the system's message for its error code,
// copied when it happens, or one of the descriptions below.
static char failure_text[1024];
static const char* failure = "";

const char* failure_reason() { return failure; }

static void note_error(DWORD error) {
  wchar_t* message = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  int size = length == 0
                 ? 0
                 : WideCharToMultiByte(CP_UTF8, 0, message, static_cast<int>(length), failure_text,
                                       sizeof failure_text - 1, nullptr, nullptr);
  if (message != nullptr) LocalFree(message);
  // The message ends with a line end, which the line printed around it has already.
  while (size > 0 && (failure_text[size - 1] == '\n' || failure_text[size - 1] == '\r')) size--;
  failure_text[size] = '\0';
  if (size == 0) snprintf(failure_text, sizeof failure_text, "error %lu", error);
  failure = failure_text;
}

static void note_last_error() { note_error(GetLastError()); }

void note_reason(const char* why) { failure = why; }

static const char SHRANK[] = "the file shrank while it was read";

// Return `result` after noting the reason: a system error code, the last one,
// or a description.
static int failed_with(DWORD error, int result) {
  note_error(error);
  return result;
}

static int failed_last(int result) { return failed_with(GetLastError(), result); }

static int failed_because(const char* why, int result) {
  note_reason(why);
  return result;
}

void platform_arguments(int& argc, char**& argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return;  // the C runtime's arguments, in the ANSI code page
  // One block for the pointers and the text; it lives as long as the run.
  size_t total = sizeof(char*) * (static_cast<size_t>(count) + 1);
  for (int i = 0; i < count; i++) {
    int length = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    if (length <= 0) {
      LocalFree(wide);
      return;
    }
    total += static_cast<size_t>(length);
  }
  char** list = static_cast<char**>(malloc(total));
  if (list == nullptr) {
    LocalFree(wide);
    return;
  }
  char* text = reinterpret_cast<char*>(list + count + 1);
  char* end = reinterpret_cast<char*>(list) + total;
  for (int i = 0; i < count; i++) {
    list[i] = text;
    text += WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text, static_cast<int>(end - text),
                                nullptr, nullptr);
  }
  list[count] = nullptr;
  LocalFree(wide);
  argc = count;
  argv = list;
}

// The absolute form of `path`, as the system resolves it ("NUL" becomes
// "\\.\NUL"). A long one gets the \\?\ prefix, so MAX_PATH does not cut it
// short, nor the temporary name made beside it.
static wchar_t* full_path(const char* path) {
  wchar_t* name = wide_from_utf8(path);
  if (name == nullptr) return nullptr;
  DWORD size = GetFullPathNameW(name, 0, nullptr, nullptr);
  const size_t prefix_room = 8;  // for "\\?\UNC\" in front
  wchar_t* full =
      size == 0 ? nullptr : static_cast<wchar_t*>(malloc(sizeof(wchar_t) * (size + prefix_room)));
  DWORD length = full == nullptr ? 0 : GetFullPathNameW(name, size, full + prefix_room, nullptr);
  free(name);
  if (length == 0 || length >= size) {
    free(full);
    return nullptr;
  }
  wchar_t* start = full + prefix_room;
  const size_t temp_room = 20;  // "\.diskstamp-XXXXXX" and the end
  if (length + temp_room >= MAX_PATH) {
    bool drive = start[0] != L'\0' && start[1] == L':' && start[2] == L'\\';
    bool unc = start[0] == L'\\' && start[1] == L'\\' && start[2] != L'?' && start[2] != L'.';
    if (drive) {
      start -= 4;
      memcpy(start, L"\\\\?\\", 4 * sizeof(wchar_t));
    } else if (unc) {
      start -= 6;  // "\\server\share" becomes "\\?\UNC\server\share"
      memcpy(start, L"\\\\?\\UNC\\", 8 * sizeof(wchar_t));
    }
  }
  if (start != full) memmove(full, start, sizeof(wchar_t) * (wcslen(start) + 1));
  return full;
}

static const DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

int input_open(const char* path, input_file& in) {
  wchar_t* name = full_path(path);
  if (name == nullptr) return failed_last(INPUT_OPEN_FAILED);
  // Backup semantics let a folder open, so it is refused for what it is, as
  // on other systems, rather than as a file that is not there.
  HANDLE file = CreateFileW(name, GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) note_last_error();
  free(name);
  if (file == INVALID_HANDLE_VALUE) return INPUT_OPEN_FAILED;
  BY_HANDLE_FILE_INFORMATION info;
  LARGE_INTEGER size;
  // The type first: a console, pipe or the null device is no file on disk.
  bool regular = false;
  if (GetFileType(file) != FILE_TYPE_DISK)
    note_reason("not a regular file");
  else if (!GetFileInformationByHandle(file, &info) || !GetFileSizeEx(file, &size))
    note_last_error();
  else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    note_reason("a folder, not a file");
  else if (size.QuadPart < 0)
    note_reason("not a regular file");
  else
    regular = true;
  if (!regular) {
    CloseHandle(file);
    return INPUT_NOT_REGULAR;
  }
  in.handle = from_handle(file);
  in.size = static_cast<uint64_t>(size.QuadPart);
  in.name = path;
  return INPUT_OK;
}

// One ReadFile or WriteFile call moves at most this much.
static const DWORD LARGEST_TRANSFER = DWORD{1} << 30;

int input_read_at(input_file& in, uint64_t offset, unsigned char* bytes, size_t count) {
  size_t done = 0;
  while (done < count) {
    // The offset travels with each read; the handle's own position is not used.
    OVERLAPPED at = {};
    uint64_t position = offset + done;
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    DWORD want =
        count - done < LARGEST_TRANSFER ? static_cast<DWORD>(count - done) : LARGEST_TRANSFER;
    DWORD got = 0;
    // A failure at the end (ERROR_HANDLE_EOF) or no bytes: the file shrank.
    if (!ReadFile(as_handle(in.handle), bytes + done, want, &got, &at)) {
      DWORD error = GetLastError();
      return error == ERROR_HANDLE_EOF ? failed_because(SHRANK, INPUT_READ_FAILED)
                                       : failed_with(error, INPUT_READ_FAILED);
    }
    if (got == 0) return failed_because(SHRANK, INPUT_READ_FAILED);
    done += got;
  }
  return INPUT_OK;
}

void input_close(input_file& in) {
  if (as_handle(in.handle) != INVALID_HANDLE_VALUE) CloseHandle(as_handle(in.handle));
  in.handle = from_handle(INVALID_HANDLE_VALUE);
}

static bool has_standard_handle(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

static bool is_console(DWORD which) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

// A process started without a standard output cannot report; that counts as
// failed, as a closed one does elsewhere.
static bool standard_output_was_closed = false;

// The C library on Linux buffers standard output in blocks of this size when
// it is a file or pipe.
static const size_t OUTPUT_BLOCK = 4096;

// The C runtime does not write a stream as the C library on Linux does: Wine's
// writes out every line printf ends, and a console shows the UTF-8 bytes in
// its own code page. So a stream is relayed: its descriptor writes into a pipe
// of the process's own, and a thread passes on what comes out, to a file or
// pipe in blocks of OUTPUT_BLOCK bytes (the rest at the end), to a console as
// UTF-16 through WriteConsoleW as it comes.
struct stream_relay {
  HANDLE from = nullptr;     // the pipe's read end
  HANDLE to = nullptr;       // where the stream goes in the end
  bool console = false;      // `to` is a console
  HANDLE thread = nullptr;   // null while no relay runs
  bool failed = false;       // a write to `to` failed
  char block[OUTPUT_BLOCK];  // what the thread holds
};

static stream_relay output_relay;   // standard output
static stream_relay console_relay;  // standard error on a console (and output on the same one)

// How many of the `count` bytes end on a whole UTF-8 sequence; a sequence cut
// short at the end waits for its other bytes.
static size_t whole_utf8(const char* bytes, size_t count) {
  size_t back = 1;
  while (back <= 3 && back <= count &&
         (static_cast<unsigned char>(bytes[count - back]) & 0xC0) == 0x80)
    back++;
  if (back > count) return count;
  unsigned char lead = static_cast<unsigned char>(bytes[count - back]);
  size_t length = (lead & 0xE0) == 0xC0   ? 2
                  : (lead & 0xF0) == 0xE0 ? 3
                  : (lead & 0xF8) == 0xF0 ? 4
                                          : 1;
  return back < length ? count - back : count;
}

static bool write_all(HANDLE to, const char* bytes, size_t count) {
  while (count > 0) {
    DWORD put = 0;
    if (!WriteFile(to, bytes, static_cast<DWORD>(count), &put, nullptr) || put == 0) return false;
    bytes += put;
    count -= put;
  }
  return true;
}

// Text that is not UTF-8 reaches the console as U+FFFD.
static bool write_console(HANDLE to, const char* bytes, size_t count) {
  wchar_t wide[OUTPUT_BLOCK];  // no more UTF-16 units than bytes
  int length = count == 0 ? 0
                          : MultiByteToWideChar(CP_UTF8, 0, bytes, static_cast<int>(count), wide,
                                                static_cast<int>(OUTPUT_BLOCK));
  if (count > 0 && length <= 0) return false;
  for (int done = 0; done < length;) {
    DWORD put = 0;
    if (!WriteConsoleW(to, wide + done, static_cast<DWORD>(length - done), &put, nullptr) ||
        put == 0)
      return false;
    done += static_cast<int>(put);
  }
  return true;
}

static void pass_on(stream_relay& relay, const char* bytes, size_t count) {
  bool written =
      relay.console ? write_console(relay.to, bytes, count) : write_all(relay.to, bytes, count);
  if (!written) relay.failed = true;
}

// Reads the pipe to its end, even after a failed write, so that no printf
// ever waits on a full pipe.
static DWORD WINAPI run_relay(void* parameter) {
  stream_relay& relay = *static_cast<stream_relay*>(parameter);
  char* block = relay.block;
  size_t held = 0;
  DWORD got = 0;
  while (
      ReadFile(relay.from, block + held, static_cast<DWORD>(OUTPUT_BLOCK - held), &got, nullptr) &&
      got > 0) {
    held += got;
    size_t ready = relay.console ? whole_utf8(block, held) : held == OUTPUT_BLOCK ? held : 0;
    if (ready > 0 && !relay.failed) pass_on(relay, block, ready);
    memmove(block, block + ready, held - ready);
    held -= ready;
  }
  if (held > 0 && !relay.failed) pass_on(relay, block, held);
  return 0;
}

// Starts the thread on a new pipe and points the descriptors `fds` (1, 2 or
// both) at it; false, with everything as it was, when it cannot.
static bool start_pipe(stream_relay& relay, const int* fds, int fd_count) {
  HANDLE read_end = nullptr, write_end = nullptr;
  relay.from = nullptr;
  if (CreatePipe(&read_end, &write_end, nullptr, 0)) {
    relay.from = read_end;
    relay.thread = CreateThread(nullptr, 0, run_relay, &relay, 0, nullptr);
  }
  int pipe_fd = relay.thread == nullptr
                    ? -1
                    : _open_osfhandle(reinterpret_cast<intptr_t>(write_end), _O_WRONLY | _O_BINARY);
  if (pipe_fd < 0) {
    // No relay: the thread, if it runs, ends with the pipe.
    if (write_end != nullptr) CloseHandle(write_end);
    if (relay.thread != nullptr) {
      WaitForSingleObject(relay.thread, INFINITE);
      CloseHandle(relay.thread);
      relay.thread = nullptr;
    }
    if (read_end != nullptr) CloseHandle(read_end);
    return false;
  }
  for (int i = 0; i < fd_count; i++) _dup2(pipe_fd, fds[i]);
  _close(pipe_fd);
  return true;
}

// Points the descriptors `fds` at a new relay to the handle `which` names;
// false, with everything as it was, when it cannot.
static bool start_relay(stream_relay& relay, DWORD which, const int* fds, int fd_count) {
  HANDLE process = GetCurrentProcess();
  // A copy of the handle: moving a descriptor onto the pipe closes its own.
  if (!DuplicateHandle(process, GetStdHandle(which), process, &relay.to, 0, FALSE,
                       DUPLICATE_SAME_ACCESS))
    return false;
  if (start_pipe(relay, fds, fd_count)) return true;
  CloseHandle(relay.to);
  return false;
}

// Once no descriptor writes into the pipe, the thread passes everything on
// and ends; this waits for that.
static void end_pipe(stream_relay& relay) {
  WaitForSingleObject(relay.thread, INFINITE);
  CloseHandle(relay.thread);
  relay.thread = nullptr;
  CloseHandle(relay.from);
}

static bool end_relay(stream_relay& relay, const int* fds, int fd_count) {
  if (relay.thread == nullptr) return !relay.failed;
  for (int i = 0; i < fd_count; i++) _close(fds[i]);
  end_pipe(relay);
  CloseHandle(relay.to);
  return !relay.failed;
}

// Passes on what the relay holds now: the descriptors are moved from the pipe
// to where the relay writes, which ends the thread once it has passed its
// block on, and then onto a new pipe. Without a new pipe the stream goes on
// straight to its handle.
static void flush_relay(stream_relay& relay, const int* fds, int fd_count) {
  if (relay.thread == nullptr) return;
  HANDLE process = GetCurrentProcess();
  HANDLE direct = nullptr;
  if (!DuplicateHandle(process, relay.to, process, &direct, 0, FALSE, DUPLICATE_SAME_ACCESS))
    return;
  int direct_fd = _open_osfhandle(reinterpret_cast<intptr_t>(direct), _O_WRONLY | _O_BINARY);
  if (direct_fd < 0) {
    CloseHandle(direct);
    return;
  }
  for (int i = 0; i < fd_count; i++) _dup2(direct_fd, fds[i]);
  _close(direct_fd);
  end_pipe(relay);
  if (!start_pipe(relay, fds, fd_count)) CloseHandle(relay.to);
}

static const int OUTPUT_FD[] = {1};
static const int ERROR_FD[] = {2};
static const int BOTH_FDS[] = {1, 2};
static bool output_on_console_relay = false;

// At exit, after main has reported: what the console relay still holds.
static void end_console_relay() {
  fflush(stderr);
  if (output_on_console_relay) fflush(stdout);
  end_relay(console_relay, output_on_console_relay ? BOTH_FDS : ERROR_FD,
            output_on_console_relay ? 2 : 1);
}

void standard_output_begin() {
  // Binary mode: a line ends in LF alone, as the text is on other systems.
  if (has_standard_handle(STD_OUTPUT_HANDLE))
    _setmode(_fileno(stdout), _O_BINARY);
  else
    standard_output_was_closed = true;
  if (has_standard_handle(STD_ERROR_HANDLE)) _setmode(_fileno(stderr), _O_BINARY);
  bool output_console = !standard_output_was_closed && is_console(STD_OUTPUT_HANDLE);
  if (has_standard_handle(STD_ERROR_HANDLE) && is_console(STD_ERROR_HANDLE)) {
    // Both on one console: one relay, which keeps their lines in order.
    output_on_console_relay = output_console;
    console_relay.console = true;
    if (start_relay(console_relay, STD_ERROR_HANDLE, output_console ? BOTH_FDS : ERROR_FD,
                    output_console ? 2 : 1))
      atexit(end_console_relay);
    else
      output_on_console_relay = false;
  }
  if (!standard_output_was_closed && !output_on_console_relay) {
    output_relay.console = output_console;
    start_relay(output_relay, STD_OUTPUT_HANDLE, OUTPUT_FD, 1);
  }
}

// Standard output that shares standard error's console shares its relay too,
// whose one pipe keeps the two in order; a relay of its own is passed on.
void standard_output_flush() {
  fflush(stdout);
  flush_relay(output_relay, OUTPUT_FD, 1);
}

int standard_output_end() {
  bool written = fflush(stdout) == 0 && !ferror(stdout);
  // The relay takes its last block now, so a failed write is known here.
  if (!end_relay(output_relay, OUTPUT_FD, 1)) written = false;
  return written && !standard_output_was_closed ? 0 : -1;
}

bool slash_question_asks_for_usage() { return true; }

// The zip holds the README beside bin\, and Windows has no man.
const char* further_help() { return "README.md"; }

unsigned char* allocate_page_block(size_t size) {
  void* block = _aligned_malloc(size, PAGE_SIZE_FOR_COPY);
  if (block == nullptr) note_error(ERROR_NOT_ENOUGH_MEMORY);
  return static_cast<unsigned char*>(block);
}

void free_page_block(unsigned char* block) { _aligned_free(block); }

// The output's side: the small steps the replacement (replace.cc) is made of.
// The place's folder is its full path, ending in a backslash; every name is
// in it.

static const wchar_t* folder_path(const output_place& place) {
  return reinterpret_cast<const wchar_t*>(place.folder);
}

// The full path of `name` in the place's folder, as a new string.
static wchar_t* in_folder(const output_place& place, const char* name) {
  wchar_t* wide = wide_from_utf8(name);
  if (wide == nullptr) return nullptr;
  size_t folder_length = wcslen(folder_path(place)), name_length = wcslen(wide);
  wchar_t* full =
      static_cast<wchar_t*>(malloc(sizeof(wchar_t) * (folder_length + name_length + 1)));
  if (full != nullptr) {
    memcpy(full, folder_path(place), sizeof(wchar_t) * folder_length);
    memcpy(full + folder_length, wide, sizeof(wchar_t) * (name_length + 1));
  }
  free(wide);
  return full;
}

// Splits a full path into the place's folder and name.
static bool split_into(const wchar_t* full, output_place& place) {
  const wchar_t* slash = wcsrchr(full, L'\\');
  if (slash == nullptr) return false;
  size_t length = static_cast<size_t>(slash - full) + 1;
  wchar_t* folder = static_cast<wchar_t*>(malloc(sizeof(wchar_t) * (length + 1)));
  if (folder == nullptr) return false;
  memcpy(folder, full, sizeof(wchar_t) * length);
  folder[length] = L'\0';
  place.folder = reinterpret_cast<intptr_t>(folder);
  place.name = utf8_from_wide(slash + 1);
  return place.name != nullptr;
}

// The file a symbolic link or junction leads to, from a handle opened through it.
static wchar_t* final_path(HANDLE file) {
  DWORD size = GetFinalPathNameByHandleW(file, nullptr, 0, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (size == 0) return nullptr;
  wchar_t* path = static_cast<wchar_t*>(malloc(sizeof(wchar_t) * (size + 1)));
  if (path == nullptr) return nullptr;
  DWORD length =
      GetFinalPathNameByHandleW(file, path, size + 1, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length == 0 || length > size) {
    free(path);
    return nullptr;
  }
  return path;
}

static bool set_delete_on_close(HANDLE file, bool on) {
  FILE_DISPOSITION_INFO disposition;
  disposition.DeleteFile = on ? TRUE : FALSE;
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) !=
         0;
}

// Whether a new file can take the name `full`. NTFS shows a link that leads
// nowhere to GetFileAttributesW; Wine shows a Unix one to no call, but a new
// file cannot be made in its place. The file made to find out goes with its
// handle.
static bool name_is_free(const wchar_t* full) {
  HANDLE trial = CreateFileW(full, GENERIC_WRITE, SHARE_ALL, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (trial == INVALID_HANDLE_VALUE) return false;
  CloseHandle(trial);
  return true;
}

static file_id id_of(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber,
          static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
}

int handle_identity(intptr_t handle, file_id& id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(as_handle(handle), &info)) return failed_last(STEP_FAILED);
  id = id_of(info);
  return STEP_OK;
}

// Opens `full` to look at it only: no right that another program's open
// could clash with, and a link itself rather than what it leads to.
static HANDLE open_to_look(const wchar_t* full) {
  return CreateFileW(full, FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Standard output as it was at the start: the relay's end when one runs.
int standard_output_identity(file_id& id) {
  HANDLE out = output_relay.thread != nullptr ? output_relay.to : GetStdHandle(STD_OUTPUT_HANDLE);
  BY_HANDLE_FILE_INFORMATION info;
  if (out == nullptr || out == INVALID_HANDLE_VALUE || GetFileType(out) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(out, &info))
    return STEP_MISSING;
  id = id_of(info);
  return STEP_OK;
}

// Opens `name` in the place's folder to look at it: STEP_OK with `file`,
// STEP_MISSING, or STEP_FAILED with the reason noted.
static int open_name_to_look(const output_place& place, const char* name, HANDLE& file) {
  wchar_t* full = in_folder(place, name);
  if (full == nullptr) return failed_with(ERROR_NOT_ENOUGH_MEMORY, STEP_FAILED);
  file = open_to_look(full);
  DWORD error = file == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  free(full);
  if (file != INVALID_HANDLE_VALUE) return STEP_OK;
  return error == ERROR_FILE_NOT_FOUND ? STEP_MISSING : failed_with(error, STEP_FAILED);
}

int name_identity(const output_place& place, const char* name, file_id& id) {
  HANDLE file;
  int opened = open_name_to_look(place, name, file);
  if (opened != STEP_OK) return opened;
  int result = handle_identity(reinterpret_cast<intptr_t>(file), id);
  CloseHandle(file);
  return result;
}

// The place of a file that opened: the name its handle has in the end, so
// that what a link leads to is replaced, as on other systems. Wine shows a
// Unix symbolic link as a plain file, so this is asked of every file, not only
// of reparse points. A file system that cannot tell keeps the name given,
// unless that name is a link.
static bool place_of_file(HANDLE probe, const wchar_t* full, output_place& place) {
  wchar_t* target = final_path(probe);
  if (target == nullptr) {
    note_last_error();
    DWORD own = GetFileAttributesW(full);
    if (own == INVALID_FILE_ATTRIBUTES || (own & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return false;
  }
  const wchar_t* path = target != nullptr ? target : full;
  // ReplaceFileW needs delete access to the file it replaces: refused now when
  // another process holds it open without sharing that, not at the very end.
  HANDLE deletable =
      CreateFileW(path, DELETE, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  bool placed = deletable != INVALID_HANDLE_VALUE;
  if (placed) CloseHandle(deletable);
  if (!placed) note_last_error();
  if (placed && !split_into(path, place)) {
    note_error(ERROR_NOT_ENOUGH_MEMORY);
    placed = false;
  }
  free(target);
  return placed;
}

int place_open(const char* path, output_place& place) {
  if (path[0] == '\0') return failed_with(ERROR_FILE_NOT_FOUND, -1);
  wchar_t* full = full_path(path);
  if (full == nullptr) return failed_last(-1);
  // Opening for writing fails where writing would: a folder, a file marked
  // read-only or denied by its ACL, one another process holds open without
  // sharing writes. Nothing is truncated or written here.
  HANDLE probe = CreateFileW(full, GENERIC_WRITE, SHARE_ALL, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  int found = -1;
  if (probe == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    // Not there, and no dangling link by that name either: a new file.
    if (error == ERROR_FILE_NOT_FOUND && GetFileAttributesW(full) == INVALID_FILE_ATTRIBUTES &&
        name_is_free(full))
      found = split_into(full, place) ? FOUND_NEW : failed_with(ERROR_NOT_ENOUGH_MEMORY, -1);
    else
      note_error(error);  // a dangling link: nothing there, as its name says
    free(full);
    return found;
  }
  if (GetFileType(probe) != FILE_TYPE_DISK) {
    // A console, pipe or the null device cannot be replaced: write it in place.
    free(full);
    place.direct = reinterpret_cast<intptr_t>(probe);
    return FOUND_DIRECT;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(probe, &info))
    note_last_error();
  else if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0)
    note_error(ERROR_ACCESS_DENIED);
  else if (place_of_file(probe, full, place))
    found = FOUND_FILE;
  CloseHandle(probe);
  free(full);
  // What the file is, not a handle to it: an open handle, even one that may
  // only look, would make another program's rename onto the name fail.
  place.held_id = id_of(info);
  return found;
}

void place_close(output_place& place) {
  for (intptr_t* handle : {&place.held, &place.direct})
    if (as_handle(*handle) != INVALID_HANDLE_VALUE) CloseHandle(as_handle(*handle));
  place.held = place.direct = -1;
  if (place.folder != -1) free(reinterpret_cast<wchar_t*>(place.folder));
  place.folder = -1;
  free(place.name);
  place.name = nullptr;
}

// Windows has no file without a name; the named one is deleted with its last
// handle instead.
int temp_create_unnamed(const output_place&, bool, intptr_t&) { return STEP_REFUSED; }

// The new file is marked to be deleted with its last handle, so a run that is
// killed outright leaves nothing either; temp_close takes the mark off. Where
// the mark cannot be set, the console handler and discard still remove it. A
// build with DISKSTAMP_NAMED_TEMP_ONLY never sets it, so tests cover that path.
static bool temp_marked = false;

int temp_create_named(const output_place& place, const char* name, bool, intptr_t& handle) {
  wchar_t* full = in_folder(place, name);
  if (full == nullptr) return failed_with(ERROR_NOT_ENOUGH_MEMORY, STEP_FAILED);
  // Sharing delete lets the console handler remove it while it is open.
  HANDLE file = CreateFileW(full, GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD error = GetLastError();
  free(full);
  if (file == INVALID_HANDLE_VALUE)
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS
               ? STEP_TAKEN
               : failed_with(error, STEP_FAILED);
  handle = reinterpret_cast<intptr_t>(file);
#ifndef DISKSTAMP_NAMED_TEMP_ONLY
  temp_marked = set_delete_on_close(file, true);
#endif
  return STEP_OK;
}

int temp_link(intptr_t, const output_place&, const char*) {
  return failed_with(ERROR_NOT_SUPPORTED, STEP_FAILED);
}

int handle_write(intptr_t handle, const unsigned char* bytes, size_t count) {
  if (as_handle(handle) == INVALID_HANDLE_VALUE)
    return failed_with(ERROR_INVALID_HANDLE, WRITE_FAILED);
  size_t done = 0;
  while (done < count) {
    DWORD want =
        count - done < LARGEST_TRANSFER ? static_cast<DWORD>(count - done) : LARGEST_TRANSFER;
    DWORD put = 0;
    if (!WriteFile(as_handle(handle), bytes + done, want, &put, nullptr))
      return failed_last(WRITE_FAILED);
    if (put == 0) return failed_with(ERROR_HANDLE_DISK_FULL, WRITE_FAILED);
    done += put;
  }
  return WRITE_OK;
}

bool kernel_copy_suits(uint64_t) { return false; }

int kernel_copy(intptr_t, input_file&, uint64_t, uint64_t, uint64_t& done) {
  done = 0;
  return STEP_REFUSED;
}

// The attributes a file keeps when its bytes are replaced. Read-only never
// comes up (such a file is refused), nor the ones the system manages.
static const DWORD KEPT_ATTRIBUTES = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                     FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The attributes of the file found at the start as they are now, whether or
// not ReplaceFileW carries them over itself; it keeps the ACL, owner and
// creation time. Another file at the name has nothing to give.
int temp_keep_attributes(intptr_t handle, const output_place& place) {
  HANDLE file;
  int opened = open_name_to_look(place, place.name, file);
  if (opened == STEP_MISSING) return failed_because(CHANGED, STEP_FAILED);
  if (opened != STEP_OK) return opened;
  file_id now;
  FILE_BASIC_INFO held = {};
  int result = handle_identity(reinterpret_cast<intptr_t>(file), now);
  if (result == STEP_OK && !same_file(now, place.held_id))
    result = failed_because(CHANGED, STEP_FAILED);
  if (result == STEP_OK && !GetFileInformationByHandleEx(file, FileBasicInfo, &held, sizeof held))
    result = failed_last(STEP_FAILED);
  CloseHandle(file);
  if (result != STEP_OK) return result;
  FILE_BASIC_INFO basic = {};  // times of 0 are left as they are
  basic.FileAttributes = held.FileAttributes & KEPT_ATTRIBUTES;
  if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!SetFileInformationByHandle(as_handle(handle), FileBasicInfo, &basic, sizeof basic))
    return failed_last(STEP_FAILED);
  return STEP_OK;
}

int handle_sync(intptr_t handle) {
  return FlushFileBuffers(as_handle(handle)) ? STEP_OK : failed_last(STEP_FAILED);
}

// From here the new file outlives its handle; the console handler and
// discard still remove it until it has the output's name.
int temp_close(intptr_t& handle) {
  HANDLE file = as_handle(handle);
  if (temp_marked && !set_delete_on_close(file, false)) return failed_last(STEP_FAILED);
  temp_marked = false;
  handle = -1;
  return CloseHandle(file) ? STEP_OK : failed_last(STEP_FAILED);
}

// Closing a new file still marked for deletion removes it.
void temp_drop(intptr_t& handle) {
  if (as_handle(handle) != INVALID_HANDLE_VALUE) CloseHandle(as_handle(handle));
  handle = -1;
  temp_marked = false;
}

// The three full paths a step on names needs, or none.
struct named_paths {
  wchar_t* output = nullptr;
  wchar_t* first = nullptr;
  wchar_t* second = nullptr;
  bool made = false;
  named_paths(const output_place& place, const char* first_name, const char* second_name) {
    output = in_folder(place, place.name);
    first = in_folder(place, first_name);
    second = second_name != nullptr ? in_folder(place, second_name) : nullptr;
    made = output != nullptr && first != nullptr && (second_name == nullptr || second != nullptr);
    if (!made) note_error(ERROR_NOT_ENOUGH_MEMORY);
  }
  ~named_paths() {
    free(output);
    free(first);
    free(second);
  }
};

// ReplaceFileW keeps the replaced file's ACL, owner, creation time and
// streams on the new one, and puts the replaced file at `spare`. An ACL that
// cannot be carried over leaves the new file its folder's, as a kept owner
// that cannot be set does elsewhere.
int name_swap(const output_place& place, const char* temp, const char* spare, const char** aside) {
  named_paths paths(place, temp, spare);
  if (!paths.made) return STEP_FAILED;
  if (ReplaceFileW(paths.output, paths.first, paths.second,
                   REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr,
                   nullptr)) {
    *aside = spare;
    return STEP_OK;
  }
  DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND && GetFileAttributesW(paths.output) == INVALID_FILE_ATTRIBUTES)
    return STEP_MISSING;
  // The replaced file went to `spare` but the new one could not follow: it
  // goes back, or the user hears where it is.
  if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 && !MoveFileExW(paths.second, paths.output, 0)) {
    static char why[96];
    snprintf(why, sizeof why, "it could not be given its name back, and is now %s in its folder",
             spare);
    return failed_because(why, STEP_FAILED);
  }
  return failed_with(error, STEP_FAILED);
}

// What is at `aside` takes the output's name again, and what has the name
// then (the new file, unless another process moved one there meanwhile) goes
// to `temp`: the caller removes it only if it is the new file, so no other
// file is lost.
int name_swap_back(const output_place& place, const char* aside, const char* temp) {
  named_paths paths(place, aside, temp);
  if (!paths.made) return STEP_FAILED;
  return ReplaceFileW(paths.output, paths.first, paths.second,
                      REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr,
                      nullptr)
             ? STEP_OK
             : failed_last(STEP_FAILED);
}

// A move without MOVEFILE_REPLACE_EXISTING checks first and then renames,
// under Wine: no refusal in the same call.
int name_move_new(const output_place&, const char*) { return STEP_REFUSED; }

// A hard link fails in the one call when a file has appeared at the name.
// Any other failure (a file system without hard links among them) leaves the
// caller its move, which meets a real fault again and reports it.
int name_link(const output_place& place, const char* temp) {
  named_paths paths(place, temp, nullptr);
  if (!paths.made) return STEP_FAILED;
  if (CreateHardLinkW(paths.output, paths.first, nullptr)) return STEP_OK;
  DWORD error = GetLastError();
  return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? STEP_TAKEN : STEP_REFUSED;
}

int name_replace(const output_place& place, const char* temp) {
  named_paths paths(place, temp, nullptr);
  if (!paths.made) return STEP_FAILED;
  return MoveFileExW(paths.first, paths.output, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
             ? STEP_OK
             : failed_last(STEP_FAILED);
}

// Without MOVEFILE_REPLACE_EXISTING the move fails where a file has the name
// (a file system without hard links, FAT, ends here).
int name_move_last(const output_place& place, const char* temp) {
  named_paths paths(place, temp, nullptr);
  if (!paths.made) return STEP_FAILED;
  if (MoveFileExW(paths.first, paths.output, MOVEFILE_WRITE_THROUGH)) return STEP_OK;
  DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return STEP_TAKEN;
  return failed_last(STEP_FAILED);
}

int name_remove(const output_place& place, const char* name) {
  wchar_t* full = in_folder(place, name);
  bool removed = full != nullptr && DeleteFileW(full);
  free(full);
  return removed ? STEP_OK : STEP_FAILED;
}

int name_remove_noted(const output_place& place, const char* name) {
  return name_remove(place, name) == STEP_OK ? STEP_OK : failed_last(STEP_FAILED);
}

// Held while a name on disk and its record change together, and by the
// console handler from the moment it runs: the handler never comes between
// the file and its record, nor into a rename, and once it has removed the
// file no other is made or named.
static SRWLOCK record_lock = SRWLOCK_INIT;

void ending_signals_hold() { AcquireSRWLockExclusive(&record_lock); }

void ending_signals_release() { ReleaseSRWLockExclusive(&record_lock); }

// Ctrl+C, Ctrl+Break, closing the console, logoff and shutdown remove the
// recorded file, then the next handler (the system's) ends the process as it
// would have. The lock stays held: the main thread, which runs on until then,
// waits at its next step on the file.
static void (*remove_on_event)() = nullptr;

static BOOL WINAPI remove_and_pass_on(DWORD) {
  AcquireSRWLockExclusive(&record_lock);
  remove_on_event();
  return FALSE;
}

void cleanup_install(void (*remove_recorded)()) {
  if (remove_on_event != nullptr) return;
  remove_on_event = remove_recorded;
  SetConsoleCtrlHandler(remove_and_pass_on, TRUE);
}
