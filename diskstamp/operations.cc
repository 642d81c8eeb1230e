#include "operations.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "header.h"
#include "platform.h"

// Sends the pieces to the output, then commits; reports the outcome.
static int write_pieces(output_writer& out, const unsigned char* first, size_t first_size,
                        const unsigned char* second, size_t second_size) {
  if (out.write(first, first_size) != WRITE_OK ||
      (second_size > 0 && out.write(second, second_size) != WRITE_OK) || out.commit() != WRITE_OK) {
    out.discard();
    printf("Failed to write output file.\n");
    return 1;
  }
  printf("Output file written.\n");
  return 0;
}

// The header keeps only the low 16 bits of the data length and of the start
// address; the file is still written, but the user hears of it.
static void warn_about_truncated_fields(const run_settings& s, size_t length) {
  if (length > 0xFFFF)
    fprintf(stderr,
            "diskstamp: warning: the data is %zu bytes, more than the header's 16-bit length "
            "field holds; it will hold %zu (&%04zx)\n",
            length, length & 0xFFFF, length & 0xFFFF);
  int32_t start = s.start_set ? s.start_address : PLUS3DOS_DEFAULT_START;
  if (start < 0 || start > 0xFFFF) {
    unsigned kept = static_cast<unsigned>(start) & 0xFFFF;
    fprintf(stderr,
            "diskstamp: warning: the start address %d is outside 0-65535; the header will hold "
            "%u (&%04x)\n",
            start, kept, kept);
  }
}

static int add_header(const run_settings& s, const unsigned char* input, size_t size,
                      bool has_header, output_writer& out) {
  printf("Adding header.\n");
  if (has_header && !s.force) {
    printf("File seems to have an PLUS3DOS header already!\n");
    return 1;
  }
  if (out.open() != WRITE_OK) {
    printf("Failed to open output file.\n");
    return 1;
  }
  // A forced add drops the old header and stamps the data behind it afresh.
  const unsigned char* data = has_header ? input + PLUS3DOS_HEADER_SIZE : input;
  size_t length = has_header ? size - PLUS3DOS_HEADER_SIZE : size;

  plus3dos_header header;
  plus3dos_build_header(header, static_cast<int32_t>(length), s);
  warn_about_truncated_fields(s, length);
  return write_pieces(out, header.bytes, sizeof header.bytes, data, length);
}

// The data length a header's whole-file field gives, if the file really holds it.
static int header_data_length(const unsigned char* input, size_t size, size_t* length) {
  uint32_t whole = plus3dos_file_length(input);
  if (whole < PLUS3DOS_HEADER_SIZE) {
    printf("The header gives a file length of %u, less than the header itself.\n",
           static_cast<unsigned>(whole));
    return 1;
  }
  if (whole > size) {
    printf("The header gives a file length of %u, more than the input file's %zu bytes.\n",
           static_cast<unsigned>(whole), size);
    return 1;
  }
  *length = whole - PLUS3DOS_HEADER_SIZE;
  return 0;
}

static int remove_header(const run_settings& s, const unsigned char* input, size_t size,
                         bool has_header, output_writer& out) {
  printf("Removing header.\n");
  if (size < PLUS3DOS_HEADER_SIZE) {
    printf("The input file is too small to have a PLUS3DOS header.\n");
    return 1;
  }
  if (!has_header) {
    printf("The input file does not have a PLUS3DOS header.\n");
    return s.force ? 0 : 1;
  }
  size_t length = size - PLUS3DOS_HEADER_SIZE;
  if (s.use_header_length) {
    printf("Using header length.\n");
    if (header_data_length(input, size, &length) != 0) return 1;
  }
  printf("Length of data to write: %d\n", static_cast<int32_t>(length));
  if (out.open() != WRITE_OK) {
    printf("Failed to open output file.\n");
    return 1;
  }
  return write_pieces(out, input + PLUS3DOS_HEADER_SIZE, length, nullptr, 0);
}

static int check_length(const run_settings& s, const unsigned char* input, size_t size,
                        bool has_header) {
  printf("Checking file length.\n");
  uint32_t length;
  int32_t start;
  if (has_header) {
    length = static_cast<uint32_t>(size - PLUS3DOS_HEADER_SIZE);
    if (s.use_header_length) {
      printf("Using header length.\n");
      // A length the file does not hold is refused as remove refuses it.
      size_t from_header;
      if (header_data_length(input, size, &from_header) != 0) return 1;
      length = static_cast<uint32_t>(from_header);
    }
    start = s.start_set ? s.start_address : plus3dos_start_address(input);
  } else {
    if (!s.start_set) {
      printf("Start address not set and file doesn't have header!\n");
      return 1;
    }
    length = static_cast<uint32_t>(size);
    start = s.start_address;
  }
  printf("Start of data to check: %d\n", start);
  printf("Length of data to check: %d\n", static_cast<int32_t>(length));
  printf("Max address: %d\n", s.max_address);

  // Two's-complement arithmetic that wraps, done unsigned to stay defined.
  uint32_t spare = static_cast<uint32_t>(s.max_address) - static_cast<uint32_t>(start) - length;
  if (static_cast<int32_t>(spare) < 0) {
    printf("File is (%d bytes) too BIG!\n", static_cast<int32_t>(0u - spare));
    return 2;
  }
  printf("File is (%d bytes) less than maximum.\n", static_cast<int32_t>(spare));
  return 0;
}

int run_on_buffer(const run_settings& s, const unsigned char* input, size_t size,
                  output_writer& out) {
  if (size >= INPUT_SIZE_LIMIT) {
    printf("Input file is too large.\n");
    return 1;
  }
  bool has_header = plus3dos_is_header(input, size);
  if (has_header) printf("PLUS3DOS header detected.\n");

  switch (s.mode) {
    case MODE_ADD: return add_header(s, input, size, has_header, out);
    case MODE_REMOVE: return remove_header(s, input, size, has_header, out);
    case MODE_CHECK: return check_length(s, input, size, has_header);
  }
  return 1;
}

file_buffer::~file_buffer() { free(bytes); }

// The whole input in one block, read through one open of the file.
static int load_open_input(input_file& in, file_buffer& buffer) {
  if (in.size >= INPUT_SIZE_LIMIT) return LOAD_TOO_LARGE;
  size_t size = static_cast<size_t>(in.size);
  if (size == 0) return LOAD_OK;
  unsigned char* bytes = allocate_input_block(size);
  if (bytes == nullptr) return LOAD_NO_MEMORY;
  if (input_read_at(in, 0, bytes, size) != INPUT_OK) {
    free(bytes);
    return LOAD_READ_FAILED;
  }
  buffer.bytes = bytes;
  buffer.size = size;
  return LOAD_OK;
}

int load_file(const char* path, file_buffer& buffer) {
  input_file in;
  int opened = input_open(path, in);
  if (opened == INPUT_OPEN_FAILED) return LOAD_OPEN_FAILED;
  if (opened != INPUT_OK) return LOAD_READ_FAILED;
  int result = load_open_input(in, buffer);
  input_close(in);
  return result;
}

int report_load_failure(int result) {
  switch (result) {
    case LOAD_OPEN_FAILED: printf("Failed to open input file\n"); break;
    case LOAD_READ_FAILED: printf("Failed to read input file.\n"); break;
    case LOAD_TOO_LARGE: printf("Input file is too large.\n"); break;
    case LOAD_NO_MEMORY: printf("Failed to allocate memory for input file.\n"); break;
  }
  return 1;
}
