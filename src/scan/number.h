// Numbers of the command line, read strictly: digits only (and a size's
// suffix), no sign, no space, no wrap past 2^64-1. Pure.
#ifndef PAKPEEK_SCAN_NUMBER_H_
#define PAKPEEK_SCAN_NUMBER_H_

#include <cstdint>
#include <string>

// Reads a count of least to most; false, with why in plain words ("is not
// a number", "is out of range (1 to 1024)"), when text is anything else.
bool ReadCount(const std::string& text, uint64_t least, uint64_t most, uint64_t* value,
               std::string* why);

// Reads a number of bytes: digits, then optionally a suffix K, M, G, T, P
// or E (powers of 1024; "KiB", "KB", "k" and "kb" all mean the same) or B;
// false, with why, when text is anything else or the bytes pass 2^64-1.
bool ReadSize(const std::string& text, uint64_t* value, std::string* why);

#endif  // PAKPEEK_SCAN_NUMBER_H_
