/* example PATH...: scans the paths with libpakpeek and writes the JSON Lines
 * records of the files with a header (packed, tampered or damaged), then a
 * count. Build: cc example.c $(pkg-config --cflags --libs pakpeek) */
#include <stdio.h>
#include <string.h>

#include <pakpeek/pakpeek.h>

static int show(const char *record, size_t length, void *user) {
  size_t *found = user;
  /* The records are the program's JSON Lines: a JSON parser reads them; the
   * status key comes right after the path, size and member keys. */
  if (strstr(record, "\"status\":\"packed\"") || strstr(record, "\"status\":\"tampered\"") ||
      strstr(record, "\"status\":\"damaged\"")) {
    fwrite(record, 1, length, stdout);
    ++*found;
  }
  return 0; /* go on; any other value stops the scan */
}

int main(int argc, char **argv) {
  const char *options[] = {"--deep", "--archives"};
  pp_scanner *scanner;
  if (pp_open(&scanner, 2, options) != PP_OK) {
    fprintf(stderr, "example: %s\n", pp_message());
    return 2;
  }
  size_t found = 0;
  const int result = pp_scan(scanner, (size_t)(argc - 1), (const char *const *)argv + 1, show,
                             &found);
  pp_close(scanner);
  if (result < 0) {
    fprintf(stderr, "example: %s\n", pp_message());
    return 2;
  }
  printf("%zu with a header\n", found);
  return result; /* pakpeek-scan's exit status: 0, 1 or 2 */
}
