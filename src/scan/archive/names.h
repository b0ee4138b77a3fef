// Member names as the archive formats store them, turned into UTF-8.
#ifndef PAKPEEK_SCAN_ARCHIVE_NAMES_H_
#define PAKPEEK_SCAN_ARCHIVE_NAMES_H_

#include <string>

// A name in code page 437, the zip format's character set for a name not
// flagged UTF-8, in UTF-8: bytes below 0x80 are ASCII (control codes
// included, as every archiver reads them), the upper half its letters,
// symbols and box drawings.
std::string Cp437ToUtf8(const std::string& bytes);

#endif  // PAKPEEK_SCAN_ARCHIVE_NAMES_H_
