/* libpakpeek: pakpeek-scan's scanner as a C library. Records come out as the
 * bytes of JSON Lines records, the same bytes `pakpeek-scan --format json`
 * writes, one record a call, in input order. See pakpeek(3). */
#ifndef PAKPEEK_PAKPEEK_H_
#define PAKPEEK_PAKPEEK_H_

#include <stddef.h>

#include "pakpeek/version.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__) && !defined(_WIN32)
#define PP_API __attribute__((visibility("default")))
#else
#define PP_API
#endif

/* Results. A scan returns the program's exit status (PP_FOUND, PP_NONE_FOUND,
 * PP_INPUT_ERROR) or PP_STOPPED; every other call PP_OK. A negative result is
 * the caller's error, and pp_message() says what it was. */
enum {
  PP_OK = 0,
  PP_FOUND = 0,       /* a packed, tampered or damaged file or member, and every input read */
  PP_NONE_FOUND = 1,  /* none, and every input read */
  PP_INPUT_ERROR = 2, /* an input could not be read: its record says why */
  PP_STOPPED = 3,     /* the callback asked to stop */
  PP_EOPTION = -1,    /* an option word is wrong */
  PP_EARGUMENT = -2,  /* a null pointer where one is needed */
  PP_ENOMEM = -3      /* not enough memory: the records before were handed on */
};

/* A scanner: its options, fixed once opened. One scanner may scan on many
 * threads at once. */
typedef struct pp_scanner pp_scanner;

/* Called with each record: length bytes of one JSON Lines record, the
 * newline included, valid until the call returns. Return 0 to go on, any
 * other value to stop. Called on the thread that called the scan. */
typedef int (*pp_record_fn)(const char *record, size_t length, void *user);

/* The version of this header as one number, major * 10000 + minor * 100 +
 * patch (10203 for 1.2.3), for #if tests; pp_version() gives the version
 * of the library that runs. */
#define PP_VERSION_NUMBER \
  (PP_VERSION_MAJOR * 10000 + PP_VERSION_MINOR * 100 + PP_VERSION_PATCH)

/* The library's version, e.g. "1.0.0". */
PP_API const char *pp_version(void);

/* The message of the last call that failed on the calling thread, or "" when
 * none has: the command line's words for an option error, e.g.
 * "-j/--jobs: '0' is out of range (1 to 1024)". */
PP_API const char *pp_message(void);

/* Opens a scanner with count option words, as pakpeek-scan takes them
 * ("--deep", "-j", "8", "--password=infected", ...), without paths: the
 * scans take those. Writes the scanner to *scanner on PP_OK, else NULL. */
PP_API int pp_open(pp_scanner **scanner, size_t count, const char *const *words);

/* Adds one option to the scanner's words and parses them all again, as if
 * it had been opened with them: pp_set(s, "--jobs", "4"), pp_set(s, "-z",
 * NULL). On an error the scanner is left as it was; an option that takes
 * one value, set already, is refused (PP_EOPTION). Not while the scanner
 * scans on another thread. */
PP_API int pp_set(pp_scanner *scanner, const char *option, const char *value);

/* Scans count paths (files and directories, walked), each record to each
 * in input order. */
PP_API int pp_scan(pp_scanner *scanner, size_t count, const char *const *paths,
                   pp_record_fn each, void *user);

/* Scans the paths listed in the file list_path ("-": standard input), one a
 * line, or NUL-separated when the scanner was opened with "-0". */
PP_API int pp_scan_list(pp_scanner *scanner, const char *list_path, pp_record_fn each,
                        void *user);

/* A stop flag for scans, set from any thread (or a signal handler) while
 * they run: the walk ends, every file being read is left between two of
 * its chunks (a file read whole for --hash or --whole does not run on to
 * its end), and each scan given it returns PP_STOPPED soon after, its
 * records after the stop dropped. Once set it stays set. */
typedef struct pp_cancel pp_cancel;

/* Makes a flag, not set; writes it to *cancel on PP_OK, else NULL. */
PP_API int pp_cancel_open(pp_cancel **cancel);

/* Sets the flag; async-signal-safe. NULL is allowed (nothing is done). */
PP_API void pp_cancel_set(pp_cancel *cancel);

/* Frees the flag; NULL is allowed. No scan given it may be running. */
PP_API void pp_cancel_close(pp_cancel *cancel);

/* Scans count paths and then, when list_path is not NULL, the paths listed
 * in it, as one run (the program's exit status over both), stopped by the
 * callback or by cancel (which may be NULL). */
PP_API int pp_scan_cancellable(pp_scanner *scanner, size_t count, const char *const *paths,
                               const char *list_path, pp_cancel *cancel, pp_record_fn each,
                               void *user);

/* Inspects size bytes in memory as one file named name: its record and,
 * with "-z", its members' records, on the calling thread. */
PP_API int pp_inspect(pp_scanner *scanner, const void *data, size_t size, const char *name,
                      pp_record_fn each, void *user);

/* Frees the scanner; NULL is allowed, and so is a scanner closed already
 * (nothing is done) until another is opened, which may take its address.
 * No scan may be running on it. */
PP_API void pp_close(pp_scanner *scanner);

#ifdef __cplusplus
}
#endif

#endif /* PAKPEEK_PAKPEEK_H_ */
