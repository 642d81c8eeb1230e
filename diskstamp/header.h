// The 128-byte +3DOS file header: layout, checksum, recognition and building.
#pragma once

#include <cstddef>
#include <cstdint>

struct run_settings;

// Field offsets within the header; multi-byte numbers are little-endian.
constexpr size_t PLUS3DOS_SIGNATURE = 0;     // 8 bytes "PLUS3DOS"
constexpr size_t PLUS3DOS_SOFT_EOF = 8;      // 0x1A
constexpr size_t PLUS3DOS_ISSUE = 9;         // 0x00
constexpr size_t PLUS3DOS_VERSION = 10;      // 0x01
constexpr size_t PLUS3DOS_FILE_LENGTH = 11;  // 4 bytes: data length + 128
constexpr size_t PLUS3DOS_FILE_TYPE = 15;    // 3 code ("binary"), 0 "basic"
constexpr size_t PLUS3DOS_DATA_LENGTH = 16;  // 2 bytes, low 16 bits
constexpr size_t PLUS3DOS_START = 18;        // 2 bytes, load address
constexpr size_t PLUS3DOS_OFFSET = 20;     // 2 bytes: a program's variables offset, else 0x80 0x80
constexpr size_t PLUS3DOS_CHECKSUM = 127;  // sum of bytes 0..126
constexpr size_t PLUS3DOS_HEADER_SIZE = 128;

constexpr int PLUS3DOS_TYPE_BINARY = 3;
constexpr int PLUS3DOS_TYPE_BASIC = 0;
constexpr int32_t PLUS3DOS_DEFAULT_START = 4096;
constexpr int32_t PLUS3DOS_EXECUTION = 4096;

// A BASIC program is never longer than this; its lines are walked within it.
constexpr size_t PLUS3DOS_PROGRAM_LIMIT = 65536;

struct plus3dos_header {
  unsigned char bytes[PLUS3DOS_HEADER_SIZE];
};

// Sum of bytes 0 to 126 of a 128-byte record, modulo 256.
unsigned char plus3dos_checksum(const unsigned char* record);

// True when the buffer starts with the signature and a matching checksum.
bool plus3dos_is_header(const unsigned char* buffer, size_t size);

// The file type the header gets: the one set with -t, else code.
int plus3dos_type_used(const run_settings& settings);

// Where the variables area of a BASIC program starts, as an offset from its
// first byte: behind its last whole line. `program` holds the first
// `available` bytes of the `program_length` bytes of the data, all of them or
// PLUS3DOS_PROGRAM_LIMIT when there are more.
uint32_t plus3dos_variables_offset(const unsigned char* program, size_t available,
                                   uint64_t program_length);

// Fills `header` for `data_length` bytes of data and prints the four report
// lines. A program (type 0) gets `variables_offset` in bytes 20-21.
void plus3dos_build_header(plus3dos_header& header, int32_t data_length, uint32_t variables_offset,
                           const run_settings& settings);

// Fields read back from a buffer already known to hold a header.
uint32_t plus3dos_file_length(const unsigned char* header);
int32_t plus3dos_start_address(const unsigned char* header);
