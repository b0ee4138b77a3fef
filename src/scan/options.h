// The scanner's command line.
#ifndef PAKPEEK_SCAN_OPTIONS_H_
#define PAKPEEK_SCAN_OPTIONS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "scan/context.h"
#include "scan/print/print.h"

enum class Progress : uint8_t { Auto, Always, Never };

// The command line: the scan's settings, which every part of the run reads,
// and what only the program's run itself reads (its inputs and outputs).
struct ScanOptions {
  ScanContext context;
  std::vector<std::string> paths;
  std::string filesFrom;  // empty: none
  bool nulSeparated = false;
  bool follow = false;
  Format format = Format::Text;
  bool packedOnly = false;
  bool summary = false;
  bool summaryOnly = false;
  Progress progress = Progress::Auto;
  // -l: only the names of packed, tampered and damaged files (with -0 each
  // ends in a NUL); -q: nothing written, the exit code alone.
  bool filesWithMatches = false;
  bool quiet = false;
};

// What a parse of the options came to, beside its message: the options
// are set (Ok), the help or the version was asked for (and, for the
// program, written), the words were refused, or the help could not be
// written.
enum class OptionStatus : uint8_t { Ok, HelpOrVersion, Refused, WriteFailed };

// Parses the arguments (program name first). Returns -1 to go on with the
// scan; otherwise the exit code, after the help or version text on
// standard output (0) or a message on standard error (2).
int ParseOptions(const std::vector<std::string>& arguments, ScanOptions* options);

// The same options for the library, as words without the program's name:
// no paths or list among them, JSON Lines records, nothing written. Ok,
// or Refused with the message (the command line's words, as the program
// writes them after its name).
OptionStatus ParseLibraryOptions(const std::vector<std::string>& words, ScanOptions* options,
                                 std::string* message);

#endif  // PAKPEEK_SCAN_OPTIONS_H_
