#include "operations.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "header.h"
#include "messages.h"
#include "platform.h"

// The fixed message on standard output, then the file as it was named and
// the reason on standard error.
static void report_failure(const char* message, const char* name) {
  printf("%s", message);
  const char* why = failure_reason();
  print_error("diskstamp: %s: %s\n", name != nullptr ? name : "", *why != '\0' ? why : "failed");
}

static const char* input_name(const run_settings& s) { return s.file_names[0]; }
static const char* output_name(const run_settings& s) { return s.file_names[1]; }

// The header (when there is one), then the data: a slice of the input, in
// memory or copied from the open file.
static int write_header_and_data(output_writer& out, const plus3dos_header* header,
                                 input_source& in, uint64_t offset, uint64_t count) {
  const unsigned char* lead = header != nullptr ? header->bytes : nullptr;
  size_t lead_size = header != nullptr ? sizeof header->bytes : 0;
  if (in.file != nullptr) return out.copy_from(lead, lead_size, *in.file, offset, count);
  int result = lead_size > 0 ? out.write(lead, lead_size) : WRITE_OK;
  if (result == WRITE_OK && count > 0)
    result = out.write(in.bytes + offset, static_cast<size_t>(count));
  return result;
}

// Sends the header (when there is one) and the data, then commits; reports the outcome.
static int write_output(const run_settings& s, output_writer& out, const plus3dos_header* header,
                        input_source& in, uint64_t offset, uint64_t count) {
  int result = write_header_and_data(out, header, in, offset, count);
  if (result == WRITE_OK) result = out.commit();
  if (result != WRITE_OK) {
    out.discard();
    // An input that shrinks under the copy is a read failure, not the output's.
    if (result == WRITE_INPUT_FAILED)
      report_failure("Failed to read input file.\n", input_name(s));
    else
      report_failure("Failed to write output file.\n", output_name(s));
    return 1;
  }
  printf("Output file written.\n");
  return 0;
}

// The header keeps only the low 16 bits of the data length and of the start
// address; the file is still written, but the user hears of it.
static void warn_about_truncated_fields(const run_settings& s, uint64_t length) {
  if (length > 0xFFFF) {
    unsigned kept = static_cast<unsigned>(length & 0xFFFF);
    print_error(
        "diskstamp: warning: the data is %llu bytes, more than the header's 16-bit length "
        "field holds; it will hold %u (&%04x)\n",
        static_cast<unsigned long long>(length), kept, kept);
  }
  int32_t start = s.start_set ? s.start_address : PLUS3DOS_DEFAULT_START;
  if (start < 0 || start > 0xFFFF) {
    unsigned kept = static_cast<unsigned>(start) & 0xFFFF;
    print_error(
        "diskstamp: warning: the start address %d is outside 0-65535; the header will hold "
        "%u (&%04x)\n",
        start, kept, kept);
  }
}

// The first bytes of the data, where a program's lines are walked; only these
// are ever held, however long the input.
static unsigned char program_block[PLUS3DOS_PROGRAM_LIMIT];

// The variables offset of the program in the input's `length` bytes from `offset`.
static int read_variables_offset(input_source& in, uint64_t offset, uint64_t length,
                                 uint32_t* variables) {
  size_t available =
      length < sizeof program_block ? static_cast<size_t>(length) : sizeof program_block;
  const unsigned char* program = program_block;
  if (in.file == nullptr)
    program = in.bytes + offset;
  else if (input_read_at(*in.file, offset, program_block, available) != INPUT_OK)
    return 1;
  *variables = plus3dos_variables_offset(program, available, length);
  return 0;
}

// Without -s the start is 4096: for code an address in the ROM, which LOAD
// "x" CODE cannot load to; for a program an autostart line few want.
static void warn_about_default_start(const run_settings& s) {
  if (s.start_set) return;
  if (plus3dos_type_used(s) == PLUS3DOS_TYPE_BASIC)
    print_error(
        "diskstamp: warning: no -s given: the program starts itself at line %d "
        "(-s LINE for another line, -s 32768 for none)\n",
        PLUS3DOS_DEFAULT_START);
  else
    print_error(
        "diskstamp: warning: no -s given: the code's start address is %d (&%04x), in the "
        "ROM, where LOAD \"x\" CODE cannot load it\n",
        PLUS3DOS_DEFAULT_START, static_cast<unsigned>(PLUS3DOS_DEFAULT_START));
}

static int add_header(const run_settings& s, input_source& in, bool has_header,
                      output_writer& out) {
  printf("Adding header.\n");
  if (has_header && !s.force) {
    printf("File seems to have an PLUS3DOS header already!\n");
    print_error("diskstamp: -f replaces that header with a new one; -r removes it\n");
    return 1;
  }
  // A forced add drops the old header and stamps the data behind it afresh.
  uint64_t offset = has_header ? PLUS3DOS_HEADER_SIZE : 0;
  uint64_t length = in.size - offset;
  uint32_t variables = 0;
  if (plus3dos_type_used(s) == PLUS3DOS_TYPE_BASIC &&
      read_variables_offset(in, offset, length, &variables) != 0) {
    report_failure("Failed to read input file.\n", input_name(s));
    return 1;
  }
  if (out.open() != WRITE_OK) {
    report_failure("Failed to open output file.\n", output_name(s));
    return 1;
  }

  plus3dos_header header;
  plus3dos_build_header(header, static_cast<int32_t>(length), variables, s);
  warn_about_default_start(s);
  warn_about_truncated_fields(s, length);
  return write_output(s, out, &header, in, offset, length);
}

// The data length a header's whole-file field gives, if the file really holds it.
static int header_data_length(const input_source& in, uint64_t* length) {
  uint32_t whole = plus3dos_file_length(in.head);
  if (whole < PLUS3DOS_HEADER_SIZE) {
    printf("The header gives a file length of %u, less than the header itself.\n",
           static_cast<unsigned>(whole));
    return 1;
  }
  if (whole > in.size) {
    printf("The header gives a file length of %u, more than the input file's %llu bytes.\n",
           static_cast<unsigned>(whole), static_cast<unsigned long long>(in.size));
    return 1;
  }
  *length = whole - PLUS3DOS_HEADER_SIZE;
  return 0;
}

static int remove_header(const run_settings& s, input_source& in, bool has_header,
                         output_writer& out) {
  printf("Removing header.\n");
  if (in.size < PLUS3DOS_HEADER_SIZE) {
    printf("The input file is too small to have a PLUS3DOS header.\n");
    return 1;
  }
  if (!has_header) {
    printf("The input file does not have a PLUS3DOS header.\n");
    return s.force ? 0 : 1;
  }
  uint64_t length = in.size - PLUS3DOS_HEADER_SIZE;
  if (s.use_header_length) {
    printf("Using header length.\n");
    if (header_data_length(in, &length) != 0) return 1;
  }
  printf("Length of data to write: %d\n", static_cast<int32_t>(length));
  if (out.open() != WRITE_OK) {
    report_failure("Failed to open output file.\n", output_name(s));
    return 1;
  }
  return write_output(s, out, nullptr, in, PLUS3DOS_HEADER_SIZE, length);
}

static int check_length(const run_settings& s, const input_source& in, bool has_header) {
  printf("Checking file length.\n");
  uint32_t length;
  int32_t start;
  if (has_header) {
    length = static_cast<uint32_t>(in.size - PLUS3DOS_HEADER_SIZE);
    if (s.use_header_length) {
      printf("Using header length.\n");
      // A length the file does not hold is refused as remove refuses it.
      uint64_t from_header;
      if (header_data_length(in, &from_header) != 0) return 1;
      length = static_cast<uint32_t>(from_header);
    }
    start = s.start_set ? s.start_address : plus3dos_start_address(in.head);
  } else {
    if (!s.start_set) {
      printf("Start address not set and file doesn't have header!\n");
      return 1;
    }
    length = static_cast<uint32_t>(in.size);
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

// How many of the input's first bytes `head` holds: all of them, up to 128.
static size_t head_size(const input_source& in) {
  return in.size < PLUS3DOS_HEADER_SIZE ? static_cast<size_t>(in.size) : PLUS3DOS_HEADER_SIZE;
}

int run_on_input(const run_settings& s, input_source& in, output_writer& out) {
  if (in.size >= INPUT_SIZE_LIMIT) {
    printf("Input file is too large.\n");
    return 1;
  }
  bool has_header = plus3dos_is_header(in.head, head_size(in));
  if (has_header) printf("PLUS3DOS header detected.\n");

  switch (s.mode) {
    case MODE_ADD: return add_header(s, in, has_header, out);
    case MODE_REMOVE: return remove_header(s, in, has_header, out);
    case MODE_CHECK: return check_length(s, in, has_header);
  }
  return 1;
}

int run_on_buffer(const run_settings& s, const unsigned char* input, size_t size,
                  output_writer& out) {
  input_source in;
  in.size = size;
  in.bytes = input;
  if (size > 0) memcpy(in.head, input, head_size(in));
  return run_on_input(s, in, out);
}

int open_input(const char* path, input_file& file, input_source& in) {
  int opened = input_open(path, file);
  if (opened == INPUT_OPEN_FAILED) {
    report_failure("Failed to open input file\n", path);
    return 1;
  }
  if (opened == INPUT_OK) {
    in.size = file.size;
    in.file = &file;
    if (input_read_at(file, 0, in.head, head_size(in)) == INPUT_OK) return 0;
  }
  report_failure("Failed to read input file.\n", path);
  return 1;
}
