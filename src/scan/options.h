// The scanner's command line.
#ifndef PAKPEEK_SCAN_OPTIONS_H_
#define PAKPEEK_SCAN_OPTIONS_H_

#include <string>
#include <vector>

#include "scan/archive/archive.h"
#include "scan/hash/digest.h"
#include "scan/print/print.h"
#include "scan/record.h"
#include "scan/walk/filter.h"

enum class Progress : uint8_t { Auto, Always, Never };

struct ScanOptions {
  std::vector<std::string> paths;
  std::string filesFrom;  // empty: none
  bool nulSeparated = false;
  bool follow = false;
  ScanMode mode = ScanMode::HeadAndTail;
  Format format = Format::Text;
  unsigned jobs = 0;
  bool packedOnly = false;
  bool summary = false;
  bool summaryOnly = false;
  Progress progress = Progress::Auto;
  ArchiveSettings archives;
  // -l: only the names of packed, tampered and damaged files (with -0 each
  // ends in a NUL); -q: nothing written, the exit code alone.
  bool filesWithMatches = false;
  bool quiet = false;
  std::vector<HashKind> hashes;  // --hash, in the order given
  WalkFilters filters;
};

// Parses the arguments (program name first). Returns -1 to go on with the
// scan; otherwise the exit code, after the help or version text on
// standard output (0) or a message on standard error (2).
int ParseOptions(const std::vector<std::string>& arguments, ScanOptions* options);

// The same options for the library, as words without the program's name:
// no paths or list among them, JSON Lines records, nothing written. True,
// or false with the message (the command line's words, as the program
// writes them after its name).
bool ParseLibraryOptions(const std::vector<std::string>& words, ScanOptions* options,
                         std::string* message);

#endif  // PAKPEEK_SCAN_OPTIONS_H_
