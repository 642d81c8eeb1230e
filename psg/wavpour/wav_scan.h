// Finding the samples in a RIFF/WAVE file: the "fmt " chunk, then the "data"
// chunk behind it. Only mono PCM is accepted, of 8, 16, 24 or 32 bits a
// sample; each sample is reduced to an unsigned 8-bit value as it is read. The
// input is read in sequence, a block at a time, only as far as needed: the walk
// to the "data" chunk and at most the samples the cap allows, so a pipe or an
// endless stream works too; one byte more tells a longer sound from one of
// exactly that many.
// A pipe's reads take what it has, up to a block past what is needed. A
// file's holes, zeros it does not store, are stepped over without a read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "output_sink.h"
#include "platform.h"

// The cap on source samples read (the first index never read) when none is
// given, and the most that may be given.
inline constexpr std::uint32_t MAX_SOURCE_SAMPLES = 4096;
inline constexpr std::uint32_t LARGEST_SAMPLE_CAP = 1 << 20;
// The most read at once: a walk over many small chunks costs a read per block,
// not per chunk.
inline constexpr std::size_t READ_BLOCK_SIZE = 64 * 1024;

struct wav_data {
  std::uint32_t sample_rate = 0;
  unsigned format_tag = 0;
  unsigned channels = 0;
  unsigned bits_per_sample = 0;  // 0 when the "fmt " chunk does not hold it
  unsigned block_align = 0;      // bytes a sample frame takes, as declared
  unsigned sub_format = 0;       // of WAVE_FORMAT_EXTENSIBLE; 0 when not known
  unsigned sample_bytes = 1;     // bytes read for one sample: 1 for 8 bits or none declared
  int error = 0;                 // the system's error number for SCAN_UNREADABLE
  std::uint32_t sample_cap = MAX_SOURCE_SAMPLES;  // the first source index never read
  std::uint32_t size = 0;                         // samples read
  std::uint32_t data_size = 0;                    // bytes the "data" chunk declares
  bool more_data = false;     // the chunk holds bytes past the sample_cap samples read
  bool regular_file = false;  // the input is a regular file, named again by `identity`
  file_identity identity;
  std::vector<unsigned char> samples;  // as unsigned 8-bit values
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
  SCAN_NOT_MONO_PCM,      // see wav_data::format_tag, sub_format and channels
  SCAN_BAD_SAMPLE_WIDTH,  // mono PCM, but not 8, 16, 24 or 32 bits a sample
  SCAN_BAD_BLOCK_ALIGN,   // wider than 8 bits, in blocks of another size
  SCAN_RATE_ZERO,
  SCAN_NO_DATA_CHUNK,        // none behind the "fmt " chunk
  SCAN_SIZES_DO_NOT_ADD_UP,  // the chunk sizes overshoot the RIFF size
};

// Where the scan reads from: a file, a pipe or FIFO, or an image in memory,
// each behind the same calls, as dr_wav does it. A source that can seek is
// read by offset, one that cannot in sequence; either may return fewer bytes
// than asked for, as a pipe does, and the scan reads on.
struct wav_source {
  void* context = nullptr;
  bool seekable = false;
  // Up to `count` bytes in sequence: the number read, 0 at the end of the
  // input, or -1 with the system's error number in `error`.
  long long (*read)(void* context, unsigned char* bytes, std::size_t count, int& error) = nullptr;
  // Up to `count` bytes at `offset`, like read; seekable sources only.
  long long (*read_at)(void* context, std::uint64_t offset, unsigned char* bytes, std::size_t count,
                       int& error) = nullptr;
  // The first offset at or after `offset` that may hold other bytes than
  // zeros, `offset` when it cannot tell; seekable sources only, none needed.
  std::uint64_t (*next_data)(void* context, std::uint64_t offset) = nullptr;
};

// An image in memory as a source: read by offset, or in sequence from
// `position` when not seekable, as a pipe would give it.
struct memory_image {
  const unsigned char* bytes = nullptr;
  std::size_t size = 0;
  std::size_t position = 0;
};
wav_source memory_source(memory_image& image, bool seekable);
// An opened input as a source.
wav_source file_source(input_file& in);

// Walks the source; prints the three format comment lines when it meets the
// "fmt " chunk. At most `cap` samples are read.
int scan_wav_source(wav_source& source, output_sink& out, wav_data& wav,
                    std::uint32_t cap = MAX_SOURCE_SAMPLES);

// Opens the file at path and walks it as a file source.
int scan_wav(const char* path, output_sink& out, wav_data& wav,
             std::uint32_t cap = MAX_SOURCE_SAMPLES);

// The same walk over a file image in memory, a seekable memory source. Never
// reads outside [image, image + size).
int scan_wav_image(const unsigned char* image, std::size_t size, output_sink& out, wav_data& wav,
                   std::uint32_t cap = MAX_SOURCE_SAMPLES);

// Whether the format is one wavpour cannot read but sox can convert: the
// refusals that come with a conversion hint.
bool scan_wants_conversion(int result);

// Why a scan found nothing to convert, in a few words; `text` holds at least 96 bytes.
void describe_scan_result(int result, const wav_data& wav, char* text, std::size_t size);
