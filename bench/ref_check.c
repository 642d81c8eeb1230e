/* What a check needs of the file: its first 128 bytes and its size.
 * usage: ref_check file */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char **argv) {
  unsigned char head[128];
  struct stat st;
  if (argc != 2) return 2;
  int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0 || fstat(fd, &st) != 0) return 1;
  ssize_t got = pread(fd, head, sizeof head, 0);
  if (got < 0) return 1;
  int stamped = got == 128 && memcmp(head, "PLUS3DOS\x1a", 9) == 0;
  printf("%s, %lld bytes of data\n", stamped ? "header" : "no header",
         (long long)st.st_size - (stamped ? 128 : 0));
  close(fd);
  return 0;
}
