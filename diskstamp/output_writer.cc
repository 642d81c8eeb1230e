#include "output_writer.h"

#include <cstring>

#include "platform.h"

// The buffer is page-aligned, and the lead goes out with the first piece of
// data, so every write after the first starts on a page of the new file:
// copies between misaligned buffers and pages run at half speed or less.
int output_writer::copy_from(const unsigned char* lead, size_t lead_size, input_file& in,
                             uint64_t offset, uint64_t count) {
  uint64_t total = lead_size + count;
  if (total == 0) return WRITE_OK;
  size_t piece_size = total < COPY_PIECE_SIZE ? static_cast<size_t>(total) : COPY_PIECE_SIZE;
  unsigned char* piece = allocate_page_block(piece_size);
  if (piece == nullptr) return WRITE_FAILED;
  if (lead_size > 0) memcpy(piece, lead, lead_size);

  int result = WRITE_OK;
  size_t filled = lead_size;  // bytes of the piece already in place
  for (uint64_t done = 0; result == WRITE_OK && (done < count || filled > 0);) {
    uint64_t left = count - done;
    size_t room = piece_size - filled;
    size_t size = left < room ? static_cast<size_t>(left) : room;
    if (size > 0 && input_read_at(in, offset + done, piece + filled, size) != INPUT_OK) {
      result = WRITE_INPUT_FAILED;
      break;
    }
    done += size;
    result = write(piece, filled + size);
    filled = 0;
  }
  free_page_block(piece);
  return result;
}
