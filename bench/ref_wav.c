/* A WAV read by offset: the RIFF header, the chunk headers up to "data", at
 * most 4096 samples; one "&xx" value per sample (as at 8000 Hz), eight to a
 * defb line, from a 256-entry table into one buffer and one write.
 * usage: ref_wav file.wav */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#define MAX_SAMPLES 4096

static uint32_t u32(const unsigned char *p) {
  return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}

static char text[256][3];
static unsigned char samples[MAX_SAMPLES];
static char out[256 + MAX_SAMPLES * 5];

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  unsigned char h[16];
  if (fd < 0 || pread(fd, h, 12, 0) != 12 || memcmp(h, "RIFF", 4) || memcmp(h + 8, "WAVE", 4))
    return 1;
  uint64_t at = 12, end = 8 + (uint64_t)u32(h + 4);
  uint32_t rate = 0, size = 0;
  for (;;) {
    if (at + 8 > end || pread(fd, h, 8, (off_t)at) != 8) return 1;
    size = u32(h + 4);
    if (memcmp(h, "data", 4) == 0) break;
    if (memcmp(h, "fmt ", 4) == 0) {
      unsigned char f[16];
      if (pread(fd, f, sizeof f, (off_t)at + 8) != sizeof f) return 1;
      rate = u32(f + 4);
    }
    at += 8 + (uint64_t)size + (size & 1);
  }
  ssize_t got = pread(fd, samples, size < MAX_SAMPLES ? size : MAX_SAMPLES, (off_t)at + 8);
  if (got < 0) return 1;

  static const char digits[] = "0123456789abcdef";
  for (int v = 0; v < 256; v++)
    text[v][0] = '&', text[v][1] = digits[v >> 4], text[v][2] = digits[v & 15];
  int used = snprintf(out, 256, "data:\n;;Freq: %u (hz)\n", (unsigned)rate);
  for (ssize_t i = 0; i < got; i++) {
    memcpy(out + used, i % 8 ? "," : "defb ", i % 8 ? 1 : 5);
    used += i % 8 ? 1 : 5;
    memcpy(out + used, text[samples[i] >> 4], 3); /* 16 levels, as the PSG has */
    used += 3;
    if (i % 8 == 7 || i == got - 1) out[used++] = '\n';
  }
  return write(1, out, (size_t)used) == used ? 0 : 1;
}
