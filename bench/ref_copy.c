/* The least a safe add or remove can do: a new file in the output's folder,
 * unnamed until complete where O_TMPFILE works (else mkstemp), a 128-byte
 * header for add, the data through a 1 MiB buffer, 0666 & ~umask, a rename
 * into place; when the output is the input itself, fdatasync before the new
 * file gets a name. restamp is add over an old header (dropped first).
 *   usage: ref_copy add|remove|restamp in out */
#define _GNU_SOURCE
#include <fcntl.h>
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define PIECE (1 << 20)

static int put(int fd, const unsigned char *p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w <= 0) return -1;
    p += w, n -= (size_t)w;
  }
  return 0;
}

int main(int argc, char **argv) {
  if (argc != 4) return 2;
  int restamp = strcmp(argv[1], "restamp") == 0;
  int add = restamp || strcmp(argv[1], "add") == 0;
  int in = open(argv[2], O_RDONLY | O_CLOEXEC);
  struct stat st, old;
  if (in < 0 || fstat(in, &st) != 0) return 1;
  off_t from = add && !restamp ? 0 : 128, count = st.st_size - from;
  int in_place = stat(argv[3], &old) == 0 && old.st_dev == st.st_dev && old.st_ino == st.st_ino;

  char folder[4096], temp[4200], proc[64];
  snprintf(folder, sizeof folder, "%s", argv[3]);
  snprintf(folder, sizeof folder, "%s", dirname(folder));
  snprintf(temp, sizeof temp, "%s/.ref-XXXXXX", folder);
  int out = open(folder, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  int unnamed = out >= 0;
  if (!unnamed) out = mkstemp(temp);
  if (out < 0) return 1;

  if (add) {
    /* The whole +3DOS header, as the tool lays it: code at 4096. */
    unsigned char h[128] = "PLUS3DOS\x1a\x00\x01";
    unsigned long long whole = (unsigned long long)count + 128;
    unsigned sum = 0;
    for (int i = 0; i < 4; i++) h[11 + i] = (unsigned char)(whole >> (8 * i));
    h[15] = 3;
    h[16] = (unsigned char)count, h[17] = (unsigned char)(count >> 8);
    h[18] = 0x00, h[19] = 0x10;
    h[20] = 0x80, h[21] = 0x80;
    for (int i = 0; i < 127; i++) sum += h[i];
    h[127] = (unsigned char)sum;
    if (put(out, h, sizeof h) != 0) return 1;
  }
  if (count < 0) return 1;
  /* Page-aligned: malloc's 16-byte offset puts the buffer just ahead of the
   * page it is read from, and the kernel's copy into it runs at half speed. */
  size_t size = count < PIECE ? (size_t)count : PIECE;
  void *buf;
  if (posix_memalign(&buf, 4096, size ? size : 1) != 0) return 1;
  for (off_t done = 0; done < count;) {
    ssize_t got = pread(in, buf, size, from + done);
    if (got <= 0 || put(out, buf, (size_t)got) != 0) return 1;
    done += got;
  }

  mode_t mask = umask(0);
  umask(mask);
  if (fchmod(out, 0666 & ~mask) != 0) return 1;
  if (in_place && fdatasync(out) != 0) return 1;
  if (unnamed) {
    /* A name beside the target, then the rename: as for the named file. */
    snprintf(proc, sizeof proc, "/proc/self/fd/%d", out);
    int linked = -1;
    for (int n = 0; n < 100 && linked != 0; n++) {
      snprintf(temp, sizeof temp, "%s/.ref-%ld-%d", folder, (long)getpid(), n);
      linked = linkat(AT_FDCWD, proc, AT_FDCWD, temp, AT_SYMLINK_FOLLOW);
    }
    if (linked != 0) return 1;
  }
  if (close(out) != 0 || rename(temp, argv[3]) != 0) return 1;
  puts("Output file written.");
  return 0;
}
