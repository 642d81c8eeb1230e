#include "wav_scan.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform.h"

// RIFF/WAVE layout, numbers little-endian.
//   file offset 0   4  "RIFF"
//   file offset 4   4  RIFF size: file length minus 8
//   file offset 8   4  "WAVE"
//   file offset 12     chunks, one after another
static constexpr std::size_t RIFF_SIZE_OFFSET = 4;
static constexpr std::size_t RIFF_FORM_OFFSET = 8;
static constexpr std::size_t RIFF_CHUNKS_OFFSET = 12;
//   chunk offset 0  4  id
//   chunk offset 4  4  size of the body
//   chunk offset 8     body (then one pad byte when the size is odd)
static constexpr std::size_t CHUNK_SIZE_OFFSET = 4;
static constexpr std::size_t CHUNK_HEADER_SIZE = 8;
//   "fmt " body 0   2  format tag
//   "fmt " body 2   2  channel count
//   "fmt " body 4   4  sample rate in Hz
//   "fmt " body 14  2  bits per sample (only in a chunk of 16 bytes or more)
static constexpr std::size_t FMT_TAG_OFFSET = 0;
static constexpr std::size_t FMT_CHANNELS_OFFSET = 2;
static constexpr std::size_t FMT_RATE_OFFSET = 4;
static constexpr std::size_t FMT_BITS_OFFSET = 14;
static constexpr std::size_t FMT_BYTES_NEEDED = 8;
static constexpr std::size_t FMT_BYTES_WITH_BITS = 16;

static constexpr unsigned WAVE_FORMAT_PCM = 1;
static constexpr unsigned MONO = 1;

static std::uint16_t read_u16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

static std::uint32_t read_u32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

static bool same_id(const unsigned char* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

// The input under the walk: an image in memory, a file read by offset, or a
// pipe read in sequence. A stream keeps the last bytes it gave, because a
// "fmt " chunk that declares fewer bytes than its fields is followed by a
// chunk inside them.
struct wav_reader {
  const unsigned char* image = nullptr;
  std::size_t image_size = 0;
  input_file* file = nullptr;
  std::uint64_t position = 0;  // of the next byte the stream gives
  unsigned char kept[FMT_BYTES_WITH_BITS];
  std::size_t kept_count = 0;  // the bytes just before position
  int error = 0;
};

static constexpr long long READ_ERROR = -1;

// Moves the stream on to `offset` by reading what lies before it.
static bool stream_skip_to(wav_reader& r, std::uint64_t offset) {
  static unsigned char scratch[64 * 1024];
  while (r.position < offset) {
    std::uint64_t left = offset - r.position;
    std::size_t want = left < sizeof scratch ? static_cast<std::size_t>(left) : sizeof scratch;
    long long got = input_read(*r.file, scratch, want, r.error);
    if (got <= 0) return false;
    r.position += static_cast<std::uint64_t>(got);
    r.kept_count = 0;
  }
  return true;
}

static long long stream_read(wav_reader& r, unsigned char* bytes, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    long long got = input_read(*r.file, bytes + done, count - done, r.error);
    if (got < 0) return READ_ERROR;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  r.position += done;
  // Keep the tail of what was just read for a short step back.
  std::size_t keep = done < sizeof r.kept ? done : sizeof r.kept;
  std::memcpy(r.kept, bytes + done - keep, keep);
  r.kept_count = keep;
  return static_cast<long long>(done);
}

// Up to `count` bytes at `offset`: the number read, fewer at the end of the
// input, or READ_ERROR.
static long long read_at(wav_reader& r, std::uint64_t offset, unsigned char* bytes,
                         std::size_t count) {
  if (r.file == nullptr) {
    if (offset >= r.image_size) return 0;
    std::uint64_t left = r.image_size - offset;
    std::size_t got = left < count ? static_cast<std::size_t>(left) : count;
    std::memcpy(bytes, r.image + offset, got);
    return static_cast<long long>(got);
  }
  // A file that can seek is read where the walk is; nothing between is read.
  if (r.file->seekable) return input_read_at(*r.file, offset, bytes, count, r.error);
  std::size_t from_kept = 0;
  if (offset < r.position) {
    // Only a step back into the bytes kept is ever asked for.
    if (r.position - offset > r.kept_count) {
      r.error = EINVAL;
      return READ_ERROR;
    }
    from_kept = static_cast<std::size_t>(r.position - offset);
    if (from_kept > count) from_kept = count;
    std::memcpy(bytes, r.kept + r.kept_count - (r.position - offset), from_kept);
    if (from_kept == count) return static_cast<long long>(count);
  } else if (!stream_skip_to(r, offset)) {
    return r.error != 0 ? READ_ERROR : 0;
  }
  long long got = stream_read(r, bytes + from_kept, count - from_kept);
  if (got < 0) return READ_ERROR;
  return static_cast<long long>(from_kept) + got;
}

// The walk over the chunks. Offsets and the count left are 64-bit so that no
// size field, however large, can wrap them.
struct chunk_walk {
  std::uint64_t offset;    // of the chunk under the walk
  std::int64_t remaining;  // bytes of the RIFF body not yet walked
};

struct chunk {
  unsigned char header[CHUNK_HEADER_SIZE];
  std::uint32_t size;
  std::uint64_t body;  // file offset of the body
};

enum { CHUNK_FOUND, WALK_DONE, WALK_CUT, WALK_FAILED };

// The chunk under the walk, when the RIFF size says there is one. Sizes that
// overshoot the RIFF size leave remaining below 0, which ends the walk too.
static int next_chunk(wav_reader& r, const chunk_walk& walk, chunk& found) {
  if (walk.remaining <= 0) return WALK_DONE;
  long long got = read_at(r, walk.offset, found.header, CHUNK_HEADER_SIZE);
  if (got < 0) return WALK_FAILED;
  if (got < static_cast<long long>(CHUNK_HEADER_SIZE)) return WALK_CUT;
  found.size = read_u32(found.header + CHUNK_SIZE_OFFSET);
  found.body = walk.offset + CHUNK_HEADER_SIZE;
  return CHUNK_FOUND;
}

// Every step moves at least 8 bytes on, so the walk always ends.
static void step_over(chunk_walk& walk, const chunk& current) {
  const std::uint64_t step = CHUNK_HEADER_SIZE + current.size + (current.size & 1u);
  walk.offset += step;
  walk.remaining -= static_cast<std::int64_t>(step);
}

// Walks on to the chunk with `id`, leaving it under the walk. When the walk ends
// first, says why: read error, cut short, sizes overshooting, or `none_found`.
static int find_chunk(wav_reader& r, chunk_walk& walk, const char* id, chunk& found,
                      int none_found) {
  int walked;
  while ((walked = next_chunk(r, walk, found)) == CHUNK_FOUND && !same_id(found.header, id))
    step_over(walk, found);
  if (walked == CHUNK_FOUND) return SCAN_DATA_FOUND;
  if (walked == WALK_FAILED) return SCAN_UNREADABLE;
  if (walked == WALK_CUT) return SCAN_CUT_IN_CHUNK_HEADER;
  return walk.remaining < 0 ? SCAN_SIZES_DO_NOT_ADD_UP : none_found;
}

// The fields are read from the bytes behind the chunk header whatever size the
// chunk declares; bits per sample only when the chunk is long enough to hold it.
static int read_format(wav_reader& r, const chunk& fmt, wav_data& wav) {
  unsigned char body[FMT_BYTES_WITH_BITS];
  long long got = read_at(r, fmt.body, body, sizeof body);
  if (got < 0) return SCAN_UNREADABLE;
  if (got < static_cast<long long>(FMT_BYTES_NEEDED)) return SCAN_CUT_IN_FMT_FIELDS;
  wav.format_tag = read_u16(body + FMT_TAG_OFFSET);
  wav.channels = read_u16(body + FMT_CHANNELS_OFFSET);
  wav.sample_rate = read_u32(body + FMT_RATE_OFFSET);
  if (fmt.size >= FMT_BYTES_WITH_BITS && got == static_cast<long long>(FMT_BYTES_WITH_BITS))
    wav.bits_per_sample = read_u16(body + FMT_BITS_OFFSET);
  return SCAN_DATA_FOUND;
}

static void print_format(output_sink& out, const wav_data& wav) {
  sink_print(out, ";;Format: %d\n", static_cast<int>(wav.format_tag));
  sink_print(out, ";;Channels: %d\n", static_cast<int>(wav.channels));
  sink_print(out, ";;Freq: %d (hz)\n",
             static_cast<int>(static_cast<std::int32_t>(wav.sample_rate)));
}

// A streamed WAV carries a placeholder size; what is in the file is what
// counts. No more than the samples ever converted are read.
static int read_samples(wav_reader& r, const chunk& data, wav_data& wav) {
  const std::size_t want = data.size < MAX_SOURCE_SAMPLES ? data.size : MAX_SOURCE_SAMPLES;
  long long got = read_at(r, data.body, wav.samples, want);
  if (got < 0) return SCAN_UNREADABLE;
  wav.size = static_cast<std::uint32_t>(got);
  return SCAN_DATA_FOUND;
}

static int scan(wav_reader& r, output_sink& out, wav_data& wav) {
  unsigned char riff[RIFF_CHUNKS_OFFSET];
  long long got = read_at(r, 0, riff, sizeof riff);
  if (got < 0) return SCAN_UNREADABLE;
  // Only a start of "RIFF" makes a short file one cut short; an empty one is no WAV at all.
  const std::size_t start = got < 4 ? static_cast<std::size_t>(got) : 4;
  if (got == 0 || std::memcmp(riff, "RIFF", start) != 0) return SCAN_NOT_RIFF_WAVE;
  if (got < static_cast<long long>(sizeof riff)) return SCAN_CUT_IN_RIFF_HEADER;
  if (!same_id(riff + RIFF_FORM_OFFSET, "WAVE")) return SCAN_NOT_RIFF_WAVE;

  chunk_walk walk{RIFF_CHUNKS_OFFSET,
                  static_cast<std::int64_t>(read_u32(riff + RIFF_SIZE_OFFSET)) - 4};
  chunk current{};
  int found = find_chunk(r, walk, "fmt ", current, SCAN_NO_FMT_CHUNK);
  if (found != SCAN_DATA_FOUND) return found;

  int format = read_format(r, current, wav);
  if (format != SCAN_DATA_FOUND) return format;
  step_over(walk, current);
  print_format(out, wav);
  if (wav.format_tag != WAVE_FORMAT_PCM || wav.channels != MONO) return SCAN_NOT_MONO_PCM;
  // At 0 Hz the position would never move on.
  if (wav.sample_rate == 0) return SCAN_RATE_ZERO;

  found = find_chunk(r, walk, "data", current, SCAN_NO_DATA_CHUNK);
  if (found != SCAN_DATA_FOUND) return found;
  return read_samples(r, current, wav);
}

int scan_wav_image(const unsigned char* image, std::size_t size, output_sink& out, wav_data& wav) {
  wav = wav_data{};
  wav_reader r;
  r.image = image;
  r.image_size = size;
  return scan(r, out, wav);
}

int scan_wav(const char* path, output_sink& out, wav_data& wav) {
  wav = wav_data{};
  input_file in;
  wav.error = input_open(path, in);
  if (wav.error != 0) return SCAN_UNREADABLE;
  wav_reader r;
  r.file = &in;
  int result = scan(r, out, wav);
  if (result == SCAN_UNREADABLE) wav.error = r.error;
  input_close(in);
  return result;
}

void describe_scan_result(int result, const wav_data& wav, char* text, std::size_t size) {
  switch (result) {
    case SCAN_UNREADABLE: std::snprintf(text, size, "%s", system_reason(wav.error)); break;
    case SCAN_NOT_RIFF_WAVE: std::snprintf(text, size, "not a RIFF/WAVE file"); break;
    case SCAN_CUT_IN_RIFF_HEADER: std::snprintf(text, size, "cut short in the RIFF header"); break;
    case SCAN_CUT_IN_CHUNK_HEADER: std::snprintf(text, size, "cut short in a chunk header"); break;
    case SCAN_CUT_IN_FMT_FIELDS:
      std::snprintf(text, size, "cut short in the \"fmt \" fields");
      break;
    case SCAN_NO_FMT_CHUNK: std::snprintf(text, size, "no \"fmt \" chunk"); break;
    case SCAN_NOT_MONO_PCM:
      std::snprintf(text, size, "not mono PCM (format tag %u, %u channel%s)", wav.format_tag,
                    wav.channels, wav.channels == 1 ? "" : "s");
      break;
    case SCAN_RATE_ZERO: std::snprintf(text, size, "sample rate of 0"); break;
    case SCAN_NO_DATA_CHUNK:
      std::snprintf(text, size, "no \"data\" chunk after the \"fmt \" chunk");
      break;
    case SCAN_SIZES_DO_NOT_ADD_UP:
      std::snprintf(text, size, "chunk sizes do not add up to the RIFF size");
      break;
    default: std::snprintf(text, size, "nothing to convert"); break;
  }
}
