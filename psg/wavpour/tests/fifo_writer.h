// The far side of a FIFO: a thread of the test writes bytes into it while the
// code under test reads them in sequence, as from a producer in a shell pipe.
// Windows has no FIFOs in its file system; there it is a named pipe, which a
// reader opens by its name as it would a file.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

struct fifo_feed {
  std::uint64_t filler = 0;       // bytes of 0x80 written after the content
  std::size_t piece = 64 * 1024;  // at most this much per write
  // Each piece only once the reader has taken the one before, so that every
  // read asking for more than a piece comes back short.
  bool paced = false;
  // After the last byte the FIFO is kept open, as by a producer that has more
  // to say later, until the reader closes its end, finish() is called or 20 s
  // have passed.
  bool hold_open = false;
};

class fifo_writer {
 public:
  // Makes the FIFO at `path` (on Windows a named pipe of a name of its own)
  // and starts writing `content` into it.
  fifo_writer(const std::string& path, const test_support::bytes& content,
              const fifo_feed& feed = {});
  ~fifo_writer();
  fifo_writer(const fifo_writer&) = delete;
  fifo_writer& operator=(const fifo_writer&) = delete;

  bool made() const { return made_; }
  // The name the reader opens.
  const std::string& path() const { return path_; }
  // Waits for the writer to end; call it once the reader is done. A writer
  // still waiting for a reader then gives up.
  void finish();
  // After finish(): the bytes the FIFO took, and whether the reader closed it
  // before everything was written.
  std::uint64_t written() const { return written_; }
  bool reader_left_early() const { return reader_left_early_; }
  // With hold_open: whether the reader closed its end while it was held open.
  bool reader_left_while_held() const { return reader_left_while_held_; }

 private:
  void run();
  // The next bytes to write, at most one piece: the content, then the filler
  // (taken from `silence`, one piece of 0x80). Returns their count, 0 when done.
  std::size_t next_piece(const std::vector<unsigned char>& silence,
                         const unsigned char*& from) const;
  // Waits, holding the FIFO open, for the reader to close its end.
#ifdef _WIN32
  void hold_until_reader_leaves();
  bool reader_took_all();
  void* pipe_;  // the server end
  std::atomic<bool> connected_{false};
#else
  void hold_until_reader_leaves(int fd);
  bool reader_took_all(int fd) const;
#endif

  std::string path_;
  test_support::bytes content_;
  fifo_feed feed_;
  bool made_ = false;
  std::atomic<bool> stop_waiting_{false};
  std::uint64_t written_ = 0;
  bool reader_left_early_ = false;
  bool reader_left_while_held_ = false;
  std::thread thread_;
};
