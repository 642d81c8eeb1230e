#include "output_writer.h"

#include <cstdlib>

#include "platform.h"

int output_writer::copy_from(input_file& in, uint64_t offset, uint64_t count) {
  if (count == 0) return WRITE_OK;
  size_t piece_size = count < COPY_PIECE_SIZE ? static_cast<size_t>(count) : COPY_PIECE_SIZE;
  unsigned char* piece = static_cast<unsigned char*>(malloc(piece_size));
  if (piece == nullptr) return WRITE_FAILED;
  int result = WRITE_OK;
  for (uint64_t done = 0; done < count && result == WRITE_OK;) {
    size_t size = count - done < piece_size ? static_cast<size_t>(count - done) : piece_size;
    if (input_read_at(in, offset + done, piece, size) != INPUT_OK)
      result = WRITE_INPUT_FAILED;
    else
      result = write(piece, size);
    done += size;
  }
  free(piece);
  return result;
}
