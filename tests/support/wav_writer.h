// A tiny RIFF/WAVE writer for wavpour's tests and the players': chunks built
// from parts, so that a test can also build files that lie about their sizes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "test_support.h"

using test_support::bytes;

bytes fmt_body(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
               std::uint16_t bits_per_sample = 8);
// A chunk with its true size, and the pad byte after an odd-sized body.
bytes chunk(const char* id, const bytes& body);
// A chunk whose size field says declared_size, whatever the body holds.
bytes chunk_claiming(const char* id, std::uint32_t declared_size, const bytes& body);
// "RIFF", the true RIFF size, "WAVE", then the chunks in order.
bytes riff_wave(const std::vector<bytes>& chunks);
// The first 14 bytes of a mono 8000 Hz "fmt " body: the fields up to, not
// including, bits per sample.
bytes fmt_without_width();
// The common case: mono 8-bit PCM at rate with the given samples.
bytes mono_wav(std::uint32_t rate, const bytes& samples);

bytes with_u32(bytes image, std::size_t offset, std::uint32_t value);  // a changed copy
bytes cut(bytes image, std::size_t size);                              // its first `size` bytes
bytes ramp(std::size_t count);  // samples 0, 1, ..., 255, 0, 1, ...

// The three comment lines wavpour prints for a "fmt " chunk it has read.
std::string format_lines(long tag, long channels, long rate);
