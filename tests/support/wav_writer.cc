/*
 * Builds WAVE images in memory, from the innermost part outwards. A format body or samples are
 * wrapped into chunks, and riff_wave joins these and fills in the total size last. Images are
 * passed by value, so a test can damage a copy and keep the original.
 */
#include "wav_writer.h"

#include <stdexcept>
#include <utility>

using test_support::append_le16;
using test_support::append_le32;

bytes fmt_body(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
               std::uint16_t bits_per_sample) {
  // Whole bytes only: stereo at 16 bits gives 2 * 2 = 4, and bits beyond a multiple of 8 are
  // dropped.
  const std::uint16_t block_align = static_cast<std::uint16_t>(channels * (bits_per_sample / 8));
  bytes body;
  append_le16(body, tag);
  append_le16(body, channels);
  append_le32(body, rate);
  append_le32(body, rate * block_align);
  append_le16(body, block_align);
  append_le16(body, bits_per_sample);
  return body;
}

bytes chunk_claiming(const char* id, std::uint32_t declared_size, const bytes& body) {
  // Exactly four characters are read, so `id` must have them: "fmt " needs its space.
  bytes out(id, id + 4);
  append_le32(out, declared_size);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

bytes chunk(const char* id, const bytes& body) {
  bytes out = chunk_claiming(id, static_cast<std::uint32_t>(body.size()), body);
  // The pad byte is added after the size is written and is not counted in it.
  if (body.size() % 2 == 1) out.push_back(0);
  return out;
}

bytes riff_wave(const std::vector<bytes>& chunks) {
  bytes out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  for (const bytes& c : chunks) out.insert(out.end(), c.begin(), c.end());
  // The size is taken before `out` is moved: argument order is unspecified.
  const auto riff_size = static_cast<std::uint32_t>(out.size() - 8);
  return with_u32(std::move(out), 4, riff_size);
}

bytes mono_wav(std::uint32_t rate, const bytes& samples) {
  return riff_wave({chunk("fmt ", fmt_body(1, 1, rate)), chunk("data", samples)});
}

bytes fmt_without_width() {
  bytes body = fmt_body(1, 1, 8000, 16);
  // 2 + 2 + 4 + 4 + 2 = 14 bytes come before the width.
  body.resize(14);
  return body;
}

bytes ramp(std::size_t count) {
  bytes out(count);
  for (std::size_t i = 0; i < count; i++) out[i] = static_cast<unsigned char>(i & 0xff);
  return out;
}

bytes with_u32(bytes image, std::size_t offset, std::uint32_t value) {
  if (offset + 4 > image.size()) throw std::out_of_range("with_u32 past the image");
  test_support::put_le32(image.data() + offset, value);
  return image;
}

bytes cut(bytes image, std::size_t size) {
  // A `size` beyond the end lengthens the copy with zeros.
  image.resize(size);
  return image;
}

std::string format_lines(long tag, long channels, long rate) {
  return ";;Format: " + std::to_string(tag) + "\n;;Channels: " + std::to_string(channels) +
         "\n;;Freq: " + std::to_string(rate) + " (hz)\n";
}
