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

static void note_reason(const char* why) { failure = why; }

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

// The replacement's name while one is on disk and not yet moved into place:
// the one record of it, for commit, discard and the console handler, which
// runs on a thread of its own.
static wchar_t pending_name[32768];
static bool pending_named = false;
// Held while the replacement is made, moved into place or removed, and by the
// console handler from the moment it runs: the handler never comes between
// the file and its record, nor into a rename, and once it has removed the
// file no other is made or named.
static SRWLOCK pending_lock = SRWLOCK_INIT;

static void set_pending(const wchar_t* name) {
  _snwprintf(pending_name, sizeof pending_name / sizeof pending_name[0] - 1, L"%ls", name);
  pending_named = true;
}

static void clear_pending() { pending_named = false; }

// Ctrl+C, Ctrl+Break, closing the console, logoff and shutdown remove the
// temporary file, then the next handler (the system's) ends the process as
// it would have. The lock stays held: the main thread, which runs on until
// then, waits at its next step on the file.
static BOOL WINAPI remove_pending(DWORD) {
  AcquireSRWLockExclusive(&pending_lock);
  if (pending_named) DeleteFileW(pending_name);
  clear_pending();
  return FALSE;
}

static void install_cleanup_handler() {
  static bool installed = false;
  if (!installed) installed = SetConsoleCtrlHandler(remove_pending, TRUE) != 0;
}

// "<folder>\.diskstamp-XXXXXX" with six fresh random letters; `folder` ends in
// its backslash.
static void temp_name_in(const wchar_t* folder, wchar_t* name, size_t size) {
  static const wchar_t letters[] =
      L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static unsigned long long state = 0;
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  state = state * 6364136223846793005ull + 1442695040888963407ull +
          static_cast<unsigned long long>(now.QuadPart) +
          static_cast<unsigned long long>(GetCurrentProcessId());
  wchar_t suffix[7];
  unsigned long long bits = state;
  for (int i = 0; i < 6; i++, bits /= 62) suffix[i] = letters[bits % 62];
  suffix[6] = L'\0';
  _snwprintf(name, size - 1, L"%ls.diskstamp-%ls", folder, suffix);
  name[size - 1] = L'\0';
}

// The folder part of a full path, its last backslash included.
static wchar_t* folder_of(const wchar_t* path) {
  const wchar_t* slash = wcsrchr(path, L'\\');
  if (slash == nullptr) return nullptr;
  size_t length = static_cast<size_t>(slash - path) + 1;
  wchar_t* folder = static_cast<wchar_t*>(malloc(sizeof(wchar_t) * (length + 1)));
  if (folder == nullptr) return nullptr;
  memcpy(folder, path, sizeof(wchar_t) * length);
  folder[length] = L'\0';
  return folder;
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

// The file an existing output leads to, by its volume and index, and whether
// the run replaces the input itself, the only copy of the data.
static DWORD replaced_volume = 0;
static uint64_t replaced_index = 0;
static bool in_place = false;

static uint64_t file_index(const BY_HANDLE_FILE_INFORMATION& info) {
  return static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
}

file_output::file_output(const char* path) : path_(path) {}

file_output::~file_output() { discard(); }

// The replacement is marked to be deleted with its last handle, so a run that
// is killed outright leaves nothing either; commit takes the mark off. Where
// the mark cannot be set, the console handler and discard still remove it. A
// build with DISKSTAMP_NAMED_TEMP_ONLY never sets it, so tests cover that path.
int file_output::create_replacement() {
  wchar_t* target = wide_from_utf8(target_);
  wchar_t* folder = target == nullptr ? nullptr : folder_of(target);
  free(target);
  if (folder == nullptr) return failed_with(ERROR_NOT_ENOUGH_MEMORY, WRITE_FAILED);
  install_cleanup_handler();
  size_t size = wcslen(folder) + 32;
  wchar_t* name = static_cast<wchar_t*>(malloc(sizeof(wchar_t) * size));
  HANDLE file = INVALID_HANDLE_VALUE;
  AcquireSRWLockExclusive(&pending_lock);
  for (int attempt = 0; name != nullptr && attempt < 100; attempt++) {
    temp_name_in(folder, name, size);
    // Sharing delete lets the console handler remove it while it is open.
    file = CreateFileW(name, GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) break;
    DWORD error = GetLastError();
    note_error(error);
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  free(folder);
  if (name == nullptr) note_error(ERROR_NOT_ENOUGH_MEMORY);
  if (file == INVALID_HANDLE_VALUE) {
    ReleaseSRWLockExclusive(&pending_lock);
    free(name);
    return WRITE_FAILED;
  }
  set_pending(name);
  handle_ = from_handle(file);
  free(name);
#ifndef DISKSTAMP_NAMED_TEMP_ONLY
  unnamed_ = set_delete_on_close(file, true);
#endif
  ReleaseSRWLockExclusive(&pending_lock);
  return WRITE_OK;
}

int file_output::open() {
  if (path_[0] == '\0') return failed_with(ERROR_FILE_NOT_FOUND, WRITE_FAILED);
  wchar_t* full = full_path(path_);
  if (full == nullptr) return failed_last(WRITE_FAILED);
  // Opening for writing fails where writing would: a folder, a file marked
  // read-only or denied by its ACL, one another process holds open without
  // sharing writes. Nothing is truncated or written here.
  HANDLE probe = CreateFileW(full, GENERIC_WRITE, SHARE_ALL, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    // Not there, and no dangling link by that name either: a new file, made by
    // moving the replacement onto this very name.
    if (error != ERROR_FILE_NOT_FOUND || GetFileAttributesW(full) != INVALID_FILE_ATTRIBUTES ||
        !name_is_free(full)) {
      // A dangling link: nothing there, as its name says.
      note_error(error);
      free(full);
      return WRITE_FAILED;
    }
    exists_ = false;
    target_ = utf8_from_wide(full);
    free(full);
    if (target_ == nullptr) return failed_with(ERROR_NOT_ENOUGH_MEMORY, WRITE_FAILED);
    return create_replacement();
  }
  if (GetFileType(probe) != FILE_TYPE_DISK) {
    // A console, pipe or the null device cannot be replaced: write it in place.
    free(full);
    handle_ = from_handle(probe);
    direct_ = true;
    return WRITE_OK;
  }
  BY_HANDLE_FILE_INFORMATION info;
  bool usable = GetFileInformationByHandle(probe, &info) != 0;
  in_place = false;
  if (!usable) {
    note_last_error();
  } else if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
    note_error(ERROR_ACCESS_DENIED);
    usable = false;
  } else {
    replaced_volume = info.dwVolumeSerialNumber;
    replaced_index = file_index(info);
  }
  // Replace what a link leads to, as on other systems: the name the open
  // handle has in the end. Wine shows a Unix symbolic link as a plain file, so
  // this is asked of every file, not only of reparse points. A file system
  // that cannot tell keeps the name given, unless that name is a link.
  wchar_t* target = usable ? final_path(probe) : nullptr;
  if (usable && target == nullptr) {
    note_last_error();
    DWORD own = GetFileAttributesW(full);
    if (own != INVALID_FILE_ATTRIBUTES && (own & FILE_ATTRIBUTE_REPARSE_POINT) == 0) target = full;
  }
  CloseHandle(probe);
  if (target == nullptr) {
    free(full);
    return WRITE_FAILED;
  }
  // ReplaceFileW needs delete access to the file it replaces: refused now when
  // another process holds it open without sharing that, not at the very end.
  HANDLE deletable = CreateFileW(target, DELETE, SHARE_ALL, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  if (deletable != INVALID_HANDLE_VALUE)
    CloseHandle(deletable);
  else
    note_last_error();
  target_ = deletable == INVALID_HANDLE_VALUE ? nullptr : utf8_from_wide(target);
  if (deletable != INVALID_HANDLE_VALUE && target_ == nullptr) note_error(ERROR_NOT_ENOUGH_MEMORY);
  if (target != full) free(target);
  free(full);
  if (target_ == nullptr) return WRITE_FAILED;
  exists_ = true;
  return create_replacement();
}

int file_output::write(const unsigned char* bytes, size_t count) {
  if (as_handle(handle_) == INVALID_HANDLE_VALUE)
    return failed_with(ERROR_INVALID_HANDLE, WRITE_FAILED);
  size_t done = 0;
  while (done < count) {
    DWORD want =
        count - done < LARGEST_TRANSFER ? static_cast<DWORD>(count - done) : LARGEST_TRANSFER;
    DWORD put = 0;
    if (!WriteFile(as_handle(handle_), bytes + done, want, &put, nullptr))
      return failed_last(WRITE_FAILED);
    if (put == 0) return failed_with(ERROR_HANDLE_DISK_FULL, WRITE_FAILED);
    done += put;
  }
  return WRITE_OK;
}

unsigned char* allocate_page_block(size_t size) {
  void* block = _aligned_malloc(size, PAGE_SIZE_FOR_COPY);
  if (block == nullptr) note_error(ERROR_NOT_ENOUGH_MEMORY);
  return static_cast<unsigned char*>(block);
}

void free_page_block(unsigned char* block) { _aligned_free(block); }

int file_output::copy_from(const unsigned char* lead, size_t lead_size, input_file& in,
                           uint64_t offset, uint64_t count) {
  // Replacing the input itself: commit then makes sure of the data first.
  BY_HANDLE_FILE_INFORMATION input;
  in_place = exists_ && !direct_ && GetFileInformationByHandle(as_handle(in.handle), &input) &&
             input.dwVolumeSerialNumber == replaced_volume && file_index(input) == replaced_index;
  return output_writer::copy_from(lead, lead_size, in, offset, count);
}

// The attributes a file keeps when its bytes are replaced. Read-only never
// comes up (such a file is refused), nor the ones the system manages.
static const DWORD KEPT_ATTRIBUTES = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                     FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Gives the replacement the attributes of the file it replaces, whether or
// not ReplaceFileW carries them over itself.
static bool keep_attributes(HANDLE file, const wchar_t* from) {
  DWORD attributes = GetFileAttributesW(from);
  if (attributes == INVALID_FILE_ATTRIBUTES) return true;  // gone: nothing to keep
  FILE_BASIC_INFO basic = {};                              // times of 0 are left as they are
  basic.FileAttributes = attributes & KEPT_ATTRIBUTES;
  if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  return SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) != 0;
}

int file_output::commit() {
  HANDLE file = as_handle(handle_);
  if (file == INVALID_HANDLE_VALUE) return failed_with(ERROR_INVALID_HANDLE, WRITE_FAILED);
  if (direct_) {
    handle_ = from_handle(INVALID_HANDLE_VALUE);
    if (CloseHandle(file)) return WRITE_OK;
    note_last_error();
    return WRITE_FAILED;
  }
  wchar_t* target = wide_from_utf8(target_);
  const wchar_t* temp = pending_name;
  AcquireSRWLockExclusive(&pending_lock);
  bool placed = pending_named && target != nullptr && (!exists_ || keep_attributes(file, target));
  if (!pending_named)
    note_reason("the run was interrupted");
  else if (target == nullptr)
    note_error(ERROR_NOT_ENOUGH_MEMORY);
  else if (!placed)
    note_last_error();
  // In place the old file is the only copy of the data: the new one is on
  // disk before it takes the name, so a power cut leaves one or the other whole.
  if (placed && in_place) {
    placed = FlushFileBuffers(file) != 0;
    if (!placed) note_last_error();
  }
  // From here the replacement outlives its handle; the console handler and
  // discard still remove it until it is in place.
  if (placed && unnamed_) {
    placed = set_delete_on_close(file, false);
    if (!placed) note_last_error();
  }
  if (placed) {
    unnamed_ = false;
    handle_ = from_handle(INVALID_HANDLE_VALUE);
    placed = CloseHandle(file) != 0;
    if (!placed) note_last_error();
  }
  if (placed && exists_) {
    // The replaced file's ACL, owner, creation time and streams stay; an ACL
    // that cannot be carried over leaves the new file its folder's, as a
    // kept owner that cannot be set does elsewhere.
    placed = ReplaceFileW(target, temp, nullptr,
                          REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr,
                          nullptr) != 0;
    DWORD error = placed ? 0 : GetLastError();
    // Removed meanwhile: the replacement takes the free name.
    if (!placed && error == ERROR_FILE_NOT_FOUND &&
        GetFileAttributesW(target) == INVALID_FILE_ATTRIBUTES) {
      placed = MoveFileExW(temp, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
      if (!placed) error = GetLastError();
    }
    if (!placed) note_error(error);
  } else if (placed) {
    placed = MoveFileExW(temp, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!placed) note_last_error();
  }
  free(target);
  if (placed) clear_pending();
  ReleaseSRWLockExclusive(&pending_lock);
  if (!placed) {
    discard();
    return WRITE_FAILED;
  }
  return WRITE_OK;
}

void file_output::discard() {
  HANDLE file = as_handle(handle_);
  // Closing a replacement still marked for deletion removes it.
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  handle_ = from_handle(INVALID_HANDLE_VALUE);
  unnamed_ = false;
  AcquireSRWLockExclusive(&pending_lock);
  if (pending_named) DeleteFileW(pending_name);
  clear_pending();
  ReleaseSRWLockExclusive(&pending_lock);
  free(target_);
  target_ = nullptr;
}
