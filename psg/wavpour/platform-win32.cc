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

// The absolute form of `path`, as the system resolves it ("NUL" becomes
// "\\.\NUL"). A long one gets the \\?\ prefix, so MAX_PATH does not cut it short.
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
  if (length >= MAX_PATH) {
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

// Errors cross this interface as the system's own codes, so that the reason
// printed is the system's message for the failure, as diskstamp gives it. A
// failure that left no code is still one.
static int error_number(DWORD error) {
  return error != ERROR_SUCCESS ? static_cast<int>(error) : static_cast<int>(ERROR_GEN_FAILURE);
}

// A folder opens (with backup semantics) and is refused here, with no code
// from the system: this one, below every code it has, gives the words other
// systems print.
static const int IS_A_FOLDER = -1;

// Windows names no file for standard input; the name scripts use elsewhere
// stands for it, so `sox ... - | wavpour /dev/stdin 0` works here too.
static HANDLE open_standard_input() {
  HANDLE standard = GetStdHandle(STD_INPUT_HANDLE);
  HANDLE copy = INVALID_HANDLE_VALUE;
  if (standard == nullptr || standard == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // A copy of its own, so closing the input leaves the process's handle be.
  if (!DuplicateHandle(GetCurrentProcess(), standard, GetCurrentProcess(), &copy, 0, FALSE,
                       DUPLICATE_SAME_ACCESS))
    return INVALID_HANDLE_VALUE;
  return copy;
}

static file_identity identity_of(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber, (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

int input_open(const char* path, input_file& in) {
  HANDLE file;
  if (strcmp(path, "/dev/stdin") == 0) {
    file = open_standard_input();
  } else {
    wchar_t* name = full_path(path);
    if (name == nullptr) return error_number(GetLastError());
    // Backup semantics let a folder open, so it is refused for what it is.
    file = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    int reason = file == INVALID_HANDLE_VALUE ? error_number(GetLastError()) : 0;
    free(name);
    if (reason != 0) return reason;
  }
  if (file == INVALID_HANDLE_VALUE) return error_number(GetLastError());
  // A file on disk is read by offset; a pipe, the console or a device in sequence.
  in.seekable = GetFileType(file) == FILE_TYPE_DISK;
  BY_HANDLE_FILE_INFORMATION info;
  if (in.seekable && GetFileInformationByHandle(file, &info)) {
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      CloseHandle(file);
      return IS_A_FOLDER;
    }
    in.identity = identity_of(info);
  }
  in.handle = from_handle(file);
  return 0;
}

bool names_file(const char* path, const file_identity& identity) {
  wchar_t* name = full_path(path);
  if (name == nullptr) return false;
  // No access asked for: only the file's information is read.
  HANDLE file = CreateFileW(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  free(name);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool same = GetFileInformationByHandle(file, &info) &&
                    (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                    identity_of(info).device == identity.device &&
                    identity_of(info).index == identity.index;
  CloseHandle(file);
  return same;
}

static DWORD transfer_size(size_t count) {
  const DWORD largest = DWORD{1} << 30;
  return count < largest ? static_cast<DWORD>(count) : largest;
}

long long input_read(input_file& in, unsigned char* bytes, size_t count, int& error) {
  if (count == 0) return 0;
  DWORD got = 0;
  if (ReadFile(as_handle(in.handle), bytes, transfer_size(count), &got, nullptr)) {
    // Nothing read is the end, as the C runtime takes it: Wine ends a Unix
    // pipe so, though on Windows a zero-byte write reaches a pipe's reader so.
    return got;
  }
  DWORD failure = GetLastError();
  // A pipe ends when its writer closes it.
  if (failure == ERROR_BROKEN_PIPE || failure == ERROR_HANDLE_EOF) return 0;
  error = error_number(failure);
  return -1;
}

long long input_read_at(input_file& in, uint64_t offset, unsigned char* bytes, size_t count,
                        int& error) {
  size_t done = 0;
  while (done < count) {
    // The offset travels with each read; the handle's own position is not used.
    OVERLAPPED at = {};
    uint64_t position = offset + done;
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    DWORD got = 0;
    if (!ReadFile(as_handle(in.handle), bytes + done, transfer_size(count - done), &got, &at)) {
      DWORD failure = GetLastError();
      if (failure == ERROR_HANDLE_EOF) break;
      error = error_number(failure);
      return -1;
    }
    if (got == 0) break;
    done += got;
  }
  return static_cast<long long>(done);
}

// Holes are not looked for: the walk reads through them as through any zeros.
uint64_t input_next_data(input_file&, uint64_t offset) { return offset; }

void input_close(input_file& in) {
  if (as_handle(in.handle) != INVALID_HANDLE_VALUE) CloseHandle(as_handle(in.handle));
  in.handle = from_handle(INVALID_HANDLE_VALUE);
}

// Windows names its devices otherwise (CON, \\.\), and none is a regular file.
bool in_process_folder(const char*) { return false; }

bool shell_is_cmd() { return true; }

int invalid_argument_error() { return ERROR_INVALID_PARAMETER; }

// The system's message for its code, from FormatMessage, without the line end
// it comes with.
const char* system_reason(int error) {
  if (error == IS_A_FOLDER) return "Is a directory";
  static char text[1024];
  wchar_t* message = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  int size = length == 0 ? 0
                         : WideCharToMultiByte(CP_UTF8, 0, message, static_cast<int>(length), text,
                                               sizeof text - 1, nullptr, nullptr);
  if (message != nullptr) LocalFree(message);
  while (size > 0 && (text[size - 1] == '\n' || text[size - 1] == '\r')) size--;
  text[size] = '\0';
  if (size == 0) snprintf(text, sizeof text, "error %d", error);
  return text;
}

static bool has_standard_handle(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

static bool is_console(DWORD which) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

// A console shows the bytes a program writes in its own code page, so UTF-8
// names came out garbled. When standard error or output is a console, its
// descriptor writes into a pipe of the process's own instead, and a thread
// passes what comes out to the console as UTF-16, through WriteConsoleW. Both
// streams on the console share the one relay, which keeps them in order.
static const size_t RELAY_BLOCK = 4096;

struct console_relay {
  HANDLE from = nullptr;    // the pipe's read end
  HANDLE to = nullptr;      // the console
  HANDLE thread = nullptr;  // null while no relay runs
  int fds[2] = {};          // the descriptors that write into the pipe
  int fd_count = 0;
  char block[RELAY_BLOCK];  // what the thread holds
};

static console_relay relay;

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

// Text that is not UTF-8 reaches the console as U+FFFD.
static bool write_console(HANDLE to, const char* bytes, size_t count) {
  wchar_t wide[RELAY_BLOCK];  // no more UTF-16 units than bytes
  int length = count == 0 ? 0
                          : MultiByteToWideChar(CP_UTF8, 0, bytes, static_cast<int>(count), wide,
                                                static_cast<int>(RELAY_BLOCK));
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

// Reads the pipe to its end, even after a failed write, so that no write to
// either stream ever waits on a full pipe.
static DWORD WINAPI run_relay(void*) {
  size_t held = 0;
  bool failed = false;
  DWORD got = 0;
  while (ReadFile(relay.from, relay.block + held, static_cast<DWORD>(RELAY_BLOCK - held), &got,
                  nullptr) &&
         got > 0) {
    held += got;
    size_t ready = whole_utf8(relay.block, held);
    if (!failed) failed = !write_console(relay.to, relay.block, ready);
    memmove(relay.block, relay.block + ready, held - ready);
    held -= ready;
  }
  if (held > 0 && !failed) write_console(relay.to, relay.block, held);
  return 0;
}

// At exit, after main has written its last message: the relay passes on what
// it still holds, and ends with its pipe.
static void end_relay() {
  fflush(stderr);
  for (int i = 0; i < relay.fd_count; i++) _close(relay.fds[i]);
  WaitForSingleObject(relay.thread, INFINITE);
  CloseHandle(relay.thread);
  CloseHandle(relay.from);
  CloseHandle(relay.to);
}

// Points the descriptors in `relay.fds` at a new relay to the console;
// false, with everything as it was, when it cannot.
static bool start_relay(DWORD which) {
  HANDLE process = GetCurrentProcess();
  HANDLE write_end = nullptr;
  // A copy of the console's handle: moving a descriptor onto the pipe closes its own.
  if (!DuplicateHandle(process, GetStdHandle(which), process, &relay.to, 0, FALSE,
                       DUPLICATE_SAME_ACCESS))
    return false;
  if (CreatePipe(&relay.from, &write_end, nullptr, 0))
    relay.thread = CreateThread(nullptr, 0, run_relay, nullptr, 0, nullptr);
  int pipe_fd = relay.thread == nullptr
                    ? -1
                    : _open_osfhandle(reinterpret_cast<intptr_t>(write_end), _O_WRONLY | _O_BINARY);
  if (pipe_fd < 0) {
    // No relay: the thread, if it runs, ends with the pipe.
    if (write_end != nullptr) CloseHandle(write_end);
    if (relay.thread != nullptr) WaitForSingleObject(relay.thread, INFINITE);
    if (relay.thread != nullptr) CloseHandle(relay.thread);
    if (relay.from != nullptr) CloseHandle(relay.from);
    CloseHandle(relay.to);
    relay.thread = nullptr;
    return false;
  }
  for (int i = 0; i < relay.fd_count; i++) _dup2(pipe_fd, relay.fds[i]);
  _close(pipe_fd);
  return true;
}

// Standard output is written to this handle.
static HANDLE output_handle = INVALID_HANDLE_VALUE;

void standard_output_begin() {
  // The messages on standard error end in LF alone, as on other systems.
  if (has_standard_handle(STD_ERROR_HANDLE)) _setmode(_fileno(stderr), _O_BINARY);
  if (has_standard_handle(STD_OUTPUT_HANDLE)) output_handle = GetStdHandle(STD_OUTPUT_HANDLE);
  bool output_console = has_standard_handle(STD_OUTPUT_HANDLE) && is_console(STD_OUTPUT_HANDLE);
  bool error_console = has_standard_handle(STD_ERROR_HANDLE) && is_console(STD_ERROR_HANDLE);
  if (error_console) relay.fds[relay.fd_count++] = 2;
  if (output_console) relay.fds[relay.fd_count++] = 1;
  if (relay.fd_count == 0) return;
  if (!start_relay(error_console ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE)) {
    relay.fd_count = 0;
    return;
  }
  atexit(end_relay);
  if (output_console) output_handle = reinterpret_cast<HANDLE>(_get_osfhandle(1));
}

// Written to the handle, not through the C runtime, so no CR is ever added.
// A process started without a standard output fails here, as a closed one
// does elsewhere.
int standard_output_write(const char* bytes, size_t count) {
  if (output_handle == nullptr || output_handle == INVALID_HANDLE_VALUE) return -1;
  size_t done = 0;
  while (done < count) {
    DWORD put = 0;
    if (!WriteFile(output_handle, bytes + done, transfer_size(count - done), &put, nullptr) ||
        put == 0)
      return -1;
    done += put;
  }
  return 0;
}
