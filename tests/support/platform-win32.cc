// The support library on Windows: the runner (CreateProcessW with redirected
// standard handles, a job object for limits) and the calls that differ from
// POSIX. Paths and arguments arrive as UTF-8 and go to the system as UTF-16.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform.h"
#include "test_support.h"

namespace test_support {

std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::string narrow(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

namespace {

std::string system_message(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = length > 0 ? narrow(std::wstring(text, length)) : "";
  LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  return message.empty() ? "error " + std::to_string(error) : message;
}

std::wstring environment(const wchar_t* name) {
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  value.resize(GetEnvironmentVariableW(name, value.data(), size));
  return value;
}

}  // namespace

bool under_wine() {
  static const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version");
  return wine;
}

std::string read_only_ignored() {
  // Wine keeps the attribute as the file's mode bits, which root passes.
  return under_wine() ? "under Wine the read-only attribute is a mode bit, which root passes" : "";
}

namespace platform {

std::string temp_root() {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
  std::wstring root(buffer, length);
  while (root.size() > 3 && (root.back() == L'\\' || root.back() == L'/')) root.pop_back();
  return narrow(root);
}

std::string make_temp_folder(const char* prefix) {
  static std::atomic<unsigned> counter{0};
  const std::string root = temp_root();
  for (int attempt = 0; attempt < 100; attempt++) {
    const unsigned long long seed = (static_cast<unsigned long long>(GetCurrentProcessId()) << 32) ^
                                    GetTickCount64() ^ (counter++ * 0x9E3779B97F4A7C15ull);
    std::string name = root + "\\" + prefix + "-";
    for (int i = 0; i < 6; i++)
      name += "0123456789abcdefghijklmnopqrstuvwxyz"[(seed >> (i * 6)) % 36];
    if (CreateDirectoryW(wide(name).c_str(), nullptr)) return name;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return "";
  }
  return "";
}

void remove_tree(const std::string& path) {
  // DeleteFileW refuses read-only files, which some tests leave behind.
  std::error_code ignored;
  for (auto it = std::filesystem::recursive_directory_iterator(fs_path(path), ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
    SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
  std::filesystem::remove_all(fs_path(path), ignored);
}

std::FILE* open_file(const std::string& path, const char* mode) {
  return _wfopen(wide(path).c_str(), wide(mode).c_str());
}

}  // namespace platform

namespace {

using platform::make_temp_folder;
using platform::temp_root;

bool is_file(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool has_program_extension(const std::wstring& name) {
  const size_t dot = name.find_last_of(L".\\/");
  if (dot == std::wstring::npos || name[dot] != L'.') return false;
  std::wstring extension = name.substr(dot);
  for (wchar_t& c : extension) c = static_cast<wchar_t>(towlower(c));
  return extension == L".exe" || extension == L".com";
}

bool has_separator(const std::string& name) {
  return name.find_first_of("/\\:") != std::string::npos;
}

// The program CreateProcessW is given: a name with a separator as it is (from
// the test's working folder), else the first NAME.exe or NAME.com on PATH; a
// name that already ends so is looked for as it is. "" when there is none.
std::wstring resolve_program(const std::string& name) {
  if (name.empty()) return L"";
  const std::wstring given = wide(name);
  if (has_separator(name)) {
    wchar_t full[32768];
    const DWORD length = GetFullPathNameW(given.c_str(), 32768, full, nullptr);
    return length > 0 && length < 32768 ? std::wstring(full, length) : given;
  }
  std::vector<std::wstring> candidates;
  if (has_program_extension(given)) {
    candidates.push_back(given);
  } else {
    candidates.push_back(given + L".exe");
    candidates.push_back(given + L".com");
  }
  const std::wstring entries = environment(L"PATH");
  size_t start = 0;
  for (;;) {
    const size_t end = std::min(entries.find(L';', start), entries.size());
    std::wstring folder = entries.substr(start, end - start);
    if (!folder.empty()) {
      if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
      for (const std::wstring& candidate : candidates)
        if (is_file(folder + candidate)) return folder + candidate;
    }
    if (end == entries.size()) return L"";
    start = end + 1;
  }
}

// One argument as CommandLineToArgvW and the C runtime split it back out:
// quoted when it is empty or holds blanks or quotes; inside the quotes a run
// of backslashes is doubled where a quote or the closing quote follows it.
std::wstring quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  for (size_t i = 0;; i++) {
    size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      i++;
      backslashes++;
    }
    if (i == arg.size()) {
      out.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    out.push_back(arg[i]);
  }
  out.push_back(L'"');
  return out;
}

class handle {
 public:
  handle() = default;
  explicit handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~handle() { reset(); }
  handle(const handle&) = delete;
  handle& operator=(const handle&) = delete;
  handle& operator=(HANDLE h) {
    reset();
    h_ = h == INVALID_HANDLE_VALUE ? nullptr : h;
    return *this;
  }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void reset() {
    if (h_ != nullptr) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

// Handles are made inheritable only while a child is created, under this
// lock, so that no other child started meanwhile takes them too.
std::mutex creating;

HANDLE open_for(const std::string& path, DWORD access, DWORD disposition) {
  return CreateFileW(wide(path).c_str(), access,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

long long size_of(HANDLE file) {
  LARGE_INTEGER size;
  return file != nullptr && GetFileSizeEx(file, &size) ? size.QuadPart : 0;
}

}  // namespace

std::string unsupported(const run_options& options) {
  if (options.file_size_limit >= 0) return "Windows has no file size limit for a process";
  if (options.umask_value != 022) return "Windows has no umask";
  if (options.run_as_uid >= 0 || options.run_as_gid >= 0)
    return "Windows has no switch to another user by number";
  if (options.empty_proc) return "Windows has no /proc to hide";
  if (options.address_limit >= 0 && under_wine())
    return "Wine does not enforce a job's memory limit";
  return "";
}

run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const run_options& options) {
  run_result result;
  if (const std::string why = unsupported(options); !why.empty()) {
    ADD_FAILURE() << "run_options the runner cannot honour here (" << why
                  << "): the case should skip with test_support::unsupported()";
    return result;
  }
  // A crashing child ends with its exception code instead of waiting on a dialog.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  const std::wstring executable = resolve_program(program);
  if (executable.empty()) {
    result.status = 127;
    result.err = program + ": not found\n";
    return result;
  }
  const std::string private_folder = make_temp_folder("run");
  if (private_folder.empty()) {
    ADD_FAILURE() << "cannot make a folder for the child's output under " << temp_root();
    return result;
  }
  const std::string out_path = private_folder + "/stdout";
  const std::string err_path = private_folder + "/stderr";

  std::wstring command_line = quoted(wide(program));
  for (const std::string& a : args) command_line += L" " + quoted(wide(a));

  handle child_in, feed, child_out, drain, child_err;
  const bool collect_stdout = options.stdout_path.empty() && !options.close_stdout;
  const bool stdout_file = collect_stdout && !options.stdout_pipe;
  bool ready = true;
  auto open_or_fail = [&](handle& h, const std::string& path, DWORD access, DWORD disposition) {
    h = open_for(path, access, disposition);
    if (!h) {
      ADD_FAILURE() << "cannot open " << path << ": " << system_message(GetLastError());
      ready = false;
    }
  };
  auto pipe_or_fail = [&](handle& read_end, handle& write_end) {
    HANDLE r, w;
    if (CreatePipe(&r, &w, nullptr, 1 << 16)) {
      read_end = r;
      write_end = w;
    } else {
      ADD_FAILURE() << "CreatePipe: " << system_message(GetLastError());
      ready = false;
    }
  };
  if (options.feed_stdin) {
    pipe_or_fail(child_in, feed);
  } else if (!options.stdin_path.empty()) {
    open_or_fail(child_in, options.stdin_path, GENERIC_READ, OPEN_EXISTING);
  } else if (!options.close_stdin) {
    open_or_fail(child_in, "NUL", GENERIC_READ, OPEN_EXISTING);
  }
  if (!options.stdout_path.empty()) {
    open_or_fail(child_out, options.stdout_path, GENERIC_WRITE, CREATE_ALWAYS);
  } else if (options.stdout_pipe && !options.close_stdout) {
    pipe_or_fail(drain, child_out);
  } else if (collect_stdout) {
    open_or_fail(child_out, out_path, GENERIC_WRITE | FILE_READ_ATTRIBUTES, CREATE_ALWAYS);
  }
  const bool collect_stderr = !options.close_stderr && !options.stderr_to_stdout;
  if (collect_stderr)
    open_or_fail(child_err, err_path, GENERIC_WRITE | FILE_READ_ATTRIBUTES, CREATE_ALWAYS);

  // Every child is in a job: closing the job ends whatever is left of it, and
  // the job holds the memory limit.
  handle job(CreateJobObjectW(nullptr, nullptr));
  if (ready) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    if (options.address_limit >= 0) {
      limits.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_PROCESS_MEMORY;
      limits.ProcessMemoryLimit = static_cast<SIZE_T>(options.address_limit);
    }
    if (!job || !SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                         sizeof limits)) {
      ADD_FAILURE() << "job object: " << system_message(GetLastError());
      ready = false;
    }
  }

  PROCESS_INFORMATION started = {};
  bool running = false;
  if (ready) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = child_in ? child_in.get() : INVALID_HANDLE_VALUE;
    startup.hStdOutput = child_out ? child_out.get() : INVALID_HANDLE_VALUE;
    // One handle for both, so the two share a file position, as after `2>&1`.
    startup.hStdError = options.stderr_to_stdout ? startup.hStdOutput
                        : child_err              ? child_err.get()
                                                 : INVALID_HANDLE_VALUE;
    const std::wstring folder = wide(options.folder);
    std::lock_guard<std::mutex> lock(creating);
    for (const handle* h : {&child_in, &child_out, &child_err})
      if (*h) SetHandleInformation(h->get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    // Wine with many processes starting at once now and then fails a start
    // with ERROR_INTERNAL_ERROR; the same start a moment later goes through.
    DWORD error = 0;
    for (int attempt = 0; attempt < 5; attempt++) {
      running = CreateProcessW(executable.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                               CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT, nullptr,
                               folder.empty() ? nullptr : folder.c_str(), &startup, &started);
      error = GetLastError();
      if (running || error != ERROR_INTERNAL_ERROR || !under_wine()) break;
      Sleep(50);
    }
    for (const handle* h : {&child_in, &child_out, &child_err})
      if (*h) SetHandleInformation(h->get(), HANDLE_FLAG_INHERIT, 0);
    if (!running) {
      result.status = 127;
      result.err = program + ": " + system_message(error) + "\n";
    }
  }
  handle process(running ? started.hProcess : nullptr);
  handle thread(running ? started.hThread : nullptr);
  if (running) {
    if (!AssignProcessToJobObject(job.get(), process.get()) && options.address_limit >= 0)
      ADD_FAILURE() << "AssignProcessToJobObject: " << system_message(GetLastError());
    ResumeThread(thread.get());
  }
  // The child holds its own copies now; the write end of a pipe must not stay
  // open here too, or its reader never sees the end.
  child_in.reset();
  if (!stdout_file) child_out.reset();

  if (running) {
    if (options.while_running) options.while_running(static_cast<pid_t>(started.dwProcessId));
    // Fed and drained on threads of their own, so that neither side waits on
    // the other however much each holds. A child that stops reading makes the
    // feeding end with a broken pipe; one whose output passes the limit has its
    // pipe closed, so its writes fail.
    std::thread feeder, drainer;
    if (feed) {
      feeder = std::thread([&] {
        const bytes& in = options.stdin_bytes;
        size_t fed = 0;
        while (fed < in.size()) {
          DWORD put = 0;
          const DWORD count = static_cast<DWORD>(std::min<size_t>(in.size() - fed, 1 << 16));
          if (!WriteFile(feed.get(), in.data() + fed, count, &put, nullptr)) break;
          fed += put;
        }
        feed.reset();
      });
    }
    if (drain) {
      drainer = std::thread([&] {
        char chunk[65536];
        DWORD got = 0;
        while (ReadFile(drain.get(), chunk, sizeof chunk, &got, nullptr) && got > 0) {
          result.out.append(chunk, got);
          if (options.output_limit >= 0 && result.out.size() > size_t(options.output_limit)) {
            result.out.resize(static_cast<size_t>(options.output_limit));
            break;
          }
        }
        drain.reset();
      });
    }
    // Collected files are watched while the child runs: one that passes the
    // limit ends the child.
    bool cut_off = false;
    while (WaitForSingleObject(process.get(), 10) == WAIT_TIMEOUT) {
      if (options.output_limit < 0) continue;
      if ((stdout_file && size_of(child_out.get()) > options.output_limit) ||
          size_of(child_err.get()) > options.output_limit) {
        TerminateJobObject(job.get(), 1);
        WaitForSingleObject(process.get(), INFINITE);
        cut_off = true;
      }
    }
    if (feeder.joinable()) feeder.join();
    if (drainer.joinable()) drainer.join();
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(process.get(), &code))
        << "GetExitCodeProcess: " << system_message(GetLastError());
    result.status = cut_off ? -1 : static_cast<int>(code);
  }
  child_out.reset();
  auto collected = [&](const std::string& path) {
    std::string text = read_text(path);
    if (options.output_limit >= 0 && text.size() > size_t(options.output_limit))
      text.resize(static_cast<size_t>(options.output_limit));
    return text;
  };
  if (running && stdout_file) result.out = collected(out_path);
  if (running && collect_stderr) result.err = collected(err_path);
  child_err.reset();
  process.reset();
  job.reset();

  platform::remove_tree(private_folder);
  return result;
}

long long bytes_written(pid_t pid) {
  handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  DWORD code = 0;
  IO_COUNTERS counters;
  if (!process || !GetExitCodeProcess(process.get(), &code) || code != STILL_ACTIVE ||
      !GetProcessIoCounters(process.get(), &counters))
    return -1;
  return static_cast<long long>(counters.WriteTransferCount);
}

// Marked sparse where the file system has that; elsewhere the end is simply
// moved, which NTFS also fills lazily.
bool write_sparse_file(const std::string& path, long long size) {
  handle file(open_for(path, GENERIC_WRITE, CREATE_ALWAYS));
  if (!file) return false;
  DWORD returned;
  DeviceIoControl(file.get(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
  LARGE_INTEGER end;
  end.QuadPart = size;
  return SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN) && SetEndOfFile(file.get());
}

std::vector<std::string> list_folder(const std::string& path) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(wide(path + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string n = narrow(found.cFileName);
    if (n != "." && n != "..") names.push_back(n);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

bool make_folder(const std::string& path) {
  return CreateDirectoryW(wide(path).c_str(), nullptr) != 0;
}

namespace {

// Wine runs a Unix program as it runs a Windows one, but gives no exit code
// for it and may not wait for it: the link is there once Wine shows it, as
// the file it leads to.
std::string make_unix_link(const std::wstring& target, const std::wstring& folder,
                           const std::wstring& name) {
  const wchar_t* const ln = L"Z:\\bin\\ln";
  if (GetFileAttributesW(ln) == INVALID_FILE_ATTRIBUTES) return "no /bin/ln on Wine's drive Z:";
  std::wstring command = L"ln -s \"" + target + L"\" \"" + name + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started = {};
  if (!CreateProcessW(ln, command.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                      &startup, &started))
    return "cannot start /bin/ln: " + system_message(GetLastError());
  WaitForSingleObject(started.hProcess, 10000);
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  const std::wstring link = folder + L"\\" + name;
  for (int wait = 0; wait < 1000; wait++) {
    if (GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES) return "";
    Sleep(10);
  }
  return "/bin/ln made no link in 10 s";
}

}  // namespace

std::string make_symbolic_link(const std::string& target, const std::string& link) {
  const size_t slash = link.find_last_of("/\\");
  const std::wstring folder = wide(slash == std::string::npos ? "." : link.substr(0, slash));
  const std::wstring name = wide(slash == std::string::npos ? link : link.substr(slash + 1));
  if (under_wine()) return make_unix_link(wide(target), folder, name);
  std::wstring windows_target = wide(target);
  std::replace(windows_target.begin(), windows_target.end(), L'/', L'\\');
  if (CreateSymbolicLinkW(wide(link).c_str(), windows_target.c_str(),
                          SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
    return "";
  return "a symbolic link takes a privilege or developer mode on Windows: " +
         system_message(GetLastError());
}

bool make_read_only(const std::string& path) {
  const std::wstring name = wide(path);
  const DWORD attributes = GetFileAttributesW(name.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         SetFileAttributesW(name.c_str(), attributes | FILE_ATTRIBUTE_READONLY) != 0;
}

bool peer_installed(const std::string& name) {
  return !has_separator(name) && !resolve_program(name).empty();
}

exclusive_hold::exclusive_hold(const std::string& path)
    : handle_(CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}

exclusive_hold::~exclusive_hold() {
  if (held()) CloseHandle(handle_);
}

bool exclusive_hold::held() const { return handle_ != INVALID_HANDLE_VALUE; }

std::string system_error_text(int code) { return system_message(static_cast<DWORD>(code)); }

}  // namespace test_support
