// Finding the samples in a RIFF/WAVE file: the "fmt " chunk, then the "data"
// chunk behind it. Only mono PCM is accepted. The input is read in sequence, a
// block at a time, only as far as needed: the walk to the "data" chunk and at
// most the first MAX_SOURCE_SAMPLES bytes of it, so a pipe or an endless stream
// works too; one byte more tells a longer sound from one of exactly that many.
// A pipe's reads take what it has, up to a block past what is needed. A
// file's holes, zeros it does not store, are stepped over without a read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "output_sink.h"

inline constexpr std::uint32_t MAX_SOURCE_SAMPLES = 4096;  // first source index never read
// The most read at once: a walk over many small chunks costs a read per block,
// not per chunk.
inline constexpr std::size_t READ_BLOCK_SIZE = 64 * 1024;

struct wav_data {
  std::uint32_t sample_rate = 0;
  unsigned format_tag = 0;
  unsigned channels = 0;
  unsigned bits_per_sample = 0;  // 0 when the "fmt " chunk does not hold it
  int error = 0;                 // the system's error number for SCAN_UNREADABLE
  std::uint32_t size = 0;        // data bytes read into samples
  std::uint32_t data_size = 0;   // what the "data" chunk declares
  bool more_data = false;        // the chunk holds bytes past the MAX_SOURCE_SAMPLES read
  unsigned char samples[MAX_SOURCE_SAMPLES];
};

// What the scan found; everything but SCAN_DATA_FOUND leaves nothing to convert.
enum {
  SCAN_DATA_FOUND = 0,
  SCAN_UNREADABLE,     // cannot be opened or read: see wav_data::error
  SCAN_NOT_RIFF_WAVE,  // no "RIFF" ... "WAVE" at the start
  SCAN_CUT_IN_RIFF_HEADER,
  SCAN_CUT_IN_CHUNK_HEADER,
  SCAN_CUT_IN_FMT_FIELDS,
  SCAN_NO_FMT_CHUNK,
  SCAN_NOT_MONO_PCM,  // see wav_data::format_tag and channels
  SCAN_RATE_ZERO,
  SCAN_NO_DATA_CHUNK,        // none behind the "fmt " chunk
  SCAN_SIZES_DO_NOT_ADD_UP,  // the chunk sizes overshoot the RIFF size
};

// Opens the file at path and walks it; prints the three format comment lines
// when it meets the "fmt " chunk.
int scan_wav(const char* path, output_sink& out, wav_data& wav);

// The same walk over a file image in memory. Never reads outside
// [image, image + size).
int scan_wav_image(const unsigned char* image, std::size_t size, output_sink& out, wav_data& wav);

// Why a scan found nothing to convert, in a few words; `text` holds at least 96 bytes.
void describe_scan_result(int result, const wav_data& wav, char* text, std::size_t size);
