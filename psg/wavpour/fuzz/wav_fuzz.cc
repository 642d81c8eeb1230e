// Drives the WAV scan through every kind of source on an arbitrary file image,
// and the conversion loop in all three modes on what it finds, with the text
// kept in memory.
//
// Input: byte 0 picks the source (bits 0-1: a memory stream, a seekable
// memory file, a memory file of the system's with holes, a pipe; bit 5: an
// injected read error lasts, bit 6: one is injected, bit 7: holes are
// reported), bytes 1 and 2 the short reads' sizes, byte 3 the failing read
// (bits 0-4) and the holes' granularity (bits 5-7); the rest is the file's
// image. Every source must give what the
// plain memory image gives: the same result, text and samples, or a read
// error where one was injected, after a part of the same text.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef __linux__
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "convert.h"
#include "level_map.h"
#include "output_sink.h"
#include "wav_scan.h"

namespace {

// A rate of a few Hz repeats each of the 4096 samples thousands of times:
// correct, but too slow to fuzz. Past this much text (four times a
// full run at 8000 Hz) the sink stops the run.
constexpr std::size_t TEXT_LIMIT = 64 << 10;

// The image behind reads that come back short, as a pipe's or a slow file's
// do: each read returns at most the next of two sizes taken in turn (0: all
// asked for). A seekable one reports the runs of zeros as holes, rounded down
// to a granularity, and any one read may fail.
struct fuzz_source {
  memory_image image;
  std::size_t sizes[2];
  unsigned reads = 0;
  unsigned fail_at = 0;        // the read that fails with EIO, 0 for none
  bool keeps_failing = false;  // and every read after it
  std::uint64_t granule = 0;   // holes reported in steps of this, 0 for none
};

std::size_t next_size(fuzz_source& f, std::size_t count) {
  const std::size_t most = f.sizes[f.reads % 2];
  return most != 0 && most < count ? most : count;
}

bool fails_now(fuzz_source& f, int& error) {
  ++f.reads;
  if (f.fail_at == 0 || f.reads < f.fail_at || (f.reads > f.fail_at && !f.keeps_failing))
    return false;
  error = EIO;
  return true;
}

long long fuzz_read(void* context, unsigned char* bytes, std::size_t count, int& error) {
  fuzz_source& f = *static_cast<fuzz_source*>(context);
  if (fails_now(f, error)) return -1;
  const wav_source inner = memory_source(f.image, false);
  return inner.read(&f.image, bytes, next_size(f, count), error);
}

// A read by offset may come back short too; the reader reads on for the rest.
long long fuzz_read_at(void* context, std::uint64_t offset, unsigned char* bytes, std::size_t count,
                       int& error) {
  fuzz_source& f = *static_cast<fuzz_source*>(context);
  if (fails_now(f, error)) return -1;
  const wav_source inner = memory_source(f.image, true);
  return inner.read_at(&f.image, offset, bytes, next_size(f, count), error);
}

// The zeros from `offset` on, in whole granules: a file system keeps holes so.
std::uint64_t fuzz_next_data(void* context, std::uint64_t offset) {
  const fuzz_source& f = *static_cast<fuzz_source*>(context);
  if (f.granule == 0 || offset >= f.image.size) return offset;
  std::uint64_t end = offset;
  while (end < f.image.size && f.image.bytes[end] == 0) end++;
  if (end == f.image.size) return end;  // only zeros to the end: the file's size
  return offset + (end - offset) / f.granule * f.granule;
}

struct scanned {
  int result = -1;
  std::string text;
  wav_data wav;
};

void scan_source(wav_source& source, scanned& s) {
  output_sink out = memory_sink(s.text, TEXT_LIMIT);
  s.result = scan_wav_source(source, out, s.wav);
}

#ifdef __linux__
// The image as a file of the system's, read through the platform's file
// reader: a memory file, with its 4 KiB blocks of zeros left as holes, or a
// pipe holding the whole image. -1 when the system gives neither.
int system_file(const std::vector<unsigned char>& image, bool pipe_it) {
  if (pipe_it) {
    // Written without blocking: an image the pipe cannot hold is skipped.
    int ends[2];
    if (pipe(ends) != 0) return -1;
    const bool whole =
        fcntl(ends[1], F_SETFL, O_NONBLOCK) == 0 &&
        write(ends[1], image.data(), image.size()) == static_cast<ssize_t>(image.size());
    close(ends[1]);
    if (whole) return ends[0];
    close(ends[0]);
    return -1;
  }
  const int fd = memfd_create("wav", MFD_CLOEXEC);
  if (fd < 0) return -1;
  bool written = ftruncate(fd, static_cast<off_t>(image.size())) == 0;
  for (std::size_t at = 0; written && at < image.size(); at += 4096) {
    const std::size_t count = image.size() - at < 4096 ? image.size() - at : 4096;
    bool zeros = true;
    for (std::size_t i = 0; i < count && zeros; i++) zeros = image[at + i] == 0;
    if (!zeros)
      written = pwrite(fd, image.data() + at, count, static_cast<off_t>(at)) ==
                static_cast<ssize_t>(count);
  }
  if (written) return fd;
  close(fd);
  return -1;
}

bool scan_system_file(const std::vector<unsigned char>& image, bool pipe_it, scanned& s) {
  const int fd = system_file(image, pipe_it);
  if (fd < 0) return false;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  output_sink out = memory_sink(s.text, TEXT_LIMIT);
  s.result = scan_wav(path.c_str(), out, s.wav);
  close(fd);
  return true;
}
#endif

bool same_scan(const scanned& a, const scanned& b) {
  if (a.result != b.result || a.text != b.text || a.wav.size != b.wav.size) return false;
  for (std::uint32_t i = 0; i < a.wav.size; i++)
    if (a.wav.samples[i] != b.wav.samples[i]) return false;
  return a.wav.more_data == b.wav.more_data;
}

// The reason line a refusal gets, from the scan's own numbers ("" when it found data).
std::string reason_of(const scanned& s) {
  if (s.result == SCAN_DATA_FOUND) return "";
  char reason[128];
  describe_scan_result(s.result, s.wav, reason, sizeof reason);
  return reason;
}

void convert_all_modes(const scanned& s, std::size_t image_size, const level_map& map) {
  if (s.result != SCAN_DATA_FOUND) {
    // The reason, from the file's own numbers, fits the line wavpour gives it.
    char reason[128];
    describe_scan_result(s.result, s.wav, reason, sizeof reason);
    if (std::strlen(reason) + 1 >= sizeof reason) std::abort();
    return;
  }
  // No more samples than the image holds and the loop can use.
  if (s.wav.size > s.wav.sample_cap || s.wav.size > s.wav.samples.size() || s.wav.size > image_size)
    std::abort();
  for (int mode : {OUT_LEVELS, OUT_BITS, OUT_PSG3}) {
    std::string text;
    output_sink out = memory_sink(text, TEXT_LIMIT);
    convert_samples(s.wav, mode, map, out);
    if (text.size() > TEXT_LIMIT) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr std::size_t CONTROL = 4;
  if (size < CONTROL) return 0;
  const uint8_t kind = data[0];
  // A copy of exactly the image's size, so any read past it is caught.
  const std::vector<unsigned char> image(data + CONTROL, data + size);

  static level_map map;
  static bool map_built = false;
  if (!map_built) build_level_map(map);
  map_built = true;

  static scanned reference;
  reference.text.clear();
  memory_image plain{image.data(), image.size()};
  wav_source plain_source = memory_source(plain, true);
  scan_source(plain_source, reference);
  convert_all_modes(reference, image.size(), map);

  // The other source the input picks, whose scan must agree.
  static scanned other;
  other.text.clear();
  bool injected = false;
  switch (kind % 4) {
    case 0:
    case 1: {
      fuzz_source f{{image.data(), image.size()}, {data[1], data[2]}};
      f.fail_at = (kind & 0x40) != 0 ? data[3] & 0x1f : 0;
      f.keeps_failing = (kind & 0x20) != 0;
      f.granule = (kind & 0x80) != 0 ? std::uint64_t{8} << (data[3] >> 5) : 0;
      injected = f.fail_at != 0;
      wav_source source;
      source.context = &f;
      source.seekable = kind % 4 == 1;
      source.read = fuzz_read;
      source.read_at = fuzz_read_at;
      source.next_data = fuzz_next_data;
      scan_source(source, other);
      break;
    }
#ifdef __linux__
    case 2:
    case 3:
      if (!scan_system_file(image, kind % 4 == 3, other)) return 0;
      break;
#endif
    default: return 0;
  }

  if (injected && other.result == SCAN_UNREADABLE) {
    if (other.wav.error != EIO || reference.text.compare(0, other.text.size(), other.text) != 0)
      std::abort();
  } else if (!same_scan(reference, other) || reason_of(reference) != reason_of(other)) {
    std::abort();
  }
  return 0;
}
