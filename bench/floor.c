/* The floor of a run: open, size query, one read of 65528 bytes, the byte
   scan for the magic, one write. Nothing else is done, so its cost is what
   any program that inspects the same bytes must pay. */
#include <fcntl.h>
#include <unistd.h>

static unsigned char window[65528];

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  int fd = open(argv[1], O_RDONLY);
  if (fd < 0 || lseek(fd, 0, SEEK_END) < 0) return 3;
  ssize_t count = pread(fd, window, sizeof window, 0);
  ssize_t at = 0;
  while (at + 4 <= count && !(window[at] == 'U' && window[at + 1] == 'P' &&
                              window[at + 2] == 'X' && window[at + 3] == '!'))
    ++at;
  const int found = at + 4 <= count;
  write(1, found ? "found\n" : "absent\n", found ? 6 : 7);
  return found ? 0 : 4;
}
