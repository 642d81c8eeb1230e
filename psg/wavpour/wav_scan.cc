#include "wav_scan.h"

#include <cstring>
#include <limits>
#include <new>
#include <utility>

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
static constexpr std::size_t FMT_TAG_OFFSET = 0;
static constexpr std::size_t FMT_CHANNELS_OFFSET = 2;
static constexpr std::size_t FMT_RATE_OFFSET = 4;
static constexpr std::size_t FMT_BYTES_READ = 8;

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

// The walk over the chunks. Offsets and the count left are 64-bit so that no
// size field, however large, can wrap them.
struct chunk_walk {
  const unsigned char* image;
  std::size_t image_size;
  std::uint64_t offset;    // of the chunk under the walk
  std::int64_t remaining;  // bytes of the RIFF body not yet walked
};

struct chunk {
  const unsigned char* id;
  std::uint32_t size;
  std::uint64_t body;  // file offset of the body
};

// Gives the chunk under the walk when the RIFF size says there is one and its
// header lies inside the image. Sizes that overshoot the RIFF size leave
// remaining below 0, which ends the walk too.
static bool chunk_under_walk(const chunk_walk& walk, chunk& found) {
  if (walk.remaining <= 0) return false;
  if (walk.offset > walk.image_size || walk.image_size - walk.offset < CHUNK_HEADER_SIZE)
    return false;
  const unsigned char* header = walk.image + walk.offset;
  found.id = header;
  found.size = read_u32(header + CHUNK_SIZE_OFFSET);
  found.body = walk.offset + CHUNK_HEADER_SIZE;
  return true;
}

// Every step moves at least 8 bytes on and a chunk must lie inside the image,
// so the walk always ends.
static void step_over(chunk_walk& walk, const chunk& current) {
  const std::uint64_t step = CHUNK_HEADER_SIZE + current.size + (current.size & 1u);
  walk.offset += step;
  walk.remaining -= static_cast<std::int64_t>(step);
}

struct wav_format {
  unsigned tag;
  unsigned channels;
  std::uint32_t sample_rate;
};

// The three fields are read from the bytes behind the chunk header whatever
// size the chunk declares; a file that ends before them holds no format.
static bool read_format(const chunk_walk& walk, const chunk& fmt, wav_format& format) {
  if (walk.image_size - fmt.body < FMT_BYTES_READ) return false;
  const unsigned char* body = walk.image + fmt.body;
  format.tag = read_u16(body + FMT_TAG_OFFSET);
  format.channels = read_u16(body + FMT_CHANNELS_OFFSET);
  format.sample_rate = read_u32(body + FMT_RATE_OFFSET);
  return true;
}

static void print_format(output_sink& out, const wav_format& format) {
  sink_print(out, ";;Format: %d\n", static_cast<int>(format.tag));
  sink_print(out, ";;Channels: %d\n", static_cast<int>(format.channels));
  sink_print(out, ";;Freq: %d (hz)\n",
             static_cast<int>(static_cast<std::int32_t>(format.sample_rate)));
}

// A streamed WAV carries a placeholder size; what is in the file is what counts.
static std::uint32_t data_bytes_present(const chunk_walk& walk, const chunk& data) {
  const std::uint64_t present = walk.image_size - data.body;
  return present < data.size ? static_cast<std::uint32_t>(present) : data.size;
}

int scan_wav(const unsigned char* image, std::size_t size, output_sink& out, wav_data& wav) {
  wav = wav_data{};

  if (size < RIFF_CHUNKS_OFFSET) return SCAN_NOTHING_TO_CONVERT;
  if (!same_id(image, "RIFF") || !same_id(image + RIFF_FORM_OFFSET, "WAVE"))
    return SCAN_NOTHING_TO_CONVERT;

  chunk_walk walk{image, size, RIFF_CHUNKS_OFFSET,
                  static_cast<std::int64_t>(read_u32(image + RIFF_SIZE_OFFSET)) - 4};
  chunk current{};

  bool found_format = false;
  wav_format format{};
  while (!found_format && chunk_under_walk(walk, current)) {
    if (same_id(current.id, "fmt ")) {
      if (!read_format(walk, current, format)) return SCAN_NOTHING_TO_CONVERT;
      found_format = true;
    }
    step_over(walk, current);
  }
  if (!found_format) return SCAN_NOTHING_TO_CONVERT;

  print_format(out, format);
  if (format.tag != WAVE_FORMAT_PCM || format.channels != MONO) return SCAN_NOTHING_TO_CONVERT;

  while (chunk_under_walk(walk, current)) {
    if (same_id(current.id, "data")) {
      wav.sample_rate = format.sample_rate;
      wav.samples = image + current.body;
      wav.size = data_bytes_present(walk, current);
      return SCAN_DATA_FOUND;
    }
    step_over(walk, current);
  }
  return SCAN_NOTHING_TO_CONVERT;
}

int load_file(const char* path, file_image& image) {
  image.bytes.reset();
  image.size = 0;
  input_file in;
  if (input_open(path, in) != INPUT_OK) return LOAD_FAILED;
  int result = LOAD_FAILED;
  if (in.size <= std::numeric_limits<std::size_t>::max()) {
    const std::size_t size = static_cast<std::size_t>(in.size);
    std::unique_ptr<unsigned char[]> bytes(new (std::nothrow) unsigned char[size == 0 ? 1 : size]);
    if (bytes && input_read_at(in, 0, bytes.get(), size) == INPUT_OK) {
      image.bytes = std::move(bytes);
      image.size = size;
      result = LOAD_OK;
    }
  }
  input_close(in);
  return result;
}
