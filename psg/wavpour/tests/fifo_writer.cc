#include "fifo_writer.h"

#include <algorithm>
#include <chrono>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

std::size_t fifo_writer::next_piece(const std::vector<unsigned char>& silence,
                                    const unsigned char*& from) const {
  const std::uint64_t total = content_.size() + feed_.filler;
  const bool in_content = written_ < content_.size();
  from = in_content ? content_.data() + written_ : silence.data();
  const std::uint64_t left = in_content ? content_.size() - written_ : total - written_;
  return static_cast<std::size_t>(std::min<std::uint64_t>(left, feed_.piece));
}

#ifdef _WIN32

fifo_writer::fifo_writer(const std::string&, const test_support::bytes& content,
                         const fifo_feed& feed)
    : content_(content), feed_(feed) {
  static std::atomic<unsigned> made{0};
  path_ = "\\\\.\\pipe\\z80tools-test-" + std::to_string(GetCurrentProcessId()) + "-" +
          std::to_string(made++);
  // One instance, bytes rather than messages, and a buffer of one piece, so
  // that the writer is held back as a FIFO's writer is.
  pipe_ = CreateNamedPipeW(test_support::wide(path_).c_str(),
                           PIPE_ACCESS_OUTBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE,
                           PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                           static_cast<DWORD>(feed_.piece), 0, 0, nullptr);
  made_ = pipe_ != INVALID_HANDLE_VALUE;
  if (made_) thread_ = std::thread(&fifo_writer::run, this);
}

fifo_writer::~fifo_writer() { finish(); }

void fifo_writer::finish() {
  stop_waiting_ = true;
  // A writer still waiting for its reader is let go by a reader that comes and
  // leaves at once.
  if (thread_.joinable() && !connected_) {
    const HANDLE poke = CreateFileW(test_support::wide(path_).c_str(), GENERIC_READ, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    if (poke != INVALID_HANDLE_VALUE) CloseHandle(poke);
  }
  if (thread_.joinable()) thread_.join();
}

// Flushing the server end of a pipe waits until the reader has taken all of
// it; it fails when the reader closed its end first.
bool fifo_writer::reader_took_all() { return FlushFileBuffers(pipe_) != 0; }

void fifo_writer::run() {
  // Closing the server end is the end of the stream: the reader then reads
  // what is left, then ERROR_BROKEN_PIPE, its end of file. (A disconnect would
  // throw away what it had not read and fail its next read.)
  struct closer {
    HANDLE pipe;
    ~closer() { CloseHandle(pipe); }
  } const close_at_end{pipe_};
  if (!ConnectNamedPipe(pipe_, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return;
  connected_ = true;
  if (stop_waiting_) return;

  const std::vector<unsigned char> silence(feed_.piece, 0x80);
  const std::uint64_t total = content_.size() + feed_.filler;
  while (written_ < total) {
    const unsigned char* from;
    const DWORD count = static_cast<DWORD>(next_piece(silence, from));
    DWORD put = 0;
    if (!WriteFile(pipe_, from, count, &put, nullptr) || put == 0) {
      const DWORD error = GetLastError();
      reader_left_early_ = error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE;
      break;
    }
    written_ += put;
    if (feed_.paced && !reader_took_all()) {
      reader_left_early_ = written_ < total;
      break;
    }
  }
  if (feed_.hold_open && written_ == total) hold_until_reader_leaves();
}

// A write of no bytes fails once the reader has closed its end.
void fifo_writer::hold_until_reader_leaves() {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    const bool stopping = stop_waiting_;
    DWORD put = 0;
    if (!WriteFile(pipe_, "", 0, &put, nullptr)) {
      reader_left_while_held_ = true;
      return;
    }
    if (stopping || std::chrono::steady_clock::now() > give_up) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

#else

fifo_writer::fifo_writer(const std::string& path, const test_support::bytes& content,
                         const fifo_feed& feed)
    : path_(path), content_(content), feed_(feed) {
  made_ = mkfifo(path_.c_str(), 0600) == 0;
  if (made_) thread_ = std::thread(&fifo_writer::run, this);
}

fifo_writer::~fifo_writer() { finish(); }

void fifo_writer::finish() {
  stop_waiting_ = true;
  if (thread_.joinable()) thread_.join();
}

// Waits until the FIFO is empty; false when the reader closed it first, which
// poll() reports as POLLERR on the writing end.
bool fifo_writer::reader_took_all(int fd) const {
  for (;;) {
    int held = 0;
    if (ioctl(fd, FIONREAD, &held) != 0) return false;
    if (held == 0) return true;
    pollfd gone = {fd, 0, 0};
    if (poll(&gone, 1, 1) > 0 && (gone.revents & POLLERR) != 0) return false;
  }
}

void fifo_writer::run() {
  // A reader that stops early must end the writing with EPIPE, not end the
  // test program with SIGPIPE; the signal stays pending on this thread.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

  // A non-blocking open fails with ENXIO until a reader has the FIFO open, so
  // a reader that never comes cannot hang the test in open().
  int fd;
  while ((fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
    if (errno != ENXIO || stop_waiting_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);

  const std::vector<unsigned char> silence(feed_.piece, 0x80);
  const std::uint64_t total = content_.size() + feed_.filler;
  while (written_ < total) {
    const unsigned char* from;
    const std::size_t count = next_piece(silence, from);
    const ssize_t put = write(fd, from, count);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      reader_left_early_ = put < 0 && errno == EPIPE;
      break;
    }
    written_ += static_cast<std::uint64_t>(put);
    if (feed_.paced && !reader_took_all(fd)) {
      reader_left_early_ = written_ < total;
      break;
    }
  }
  if (feed_.hold_open && written_ == total) hold_until_reader_leaves(fd);
  close(fd);
}

// poll() reports POLLERR on the writing end once no reader has it open. The
// stop is looked at before each wait, so a reader that left before finish()
// is seen by the wait that follows.
void fifo_writer::hold_until_reader_leaves(int fd) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    const bool stopping = stop_waiting_;
    pollfd gone = {fd, 0, 0};
    if (poll(&gone, 1, stopping ? 0 : 10) > 0 && (gone.revents & POLLERR) != 0) {
      reader_left_while_held_ = true;
      return;
    }
    if (stopping || std::chrono::steady_clock::now() > give_up) return;
  }
}

#endif
