/*
 * Builds WAV images in memory, little-endian, and moves them to and from disk. Chunks are made
 * first, then joined behind a RIFF header whose size is patched in last. Sizes can also be
 * misdeclared or overwritten, to make malformed images.
 */
#include "wav_writer.h"

#include <cstdio>
#include <fstream>
#include <iterator>

static void append_u16(bytes& out, std::uint16_t value) {
  out.push_back(static_cast<unsigned char>(value & 0xff));
  out.push_back(static_cast<unsigned char>(value >> 8));
}

static void append_u32(bytes& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<unsigned char>((value >> shift) & 0xff));
}

// Overwrites in place; at() throws if the four bytes run past the end.
void put_u32(bytes& image, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; i++)
    image.at(offset + static_cast<std::size_t>(i)) =
        static_cast<unsigned char>((value >> (8 * i)) & 0xff);
}

bytes fmt_body(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
               std::uint16_t bits_per_sample) {
  // Whole bytes only: 16-bit mono gives 2, 12-bit mono gives 1.
  const std::uint16_t block_align = static_cast<std::uint16_t>(channels * (bits_per_sample / 8));
  bytes body;
  append_u16(body, tag);
  append_u16(body, channels);
  append_u32(body, rate);
  append_u32(body, rate * block_align);
  append_u16(body, block_align);
  append_u16(body, bits_per_sample);
  return body;
}

// Reads four characters of id; declared_size goes in unchecked, with no pad byte.
bytes chunk_claiming(const char* id, std::uint32_t declared_size, const bytes& body) {
  bytes out(id, id + 4);
  append_u32(out, declared_size);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

bytes chunk(const char* id, const bytes& body) {
  bytes out = chunk_claiming(id, static_cast<std::uint32_t>(body.size()), body);
  // The pad is not counted in the declared size: 3 body bytes declare 3 but take 12 with the
  // header.
  if (body.size() % 2 == 1) out.push_back(0);
  return out;
}

bytes riff_wave(const std::vector<bytes>& chunks) {
  bytes out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  for (const bytes& c : chunks) out.insert(out.end(), c.begin(), c.end());
  // Leaves out the first 8 bytes: an image of 48 bytes declares 40.
  put_u32(out, 4, static_cast<std::uint32_t>(out.size() - 8));
  return out;
}

bytes mono_wav(std::uint32_t rate, const bytes& samples) {
  return riff_wave({chunk("fmt ", fmt_body(1, 1, rate)), chunk("data", samples)});
}

bytes ramp(std::size_t count) {
  bytes out(count);
  for (std::size_t i = 0; i < count; i++) out[i] = static_cast<unsigned char>(i & 0xff);
  return out;
}

bool write_file(const std::string& path, const bytes& image) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written =
      image.empty() || std::fwrite(image.data(), 1, image.size(), file) == image.size();
  // Closing comes first, so the file is closed even after a short write, and a failed flush is
  // reported.
  return std::fclose(file) == 0 && written;
}

bytes read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bytes with_u32(bytes image, std::size_t offset, std::uint32_t value) {
  put_u32(image, offset, value);
  return image;
}
