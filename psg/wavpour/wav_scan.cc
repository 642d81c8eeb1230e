#include "wav_scan.h"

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
//   "fmt " body 12  2  block alignment: bytes a frame of all channels takes
//   "fmt " body 14  2  bits per sample (only in a chunk of 16 bytes or more)
//   "fmt " body 24 16  sub-format GUID, WAVE_FORMAT_EXTENSIBLE only (a chunk
//                      of 40 bytes): the format tag in its first two bytes
static constexpr std::size_t FMT_TAG_OFFSET = 0;
static constexpr std::size_t FMT_CHANNELS_OFFSET = 2;
static constexpr std::size_t FMT_RATE_OFFSET = 4;
static constexpr std::size_t FMT_BLOCK_ALIGN_OFFSET = 12;
static constexpr std::size_t FMT_BITS_OFFSET = 14;
static constexpr std::size_t FMT_SUB_FORMAT_OFFSET = 24;
static constexpr std::size_t FMT_BYTES_NEEDED = 8;
static constexpr std::size_t FMT_BYTES_WITH_BITS = 16;
static constexpr std::size_t FMT_BYTES_EXTENSIBLE = 40;

static constexpr unsigned WAVE_FORMAT_PCM = 1;
static constexpr unsigned WAVE_FORMAT_EXTENSIBLE = 0xfffe;
static constexpr unsigned MONO = 1;
// What follows the format tag in every sub-format GUID of the WAVE formats.
static constexpr unsigned char WAVE_GUID_TAIL[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                     0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};

static std::uint16_t read_u16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

static std::uint32_t read_u32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

static bool same_id(const unsigned char* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

// The input under the walk, seen through a window of bytes [start, start +
// count) of `block`, read from the source a block at a time: by offset when
// it can seek, else in sequence. The walk asks for offsets that never go back
// (a "fmt " chunk that declares fewer bytes than its fields is followed by a
// chunk inside them, at or past the fields' offset), so a stream keeps what
// lies from the last offset asked for and reads on behind it.
struct wav_reader {
  wav_source* source = nullptr;
  unsigned char* block = nullptr;  // READ_BLOCK_SIZE bytes
  std::uint64_t start = 0;         // input offset of block[0]
  std::size_t count = 0;
  int error = 0;
};

static constexpr long long READ_ERROR = -1;

// A source that can seek is read where the walk is, a block at a time, and
// read on after a short read until the block is full or the input ends; the
// bytes between two windows are never read.
static bool read_block_at(wav_reader& r, std::uint64_t offset, std::size_t needed) {
  wav_source& in = *r.source;
  std::size_t have = 0;
  std::size_t wanted = READ_BLOCK_SIZE;
  while (have < wanted) {
    int error = 0;
    const long long got =
        in.read_at(in.context, offset + have, r.block + have, wanted - have, error);
    if (got == 0) break;
    if (got > 0) {
      have += static_cast<std::size_t>(got);
      continue;
    }
    // A block's end may reach a part that cannot be read; what the walk needs may not.
    if (wanted > needed) {
      wanted = needed;
      continue;
    }
    r.error = error;
    return false;
  }
  r.start = offset;
  r.count = have;
  return true;
}

// A stream drops what lies before `offset`, reading over it in blocks when the
// window ends before it, then reads until `needed` bytes are there or the input
// ends. Each read takes what the input has, up to the room left in the block,
// so a pipe is never waited on for more than the walk needs.
static bool read_stream_on_to(wav_reader& r, std::uint64_t offset, std::size_t needed) {
  wav_source& in = *r.source;
  if (offset < r.start) {
    r.error = invalid_argument_error();
    return false;
  }
  const std::uint64_t drop = offset - r.start;
  if (drop < r.count) {
    const std::size_t kept = r.count - static_cast<std::size_t>(drop);
    std::memmove(r.block, r.block + drop, kept);
    r.count = kept;
  } else {
    std::uint64_t behind = drop - r.count;  // bytes before offset not yet read
    r.count = 0;
    while (behind > 0) {
      long long got = in.read(in.context, r.block, READ_BLOCK_SIZE, r.error);
      if (got < 0) return false;
      if (got == 0) break;
      const std::uint64_t read = static_cast<std::uint64_t>(got);
      if (read > behind) {
        r.count = static_cast<std::size_t>(read - behind);
        std::memmove(r.block, r.block + behind, r.count);
        behind = 0;
      } else {
        behind -= read;
      }
    }
    if (behind > 0) {  // the input ended before offset
      r.start = offset;
      return true;
    }
  }
  r.start = offset;
  while (r.count < needed) {
    long long got = in.read(in.context, r.block + r.count, READ_BLOCK_SIZE - r.count, r.error);
    if (got < 0) return false;
    if (got == 0) break;
    r.count += static_cast<std::size_t>(got);
  }
  return true;
}

// The bytes at `offset`, pointed to by `bytes`: how many the window holds from
// there, at least `count` (at most READ_BLOCK_SIZE) unless the input ends
// first, or READ_ERROR. They stay valid until the next call.
static long long view_at(wav_reader& r, std::uint64_t offset, std::size_t count,
                         const unsigned char*& bytes) {
  const bool in_window = offset >= r.start && offset - r.start <= r.count;
  if (!in_window || r.count - (offset - r.start) < count) {
    const bool read =
        r.source->seekable ? read_block_at(r, offset, count) : read_stream_on_to(r, offset, count);
    if (!read) return READ_ERROR;
    if (offset < r.start || offset - r.start >= r.count) return 0;
  }
  bytes = r.block + (offset - r.start);
  return static_cast<long long>(r.count - (offset - r.start));
}

// Up to `count` bytes at `offset` into `bytes`: the number read, fewer at the
// end of the input, or READ_ERROR.
static long long read_at(wav_reader& r, std::uint64_t offset, unsigned char* bytes,
                         std::size_t count) {
  const unsigned char* there = nullptr;
  long long got = view_at(r, offset, count, there);
  if (got > static_cast<long long>(count)) got = static_cast<long long>(count);
  if (got > 0) std::memcpy(bytes, there, static_cast<std::size_t>(got));
  return got;
}

// The walk over the chunks. Offsets and the count left are 64-bit so that no
// size field, however large, can wrap them.
struct chunk_walk {
  std::uint64_t offset;    // of the chunk under the walk
  std::int64_t remaining;  // bytes of the RIFF body not yet walked
};

struct chunk {
  std::uint32_t size;
  std::uint64_t body;  // file offset of the body
};

// Every step moves at least 8 bytes on, so the walk always ends. Sizes that
// overshoot the RIFF size leave remaining below 0, which ends it too.
static std::uint64_t step_over(chunk_walk& walk, const chunk& current) {
  const std::uint64_t step = CHUNK_HEADER_SIZE + current.size + (current.size & 1u);
  walk.offset += step;
  walk.remaining -= static_cast<std::int64_t>(step);
  return step;
}

// A hole in a file reads as zeros: a list of empty chunks of id 0, 8 bytes
// each, none of them the chunk looked for. The walk steps over all that lie
// whole in the hole at once, or as many as take `remaining` to 0 or below, as
// one step at a time would; the bytes past them are walked as read.
static void step_over_hole(wav_reader& r, chunk_walk& walk) {
  if (!r.source->seekable || r.source->next_data == nullptr) return;
  const std::uint64_t data = r.source->next_data(r.source->context, walk.offset);
  if (data <= walk.offset) return;
  const std::uint64_t whole = (data - walk.offset) / CHUNK_HEADER_SIZE;
  const std::uint64_t until_done =
      (static_cast<std::uint64_t>(walk.remaining) + CHUNK_HEADER_SIZE - 1) / CHUNK_HEADER_SIZE;
  const std::uint64_t steps = whole < until_done ? whole : until_done;
  walk.offset += steps * CHUNK_HEADER_SIZE;
  walk.remaining -= static_cast<std::int64_t>(steps * CHUNK_HEADER_SIZE);
}

// Walks on to the chunk with `id`, leaving it under the walk. When the walk ends
// first, says why: read error, cut short, sizes overshooting, or `none_found`.
// The headers that lie whole in the window are stepped through without asking
// the reader again: a list of empty chunks costs a few instructions per chunk.
static int find_chunk(wav_reader& r, chunk_walk& walk, const char* id, chunk& found,
                      int none_found) {
  while (walk.remaining > 0) {
    step_over_hole(r, walk);
    if (walk.remaining <= 0) break;
    const unsigned char* header = nullptr;
    long long there = view_at(r, walk.offset, CHUNK_HEADER_SIZE, header);
    if (there < 0) return SCAN_UNREADABLE;
    if (there < static_cast<long long>(CHUNK_HEADER_SIZE)) return SCAN_CUT_IN_CHUNK_HEADER;
    std::uint64_t left = static_cast<std::uint64_t>(there);  // from header to the window's end
    for (;;) {
      found.size = read_u32(header + CHUNK_SIZE_OFFSET);
      found.body = walk.offset + CHUNK_HEADER_SIZE;
      if (same_id(header, id)) return SCAN_DATA_FOUND;
      const std::uint64_t step = step_over(walk, found);
      if (walk.remaining <= 0 || left - CHUNK_HEADER_SIZE < step) break;
      left -= step;
      header += step;
    }
  }
  return walk.remaining < 0 ? SCAN_SIZES_DO_NOT_ADD_UP : none_found;
}

// The fields are read from the bytes behind the chunk header whatever size the
// chunk declares; bits per sample and the sub-format only when the chunk is
// long enough to hold them.
static int read_format(wav_reader& r, const chunk& fmt, wav_data& wav, bool& declares_width) {
  unsigned char body[FMT_BYTES_EXTENSIBLE];
  // No more than the chunk holds past the first 16: a stream is not waited on
  // for bytes the walk may never need.
  const std::size_t wanted =
      fmt.size >= FMT_BYTES_EXTENSIBLE ? FMT_BYTES_EXTENSIBLE : FMT_BYTES_WITH_BITS;
  long long got = read_at(r, fmt.body, body, wanted);
  if (got < 0) return SCAN_UNREADABLE;
  if (got < static_cast<long long>(FMT_BYTES_NEEDED)) return SCAN_CUT_IN_FMT_FIELDS;
  wav.format_tag = read_u16(body + FMT_TAG_OFFSET);
  wav.channels = read_u16(body + FMT_CHANNELS_OFFSET);
  wav.sample_rate = read_u32(body + FMT_RATE_OFFSET);
  if (fmt.size >= FMT_BYTES_WITH_BITS && got >= static_cast<long long>(FMT_BYTES_WITH_BITS)) {
    wav.block_align = read_u16(body + FMT_BLOCK_ALIGN_OFFSET);
    wav.bits_per_sample = read_u16(body + FMT_BITS_OFFSET);
    declares_width = true;
  }
  const unsigned char* guid = body + FMT_SUB_FORMAT_OFFSET;
  if (wav.format_tag == WAVE_FORMAT_EXTENSIBLE && fmt.size >= FMT_BYTES_EXTENSIBLE &&
      got == static_cast<long long>(FMT_BYTES_EXTENSIBLE) &&
      std::memcmp(guid + 2, WAVE_GUID_TAIL, sizeof WAVE_GUID_TAIL) == 0)
    wav.sub_format = read_u16(guid);
  return SCAN_DATA_FOUND;
}

static bool is_mono_pcm(const wav_data& wav) {
  const bool pcm = wav.format_tag == WAVE_FORMAT_PCM ||
                   (wav.format_tag == WAVE_FORMAT_EXTENSIBLE && wav.sub_format == WAVE_FORMAT_PCM);
  return pcm && wav.channels == MONO;
}

// 8-bit samples, or a chunk that declares no width, are read a byte a sample
// whatever the block alignment says, as they always were; wider samples must
// fill their blocks exactly.
static int check_sample_layout(wav_data& wav, bool declares_width) {
  const unsigned bits = wav.bits_per_sample;
  if (!declares_width || bits == 8) return SCAN_DATA_FOUND;
  if (bits == 0 || bits % 8 != 0 || bits > 32) return SCAN_BAD_SAMPLE_WIDTH;
  if (wav.block_align != bits / 8) return SCAN_BAD_BLOCK_ALIGN;
  wav.sample_bytes = bits / 8;
  return SCAN_DATA_FOUND;
}

static void print_format(output_sink& out, const wav_data& wav) {
  sink_print(out, ";;Format: %d\n", static_cast<int>(wav.format_tag));
  sink_print(out, ";;Channels: %d\n", static_cast<int>(wav.channels));
  sink_print(out, ";;Freq: %d (hz)\n",
             static_cast<int>(static_cast<std::int32_t>(wav.sample_rate)));
}

// A signed little-endian sample of `bytes` bytes (2 to 4) as the unsigned
// 8-bit value sox gives it: half a step added, the low bits dropped (so a tie
// goes up), 128 added, at most 255.
static unsigned char reduced_sample(const unsigned char* p, unsigned bytes) {
  std::int64_t value = static_cast<signed char>(p[bytes - 1]);
  for (unsigned i = bytes - 1; i-- > 0;) value = value * 256 + p[i];
  const unsigned dropped = 8 * (bytes - 1);
  const std::int64_t reduced = ((value + (std::int64_t{1} << (dropped - 1))) >> dropped) + 128;
  return static_cast<unsigned char>(reduced > 255 ? 255 : reduced);
}

// A streamed WAV carries a placeholder size; what is in the file is what
// counts. No more than the samples ever converted are read, a block at a
// time, and one byte past them when the size claims more, to tell whether a
// longer sound was cut. A sample cut off by the end of the input is left out.
static int read_samples(wav_reader& r, const chunk& data, wav_data& wav) {
  const unsigned width = wav.sample_bytes;
  const std::uint64_t declared = data.size / width;
  const bool longer = declared > wav.sample_cap;
  const std::uint64_t wanted = longer ? wav.sample_cap : declared;
  wav.data_size = data.size;
  wav.samples.resize(static_cast<std::size_t>(wanted));
  std::uint64_t at = data.body, count = 0;
  while (count < wanted) {
    const std::uint64_t left = (wanted - count) * width;
    const std::size_t ask =
        left < READ_BLOCK_SIZE ? static_cast<std::size_t>(left) : READ_BLOCK_SIZE;
    const unsigned char* there = nullptr;
    const long long got = view_at(r, at, ask, there);
    if (got < 0) return SCAN_UNREADABLE;
    const std::uint64_t usable =
        static_cast<std::uint64_t>(got) < left ? static_cast<std::uint64_t>(got) : left;
    const std::uint64_t whole = usable / width;
    if (whole == 0) break;
    unsigned char* into = wav.samples.data() + count;
    if (width == 1) {
      std::memcpy(into, there, static_cast<std::size_t>(whole));
    } else {
      for (std::uint64_t i = 0; i < whole; i++) into[i] = reduced_sample(there + i * width, width);
    }
    count += whole;
    at += whole * width;
  }
  wav.size = static_cast<std::uint32_t>(count);
  if (longer && count == wanted) {
    const unsigned char* past = nullptr;
    const long long got = view_at(r, at, 1, past);
    if (got < 0) return SCAN_UNREADABLE;
    wav.more_data = got > 0;
  }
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

  bool declares_width = false;
  int format = read_format(r, current, wav, declares_width);
  if (format != SCAN_DATA_FOUND) return format;
  step_over(walk, current);
  print_format(out, wav);
  if (!is_mono_pcm(wav)) return SCAN_NOT_MONO_PCM;
  const int layout = check_sample_layout(wav, declares_width);
  if (layout != SCAN_DATA_FOUND) return layout;
  // At 0 Hz the position would never move on.
  if (wav.sample_rate == 0) return SCAN_RATE_ZERO;

  found = find_chunk(r, walk, "data", current, SCAN_NO_DATA_CHUNK);
  if (found != SCAN_DATA_FOUND) return found;
  return read_samples(r, current, wav);
}

int scan_wav_source(wav_source& source, output_sink& out, wav_data& wav, std::uint32_t cap) {
  wav = wav_data{};
  wav.sample_cap = cap;
  static unsigned char block[READ_BLOCK_SIZE];
  wav_reader r;
  r.source = &source;
  r.block = block;
  const int result = scan(r, out, wav);
  if (result == SCAN_UNREADABLE) wav.error = r.error;
  return result;
}

static long long image_read(void* context, unsigned char* bytes, std::size_t count, int&) {
  memory_image& image = *static_cast<memory_image*>(context);
  const std::size_t left = image.size - image.position;
  const std::size_t got = count < left ? count : left;
  if (got > 0) std::memcpy(bytes, image.bytes + image.position, got);
  image.position += got;
  return static_cast<long long>(got);
}

static long long image_read_at(void* context, std::uint64_t offset, unsigned char* bytes,
                               std::size_t count, int&) {
  const memory_image& image = *static_cast<memory_image*>(context);
  if (offset >= image.size) return 0;
  const std::size_t left = image.size - static_cast<std::size_t>(offset);
  const std::size_t got = count < left ? count : left;
  std::memcpy(bytes, image.bytes + offset, got);
  return static_cast<long long>(got);
}

wav_source memory_source(memory_image& image, bool seekable) {
  wav_source source;
  source.context = &image;
  source.seekable = seekable;
  source.read = image_read;
  source.read_at = image_read_at;
  return source;
}

int scan_wav_image(const unsigned char* image, std::size_t size, output_sink& out, wav_data& wav,
                   std::uint32_t cap) {
  memory_image memory{image, size};
  wav_source source = memory_source(memory, true);
  return scan_wav_source(source, out, wav, cap);
}

static long long file_read(void* context, unsigned char* bytes, std::size_t count, int& error) {
  return input_read(*static_cast<input_file*>(context), bytes, count, error);
}

static long long file_read_at(void* context, std::uint64_t offset, unsigned char* bytes,
                              std::size_t count, int& error) {
  return input_read_at(*static_cast<input_file*>(context), offset, bytes, count, error);
}

static std::uint64_t file_next_data(void* context, std::uint64_t offset) {
  return input_next_data(*static_cast<input_file*>(context), offset);
}

wav_source file_source(input_file& in) {
  wav_source source;
  source.context = &in;
  source.seekable = in.seekable;
  source.read = file_read;
  source.read_at = file_read_at;
  source.next_data = file_next_data;
  return source;
}

int scan_wav(const char* path, output_sink& out, wav_data& wav, std::uint32_t cap) {
  input_file in;
  const int error = input_open(path, in);
  if (error != 0) {
    wav = wav_data{};
    wav.error = error;
    return SCAN_UNREADABLE;
  }
  wav_source source = file_source(in);
  const int result = scan_wav_source(source, out, wav, cap);
  wav.regular_file = in.seekable;
  wav.identity = in.identity;
  input_close(in);
  return result;
}

bool scan_wants_conversion(int result) {
  return result == SCAN_NOT_RIFF_WAVE || result == SCAN_NOT_MONO_PCM ||
         result == SCAN_BAD_SAMPLE_WIDTH || result == SCAN_BAD_BLOCK_ALIGN;
}

// The words for a format tag other than PCM's, "" for one without a name here.
static const char* format_name(unsigned tag) {
  switch (tag) {
    case 2: return "Microsoft ADPCM";
    case 3: return "floating point";
    case 6: return "A-law";
    case 7: return "mu-law";
    case 17: return "IMA ADPCM";
    case 0x31: return "GSM 6.10";
    case 0x50: return "MPEG";
    case 0x55: return "MPEG layer 3";
    default: return "";
  }
}

// What the format is, in words where it has a name: ", 32-bit floating
// point", ", extensible: PCM"; "" for plain PCM and tags without a name.
static void describe_format(const wav_data& wav, char* text, std::size_t size) {
  const bool extensible = wav.format_tag == WAVE_FORMAT_EXTENSIBLE;
  const unsigned tag = extensible ? wav.sub_format : wav.format_tag;
  const char* name = tag == WAVE_FORMAT_PCM ? "PCM" : format_name(tag);
  char width[16] = "";
  if (tag == 3 && wav.bits_per_sample != 0)
    std::snprintf(width, sizeof width, "%u-bit ", wav.bits_per_sample);
  if (extensible && *name == '\0')
    std::snprintf(text, size, ", extensible, sub-format %u", tag);
  else if (extensible)
    std::snprintf(text, size, ", extensible: %s%s", width, name);
  else if (tag != WAVE_FORMAT_PCM && *name != '\0')
    std::snprintf(text, size, ", %s%s", width, name);
  else
    text[0] = '\0';
}

void describe_scan_result(int result, const wav_data& wav, char* text, std::size_t size) {
  char format[64];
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
      describe_format(wav, format, sizeof format);
      std::snprintf(text, size, "not mono PCM (format tag %u%s, %u channel%s)", wav.format_tag,
                    format, wav.channels, wav.channels == 1 ? "" : "s");
      break;
    case SCAN_BAD_SAMPLE_WIDTH:
      std::snprintf(text, size, "samples of %u bits (8, 16, 24 or 32 are read)",
                    wav.bits_per_sample);
      break;
    case SCAN_BAD_BLOCK_ALIGN:
      std::snprintf(text, size, "%u-bit samples in blocks of %u bytes, not %u", wav.bits_per_sample,
                    wav.block_align, wav.bits_per_sample / 8);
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
