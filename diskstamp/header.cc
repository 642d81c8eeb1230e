#include "header.h"

#include <cstdio>
#include <cstring>

#include "options.h"

static const unsigned char signature[9] = {'P', 'L', 'U', 'S', '3', 'D', 'O', 'S', 0x1A};

static void put_le16(unsigned char* at, uint32_t value) {
  at[0] = static_cast<unsigned char>(value & 0xFF);
  at[1] = static_cast<unsigned char>((value >> 8) & 0xFF);
}

static void put_le32(unsigned char* at, uint32_t value) {
  put_le16(at, value & 0xFFFF);
  put_le16(at + 2, value >> 16);
}

unsigned char plus3dos_checksum(const unsigned char* record) {
  unsigned sum = 0;
  for (size_t i = 0; i < PLUS3DOS_CHECKSUM; i++) sum += record[i];
  return static_cast<unsigned char>(sum & 0xFF);
}

bool plus3dos_is_header(const unsigned char* buffer, size_t size) {
  if (size < PLUS3DOS_HEADER_SIZE) return false;
  if (memcmp(buffer + PLUS3DOS_SIGNATURE, signature, sizeof signature) != 0) return false;
  return buffer[PLUS3DOS_CHECKSUM] == plus3dos_checksum(buffer);
}

int plus3dos_type_used(const run_settings& settings) {
  return settings.type_set ? settings.file_type : PLUS3DOS_TYPE_BINARY;
}

// A line is its number (2 bytes, high byte first, below 0x40), its length (2
// bytes, little-endian) and that many bytes. The variables area begins with a
// byte of 0x41 or more, so the first byte of 0x40 or more ends the lines. A
// line that does not fit the data, or the walk leaving the bytes it has, gives
// the whole length: the program has no variables the walk can find.
uint32_t plus3dos_variables_offset(const unsigned char* program, size_t available,
                                   uint64_t program_length) {
  const uint32_t whole = static_cast<uint32_t>(program_length);
  size_t p = 0;
  for (;;) {
    if (p == program_length) return static_cast<uint32_t>(p);
    if (p >= available) return whole;
    if (program[p] >= 0x40) return static_cast<uint32_t>(p);
    if (available - p < 4) return whole;
    size_t line_length = program[p + 2] | static_cast<size_t>(program[p + 3]) << 8;
    if (line_length > available - p - 4) return whole;
    p += 4 + line_length;
  }
}

void plus3dos_build_header(plus3dos_header& header, int32_t data_length, uint32_t variables_offset,
                           const run_settings& settings) {
  unsigned char* h = header.bytes;
  memset(h, 0, PLUS3DOS_HEADER_SIZE);

  int file_type = plus3dos_type_used(settings);
  printf("File type used: %d\n", file_type);
  int32_t start = settings.start_set ? settings.start_address : PLUS3DOS_DEFAULT_START;
  printf("Start used: %d (&%04x)\n", start, static_cast<unsigned>(start));
  printf("Execution used: %d (&%04x)\n", PLUS3DOS_EXECUTION,
         static_cast<unsigned>(PLUS3DOS_EXECUTION));

  // Lengths are stored modulo 2^32 / 2^16; callers keep data_length below 2^31.
  uint32_t length = static_cast<uint32_t>(data_length);
  memcpy(h + PLUS3DOS_SIGNATURE, signature, sizeof signature);
  h[PLUS3DOS_ISSUE] = 0x00;
  h[PLUS3DOS_VERSION] = 0x01;
  put_le32(h + PLUS3DOS_FILE_LENGTH, length + PLUS3DOS_HEADER_SIZE);
  printf("Length used: %d (&%0x)\n", data_length, length);

  h[PLUS3DOS_FILE_TYPE] = static_cast<unsigned char>(file_type & 0xFF);
  put_le16(h + PLUS3DOS_DATA_LENGTH, length & 0xFFFF);
  put_le16(h + PLUS3DOS_START, static_cast<uint32_t>(start) & 0xFFFF);
  if (file_type == PLUS3DOS_TYPE_BASIC)
    put_le16(h + PLUS3DOS_OFFSET, variables_offset & 0xFFFF);
  else
    put_le16(h + PLUS3DOS_OFFSET, 0x8080);
  h[PLUS3DOS_CHECKSUM] = plus3dos_checksum(h);
}

uint32_t plus3dos_file_length(const unsigned char* header) {
  const unsigned char* p = header + PLUS3DOS_FILE_LENGTH;
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

int32_t plus3dos_start_address(const unsigned char* header) {
  const unsigned char* p = header + PLUS3DOS_START;
  return static_cast<int32_t>(p[0] | p[1] << 8);
}
