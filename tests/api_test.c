/* pakpeek_api_test SCANNER CORPUS_TOOL: the C API against the program. On a
 * corpus laid by CORPUS_TOOL, a scan through the library gives the bytes
 * `SCANNER --format json` writes (in each mode, on four threads sharing
 * one scanner, and beside a scanner of other options on another thread);
 * each file's bytes inspected in memory give its scan's record; a callback
 * stops a scan, and so does a flag set from another thread inside a file
 * being hashed; option words and arguments are refused with their
 * messages. Built with the sanitizers in `make test-sanitize`. */
#define _GNU_SOURCE
#include <ftw.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "pakpeek/pakpeek.h"

/* Raised by CHECK alone and turned into the exit status by main. It is a plain int, so CHECK
   belongs on the main thread; scan_on_thread stores its result for the main thread to check after
   the join. */
static int failures = 0;

/* A failed check is reported and counted, and the test goes on. The condition is evaluated once,
   so a call under test can stand inside it; the message arguments are evaluated only on failure. */
#define CHECK(condition, ...)                                     \
  do {                                                            \
    if (!(condition)) {                                           \
      fprintf(stderr, "%s:%d: check failed: ", __FILE__, __LINE__); \
      fprintf(stderr, __VA_ARGS__);                               \
      fputc('\n', stderr);                                        \
      ++failures;                                                 \
    }                                                             \
  } while (0)

/* Bytes gathered from callbacks or a pipe. */
struct text {
  char *bytes;
  /* Does not count the NUL that append keeps after the bytes. */
  size_t length;
  /* Counted by gather only, so it stays 0 for text read from a pipe. */
  size_t records;
  size_t stop_after; /* 0: never */
};

/* Adds bytes and keeps a NUL after them, so the text can go to strstr or %s. Callers first append
   an empty string: that turns the null pointer into an allocated empty text, and memcmp and
   printing then work even when no record comes. */
static void append(struct text *t, const char *bytes, size_t length) {
  t->bytes = realloc(t->bytes, t->length + length + 1);
  if (t->bytes == NULL) abort();
  memcpy(t->bytes + t->length, bytes, length);
  t->length += length;
  t->bytes[t->length] = '\0';
}

/* The callback given to the library; user is the struct text to fill. A nonzero return asks for a
   stop. The record is appended and counted first, so with stop_after 3 the third call returns 1
   and leaves three records. */
static int gather(const char *record, size_t length, void *user) {
  struct text *t = user;
  append(t, record, length);
  ++t->records;
  return t->stop_after != 0 && t->records >= t->stop_after;
}

/* The standard output of a shell command, and its exit status in *status
 * when status is not NULL. */
static struct text run_for_status(const char *command, int *status) {
  struct text t = {NULL, 0, 0, 0};
  append(&t, "", 0);
  FILE *pipe = popen(command, "r");
  if (pipe == NULL) abort();
  char piece[65536];
  size_t got;
  while ((got = fread(piece, 1, sizeof piece, pipe)) > 0) append(&t, piece, got);
  const int ended = pclose(pipe);
  if (status != NULL) *status = WIFEXITED(ended) ? WEXITSTATUS(ended) : -1;
  return t;
}

static struct text run(const char *command) { return run_for_status(command, NULL); }

/* Run after a change to the work directory, so a relative path would be looked up from there; give
   it as an absolute one. */
static const char *scanner_path;
static char corpus[4096];

/* The program's JSON Lines on paths (below the corpus's parent) with the
 * given option words, and its exit status in *status. */
static struct text program_on(const char *words, const char *paths, int *status) {
  char command[8192];
  snprintf(command, sizeof command, "cd '%s/..' && '%s' --format json %s %s", corpus,
           scanner_path, words, paths);
  return run_for_status(command, status);
}

/* The same on the corpus. */
static struct text program(const char *words) { return program_on(words, "corpus", NULL); }

/* Opens a scanner from a space-separated line of words. */
static pp_scanner *open_with(const char *line) {
  /* strtok writes into the string it splits, and callers pass literals, so it works on a copy. The
     words point into this copy, which lasts until pp_open has returned. An empty line gives a
     count of 0. */
  char copy[1024];
  const char *words[32];
  size_t count = 0;
  snprintf(copy, sizeof copy, "%s", line);
  for (char *word = strtok(copy, " "); word != NULL && count < 32; word = strtok(NULL, " ")) {
    words[count++] = word;
  }
  pp_scanner *scanner = NULL;
  const int result = pp_open(&scanner, count, words);
  CHECK(result == PP_OK, "pp_open(%s): %d %s", line, result, pp_message());
  return scanner;
}

/* Compares whole outputs byte by byte, so the order of records counts as well as their content:
   "-j 1" and "-j 64" must each match the program run with the same words. */
static void scans_equal_the_program(void) {
  static const char *const modes[] = {"", "--deep", "--whole", "--window", "-j 1", "-j 64"};
  const char *const paths[] = {"corpus"};
  for (size_t m = 0; m < sizeof modes / sizeof *modes; ++m) {
    pp_scanner *scanner = open_with(modes[m]);
    if (scanner == NULL) continue;
    struct text expected = program(modes[m]);
    struct text got = {NULL, 0, 0, 0};
    append(&got, "", 0);
    const int result = pp_scan(scanner, 1, paths, gather, &got);
    CHECK(result == PP_FOUND, "mode '%s': result %d", modes[m], result);
    /* Two empty outputs would compare equal; the length bound makes sure the program wrote
       something to compare with. */
    CHECK(expected.records == 0 && expected.length > 1000, "mode '%s': no records from the program",
          modes[m]);
    /* The lengths are compared first, so memcmp does not read past the shorter text. */
    CHECK(got.length == expected.length && memcmp(got.bytes, expected.bytes, got.length) == 0,
          "mode '%s': %zu bytes from the library, %zu from the program", modes[m], got.length,
          expected.length);
    free(got.bytes);
    free(expected.bytes);
    pp_close(scanner);
  }
}

/* Names in a list must give the same records, in the same order, as the same names passed as
   paths. The missing name brings in an error record, and the result must then be PP_INPUT_ERROR
   although the corpus alone gives PP_FOUND. */
static void list_equals_paths(void) {
  pp_scanner *scanner = open_with("");
  char list[4200];
  /* The list lies beside the corpus, not in it, so scans of the corpus do not meet it. */
  snprintf(list, sizeof list, "%s/../list", corpus);
  FILE *file = fopen(list, "w");
  fprintf(file, "corpus\nmissing\n");
  fclose(file);
  struct text expected = {NULL, 0, 0, 0};
  append(&expected, "", 0);
  const char *const paths[] = {"corpus", "missing"};
  pp_scan(scanner, 2, paths, gather, &expected);
  struct text got = {NULL, 0, 0, 0};
  append(&got, "", 0);
  const int result = pp_scan_list(scanner, list, gather, &got);
  CHECK(result == PP_INPUT_ERROR, "a missing path listed: result %d", result);
  CHECK(got.length == expected.length && memcmp(got.bytes, expected.bytes, got.length) == 0,
        "the list's records differ from the paths'");
  free(got.bytes);
  free(expected.bytes);
  pp_close(scanner);
}

/* Each regular file of the corpus: its bytes inspected in memory give the
 * record of its scan, in every mode. */
static pp_scanner *inspectors[4];
/* At file scope, like the scanners, because nftw passes its callback no user pointer. */
static size_t inspected = 0;

static int inspect_one(const char *path, const struct stat *info, int kind, struct FTW *where) {
  (void)where;
  /* nftw also reports special files such as FIFOs as FTW_F, and opening one could block; the mode
     test leaves regular files only. Links come as another kind under FTW_PHYS. */
  if (kind != FTW_F || !S_ISREG(info->st_mode)) return 0;
  FILE *file = fopen(path, "rb");
  /* Returning 0 lets the walk go on past a file that cannot be opened; a nonzero value would end
     it. */
  if (file == NULL) return 0;
  /* The extra byte keeps the request above zero for an empty file, where malloc(0) may return
     null. */
  char *bytes = malloc(info->st_size + 1);
  const size_t size = fread(bytes, 1, info->st_size, file);
  fclose(file);
  for (int m = 0; m < 4; ++m) {
    struct text scanned = {NULL, 0, 0, 0}, got = {NULL, 0, 0, 0};
    append(&scanned, "", 0);
    append(&got, "", 0);
    const int a = pp_scan(inspectors[m], 1, &path, gather, &scanned);
    /* Given the same path as the scan, so that the name shown in both records agrees. */
    const int b = pp_inspect(inspectors[m], bytes, size, path, gather, &got);
    CHECK(a == b, "%s: scan %d, inspect %d", path, a, b);
    CHECK(got.length == scanned.length && memcmp(got.bytes, scanned.bytes, got.length) == 0,
          "%s (mode %d): inspected\n  %s scanned\n  %s", path, m, got.bytes, scanned.bytes);
    free(scanned.bytes);
    free(got.bytes);
  }
  free(bytes);
  ++inspected;
  return 0;
}

static void buffers_equal_files(void) {
  inspectors[0] = open_with("");
  inspectors[1] = open_with("--deep");
  inspectors[2] = open_with("--whole");
  inspectors[3] = open_with("--window");
  /* 16 is the most directories nftw holds open at once; FTW_PHYS keeps it from following links. */
  nftw(corpus, inspect_one, 16, FTW_PHYS);
  /* Without this, a walk that reached no files would pass with nothing compared. */
  CHECK(inspected > 100, "only %zu files inspected", inspected);
  for (int m = 0; m < 4; ++m) pp_close(inspectors[m]);
  /* An empty buffer is a file too small. */
  pp_scanner *scanner = open_with("");
  struct text got = {NULL, 0, 0, 0};
  append(&got, "", 0);
  /* A null buffer is accepted with length 0; bad_options_are_refused checks that it is refused
     with length 4. */
  CHECK(pp_inspect(scanner, NULL, 0, "empty", gather, &got) == PP_NONE_FOUND, "empty buffer");
  CHECK(strstr(got.bytes, "\"status\":\"too_small\"") != NULL, "empty buffer: %s", got.bytes);
  free(got.bytes);
  pp_close(scanner);
}

/* With four jobs, other files may be in work when the callback asks to stop. The count must still
   be exactly 3: no further call may follow the nonzero return. */
static void callback_stops_the_scan(void) {
  pp_scanner *scanner = open_with("-j 4");
  const char *const paths[] = {"corpus"};
  struct text got = {NULL, 0, 0, 3};
  append(&got, "", 0);
  CHECK(pp_scan(scanner, 1, paths, gather, &got) == PP_STOPPED, "no stop");
  CHECK(got.records == 3, "%zu records after a stop at 3", got.records);
  free(got.bytes);
  pp_close(scanner);
}

/* The paths then the list, in one call: the program's records and status
 * with both. */
static void paths_and_list_in_one_scan(void) {
  pp_scanner *scanner = open_with("");
  int status = 0;
  struct text expected = program_on("--files-from list", "corpus/kinds", &status);
  const char *const paths[] = {"corpus/kinds"};
  struct text got = {NULL, 0, 0, 0};
  append(&got, "", 0);
  const int result = pp_scan_cancellable(scanner, 1, paths, "list", NULL, gather, &got);
  CHECK(result == status && result == PP_INPUT_ERROR, "paths and a list: %d, the program %d",
        result, status);
  CHECK(got.length == expected.length && memcmp(got.bytes, expected.bytes, got.length) == 0,
        "paths and a list: the records differ from the program's");
  CHECK(pp_scan_cancellable(scanner, 1, paths, "", NULL, gather, &got) == PP_EARGUMENT,
        "an empty list name");
  free(got.bytes);
  free(expected.bytes);
  pp_close(scanner);
}

struct cancelled {
  pp_scanner *scanner;
  pp_cancel *cancel;
  struct text got;
  int result;
};

static void *scan_huge(void *data) {
  struct cancelled *c = data;
  const char *const paths[] = {"huge"};
  c->result = pp_scan_cancellable(c->scanner, 1, paths, NULL, c->cancel, gather, &c->got);
  return NULL;
}

/* A flag set while a file of 1 TiB (sparse) is hashed stops the scan
 * inside the file: hashing it through would outlast any test run. A flag
 * set before the scan stops it before its first record. */
static void cancel_stops_a_file_being_read(void) {
  FILE *file = fopen("huge", "w");
  if (file == NULL || ftruncate(fileno(file), (off_t)1 << 40) != 0) abort();
  fclose(file);
  struct cancelled c = {open_with("--hash=sha256 -j 2"), NULL, {NULL, 0, 0, 0}, 0};
  append(&c.got, "", 0);
  CHECK(pp_cancel_open(&c.cancel) == PP_OK, "pp_cancel_open");
  pthread_t thread;
  pthread_create(&thread, NULL, scan_huge, &c);
  usleep(200 * 1000);
  pp_cancel_set(c.cancel);
  pthread_join(thread, NULL);
  CHECK(c.result == PP_STOPPED, "a scan cancelled: %d", c.result);
  CHECK(c.got.records == 0, "%zu records of a file left unread", c.got.records);
  const char *const paths[] = {"corpus"};
  CHECK(pp_scan_cancellable(c.scanner, 1, paths, NULL, c.cancel, gather, &c.got) == PP_STOPPED,
        "a scan given a flag set already");
  CHECK(c.got.records == 0, "%zu records after a flag set already", c.got.records);
  pp_cancel_set(NULL);
  pp_cancel_close(c.cancel);
  pp_cancel_close(NULL);
  free(c.got.bytes);
  pp_close(c.scanner);
  unlink("huge");
}

/* One thread's scan. The main thread fills it before pthread_create and reads it after
   pthread_join, so it needs no lock; only the scanner is shared. */
struct shared {
  pp_scanner *scanner;
  struct text got;
  int result;
};

static void *scan_on_thread(void *data) {
  struct shared *s = data;
  const char *const paths[] = {"corpus"};
  append(&s->got, "", 0);
  s->result = pp_scan(s->scanner, 1, paths, gather, &s->got);
  return NULL;
}

/* Six threads: four share one scanner, two another that asks for digests
 * and a filter, each call's own. */
static void threads_share_a_scanner(void) {
  static const char *const options[] = {"-z -j 3", "--hash=md5 --exclude=odd -j 2"};
  pp_scanner *scanners[2] = {open_with(options[0]), open_with(options[1])};
  /* Both expected texts are made before any thread starts. */
  struct text expected[2] = {program(options[0]), program(options[1])};
  struct shared runs[6];
  pthread_t threads[6];
  for (int k = 0; k < 6; ++k) {
    memset(&runs[k], 0, sizeof runs[k]);
    /* Threads 0 to 3 take the first scanner, 4 and 5 the second; the same test picks the expected
       text below. */
    runs[k].scanner = scanners[k < 4 ? 0 : 1];
    pthread_create(&threads[k], NULL, scan_on_thread, &runs[k]);
  }
  for (int k = 0; k < 6; ++k) {
    const struct text *want = &expected[k < 4 ? 0 : 1];
    pthread_join(threads[k], NULL);
    CHECK(runs[k].result == PP_FOUND, "thread %d: %d", k, runs[k].result);
    CHECK(runs[k].got.length == want->length &&
              memcmp(runs[k].got.bytes, want->bytes, want->length) == 0,
          "thread %d: records differ from the program's", k);
    free(runs[k].got.bytes);
  }
  /* The scanners are closed only after all six threads are joined, since any of them may still be
     scanning until then. */
  for (int k = 0; k < 2; ++k) {
    free(expected[k].bytes);
    pp_close(scanners[k]);
  }
}

/* One side of two scanners at work at once: its words, and how often its
 * calls gave other records or results than the program's with its words. */
struct side {
  const char *words;
  pp_scanner *scanner;
  const struct text *data; /* the archive's bytes, inspected in memory */
  struct text scanned, inspected; /* the program's records of both */
  int scan_status, inspect_status; /* and its exit statuses */
  pthread_barrier_t *start;
  int wrong_scans, wrong_inspections;
};

enum { kRounds = 3, kInspections = 4 };

static int same(const struct text *got, const struct text *want) {
  return got->length == want->length && memcmp(got->bytes, want->bytes, got->length) == 0;
}

static void *work_one_side(void *data) {
  struct side *s = data;
  const char *const paths[] = {"kinds.tgz", "corpus/kinds"};
  pthread_barrier_wait(s->start);
  for (int round = 0; round < kRounds; ++round) {
    struct text got = {NULL, 0, 0, 0};
    append(&got, "", 0);
    const int result = pp_scan(s->scanner, 2, paths, gather, &got);
    s->wrong_scans += result != s->scan_status || !same(&got, &s->scanned);
    free(got.bytes);
    for (int k = 0; k < kInspections; ++k) {
      struct text one = {NULL, 0, 0, 0};
      append(&one, "", 0);
      const int result_of_one =
          pp_inspect(s->scanner, s->data->bytes, s->data->length, "kinds.tgz", gather, &one);
      s->wrong_inspections += result_of_one != s->inspect_status || !same(&one, &s->inspected);
      free(one.bytes);
    }
  }
  return NULL;
}

/* Two scanners of other options at once, each from a thread of its own
 * (digests and -z beside neither; -z and --deep beside --window): each
 * scan, and each inspection of an archive in memory between them, gives
 * its own scanner's records, the program's with the same words. */
static void scanners_side_by_side(void) {
  static const char *const pairs[][2] = {
      {"--hash=sha256 -z -j 2", "-j 2"},
      {"-z --deep -j 3", "--window -j 1"},
  };
  char command[8192];
  snprintf(command, sizeof command, "cd '%s/..' && tar -czf kinds.tgz corpus/kinds", corpus);
  CHECK(system(command) == 0, "tar did not lay kinds.tgz");
  snprintf(command, sizeof command, "cat '%s/../kinds.tgz'", corpus);
  struct text archive = run(command);
  CHECK(archive.length > 1000, "kinds.tgz holds %zu bytes", archive.length);
  for (size_t p = 0; p < sizeof pairs / sizeof *pairs; ++p) {
    pthread_barrier_t start;
    pthread_barrier_init(&start, NULL, 2);
    struct side sides[2];
    pthread_t threads[2];
    for (int k = 0; k < 2; ++k) {
      struct side *s = &sides[k];
      memset(s, 0, sizeof *s);
      s->words = pairs[p][k];
      s->scanner = open_with(s->words);
      s->data = &archive;
      s->scanned = program_on(s->words, "kinds.tgz corpus/kinds", &s->scan_status);
      s->inspected = program_on(s->words, "kinds.tgz", &s->inspect_status);
      s->start = &start;
    }
    /* Each pair's two sides differ in what they give. */
    CHECK(!same(&sides[0].scanned, &sides[1].scanned), "'%s' and '%s' scan alike", pairs[p][0],
          pairs[p][1]);
    CHECK(!same(&sides[0].inspected, &sides[1].inspected), "'%s' and '%s' inspect alike",
          pairs[p][0], pairs[p][1]);
    for (int k = 0; k < 2; ++k) pthread_create(&threads[k], NULL, work_one_side, &sides[k]);
    for (int k = 0; k < 2; ++k) {
      struct side *s = &sides[k];
      pthread_join(threads[k], NULL);
      CHECK(s->wrong_scans == 0, "'%s' beside '%s': %d of %d scans differ from the program's",
            s->words, pairs[p][1 - k], s->wrong_scans, kRounds);
      CHECK(s->wrong_inspections == 0,
            "'%s' beside '%s': %d of %d inspections differ from the program's", s->words,
            pairs[p][1 - k], s->wrong_inspections, kRounds * kInspections);
      free(s->scanned.bytes);
      free(s->inspected.bytes);
      pp_close(s->scanner);
    }
    pthread_barrier_destroy(&start);
  }
  free(archive.bytes);
}

static void bad_options_are_refused(void) {
  static const struct {
    const char *words[3];
    size_t count;
    const char *message;
  } cases[] = {
      {{"--jobs", "0"}, 2, "-j/--jobs: '0' is out of range (1 to 1024)"},
      {{"--hash=crc"}, 1, "--hash: 'crc' is none of sha256, sha512, sha1 and md5"},
      {{"--no-such"}, 1, "unknown option '--no-such'"},
      {{"--window", "--whole"}, 2, "--window cannot be given with --whole"},
      {{"--jobs"}, 1, "-j/--jobs: needs a value (N)"},
      {{"--include", "d/"},
       2,
       "--include: 'd/' ends in '/' (--include picks files; --exclude 'DIR/' leaves out "
       "directories)"},
      {{"corpus"},
       1,
       "the options hold a path (corpus): paths are given to the scan, not with the options"},
      {{"--format", "text"}, 2, "--format: the library gives JSON Lines records only"},
      {{"--summary"}, 1, "--summary, --summary-only: the program's, not the library's"},
      {{"--help"}, 1, "--help, --version: the program's, not the library's"},
      {{"--files-from", "list"},
       2,
       "--files-from: a list is given to the scan, not with the options"},
  };
  for (size_t k = 0; k < sizeof cases / sizeof *cases; ++k) {
    pp_scanner *scanner = (pp_scanner *)1;
    const int result = pp_open(&scanner, cases[k].count, cases[k].words);
    CHECK(result == PP_EOPTION && scanner == NULL, "%s: result %d", cases[k].words[0], result);
    CHECK(strcmp(pp_message(), cases[k].message) == 0, "%s: message '%s'", cases[k].words[0],
          pp_message());
  }
  pp_scanner *scanner = open_with("--deep");
  CHECK(pp_set(scanner, "--jobs", "2000") == PP_EOPTION, "pp_set took -j 2000");
  CHECK(strcmp(pp_message(), "-j/--jobs: '2000' is out of range (1 to 1024)") == 0, "%s",
        pp_message());
  CHECK(pp_set(scanner, "--whole", NULL) == PP_EOPTION, "pp_set took --whole after --deep");
  CHECK(strcmp(pp_message(), "--whole cannot be given with --deep") == 0, "%s", pp_message());
  CHECK(pp_set(scanner, "--jobs", "2") == PP_OK, "pp_set -j 2: %s", pp_message());
  CHECK(pp_set(scanner, "--password", "x") == PP_OK, "pp_set --password: %s", pp_message());
  /* An option of one value set again, under any of its names, is refused in the scanner's
   * words; a flag and the options that add one more may come again. */
  static const struct {
    const char *option, *value, *name;
  } again[] = {{"--jobs", "3", "--jobs"}, {"-j", "2", "-j"}, {"--jobs=4", NULL, "--jobs"}};
  for (size_t k = 0; k < sizeof again / sizeof *again; ++k) {
    CHECK(pp_set(scanner, again[k].option, again[k].value) == PP_EOPTION, "%s again",
          again[k].option);
    char expected[256];
    snprintf(expected, sizeof expected,
             "%s: set already (an option that takes one value is given once; another value "
             "takes another scanner)",
             again[k].name);
    CHECK(strcmp(pp_message(), expected) == 0, "%s again: '%s'", again[k].option, pp_message());
  }
  CHECK(pp_set(scanner, "--deep", NULL) == PP_OK, "--deep again: %s", pp_message());
  CHECK(pp_set(scanner, "--password", "y") == PP_OK, "--password again: %s", pp_message());
  CHECK(pp_scan(scanner, 0, NULL, NULL, NULL) == PP_EARGUMENT, "a null callback");
  CHECK(pp_inspect(scanner, NULL, 4, "x", gather, NULL) == PP_EARGUMENT, "a null buffer");
  CHECK(pp_scan_list(scanner, "", gather, NULL) == PP_EARGUMENT, "an empty list name");
  CHECK(strcmp(pp_message(), "--files-from: the list's name is empty ('-' is standard input)") ==
            0,
        "%s", pp_message());
  CHECK(pp_scan_list(scanner, NULL, gather, NULL) == PP_EARGUMENT, "a null list name");
  CHECK(strcmp(pp_message(), "a null list name") == 0, "%s", pp_message());
  CHECK(pp_open(NULL, 0, NULL) == PP_EARGUMENT, "a null scanner");
  /* Closed twice: the second does nothing (the sanitizers' build sees any second free). */
  pp_close(scanner);
  pp_close(scanner);
  pp_close(NULL);
  CHECK(strcmp(pp_version(), "1.0.0") == 0, "version %s", pp_version());
}

/* The header's number is usable in the preprocessor. */
#if !defined(PP_VERSION_NUMBER) || PP_VERSION_NUMBER < 10000
#error "PP_VERSION_NUMBER is not a version from 1.0.0 on"
#endif

/* The header's number and the library's string are the one version. */
static void version_number_is_the_librarys(void) {
  unsigned major = 0, minor = 0, patch = 0;
  char after = 0;
  const char *version = pp_version();
  CHECK(sscanf(version, "%u.%u.%u%c", &major, &minor, &patch, &after) == 3,
        "version '%s' is not major.minor.patch", version);
  CHECK(minor < 100 && patch < 100, "version %s does not fit the number's digits", version);
  CHECK(PP_VERSION_NUMBER == major * 10000 + minor * 100 + patch,
        "PP_VERSION_NUMBER %d, version %s", PP_VERSION_NUMBER, version);
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: pakpeek_api_test SCANNER CORPUS_TOOL\n");
    return 2;
  }
  scanner_path = argv[1];
  char work[] = "/tmp/pakpeek-api-XXXXXX";
  if (mkdtemp(work) == NULL) return 2;
  snprintf(corpus, sizeof corpus, "%s/corpus", work);
  char command[8192];
  snprintf(command, sizeof command, "'%s' '%s'", argv[2], corpus);
  if (system(command) != 0) return 2;
  if (chdir(work) != 0) return 2;

  scans_equal_the_program();
  list_equals_paths();
  buffers_equal_files();
  callback_stops_the_scan();
  paths_and_list_in_one_scan();
  cancel_stops_a_file_being_read();
  threads_share_a_scanner();
  scanners_side_by_side();
  bad_options_are_refused();
  version_number_is_the_librarys();

  snprintf(command, sizeof command, "rm -rf '%s'", work);
  if (system(command) != 0) ++failures;
  if (failures > 0) fprintf(stderr, "%d checks failed\n", failures);
  return failures > 0 ? 1 : 0;
}
