/* pakpeek_api_bench CALLS FILE...: the cost of one pp_inspect call on each
 * file's bytes, in memory (the inspection and its record's JSON, on the
 * calling thread), the median of five rounds of CALLS calls, in
 * nanoseconds: one line "FILE NS" each. bench/library.sh sets Python's
 * pakpeek.inspect on the same buffers beside it. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "pakpeek/pakpeek.h"

static int drop(const char *record, size_t length, void *user) {
  (void)record;
  *(size_t *)user += length;
  return 0;
}

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e9 + t.tv_nsec;
}

static int by_value(const void *a, const void *b) {
  const double x = *(const double *)a, y = *(const double *)b;
  return x < y ? -1 : x > y;
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: pakpeek_api_bench CALLS FILE...\n");
    return 2;
  }
  const long calls = strtol(argv[1], NULL, 10);
  pp_scanner *scanner;
  if (pp_open(&scanner, 0, NULL) != PP_OK) return 2;
  for (int k = 2; k < argc; ++k) {
    FILE *file = fopen(argv[k], "rb");
    if (file == NULL) return 2;
    fseek(file, 0, SEEK_END);
    const long size = ftell(file);
    rewind(file);
    char *bytes = malloc(size > 0 ? size : 1);
    if (fread(bytes, 1, size, file) != (size_t)size) return 2;
    fclose(file);
    double rounds[5];
    size_t total = 0;
    for (int r = 0; r < 5; ++r) {
      const double start = now();
      for (long c = 0; c < calls; ++c) pp_inspect(scanner, bytes, size, argv[k], drop, &total);
      rounds[r] = (now() - start) / calls;
    }
    qsort(rounds, 5, sizeof *rounds, by_value);
    printf("%s %.0f\n", argv[k], rounds[2]);
    free(bytes);
  }
  pp_close(scanner);
  return 0;
}
