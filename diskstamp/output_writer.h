// Where add and remove send their bytes: a file on disk, or memory in tests.
#pragma once

#include <cstddef>
#include <cstdint>

struct input_file;

// Return codes of the writer's calls.
enum { WRITE_OK = 0, WRITE_FAILED = 1, WRITE_INPUT_FAILED = 2 };

// The piece the data is copied in: large enough that the system calls cost
// little, small enough to keep the run's memory flat.
constexpr size_t COPY_PIECE_SIZE = size_t{1} << 20;
constexpr size_t PAGE_SIZE_FOR_COPY = 4096;

struct output_writer {
  // Prepares the output; WRITE_FAILED means it could not be opened.
  virtual int open() = 0;
  // Appends bytes; every byte is written or WRITE_FAILED is returned.
  virtual int write(const unsigned char* bytes, size_t count) = 0;
  // Appends the `lead_size` bytes at `lead` (a header, or none), then `count`
  // bytes of `in` from `offset`, read and written in pieces; WRITE_INPUT_FAILED
  // when the input cannot give them all (it shrank).
  virtual int copy_from(const unsigned char* lead, size_t lead_size, input_file& in,
                        uint64_t offset, uint64_t count);
  // Completes the output; only after WRITE_OK is it in place.
  virtual int commit() = 0;
  // Throws away a partly written output after a failure.
  virtual void discard() = 0;

 protected:
  ~output_writer() = default;
};
