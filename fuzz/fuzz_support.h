// What the fuzz targets share: the deviation report and the field compare.
#ifndef PAKPEEK_FUZZ_FUZZ_SUPPORT_H_
#define PAKPEEK_FUZZ_FUZZ_SUPPORT_H_

#include <cstdio>
#include <cstdlib>

#include "header/header.h"

// The target's name, for the deviation line.
extern const char* const kFuzzTarget;

// Reports what deviated on standard error and aborts, so libFuzzer keeps the input.
[[noreturn]] inline void Deviation(const char* what) {
  fprintf(stderr, "%s: %s\n", kFuzzTarget, what);
  abort();
}

inline void Require(bool ok, const char* what) {
  if (!ok) Deviation(what);
}

// Every member of two decodes alike (padding bytes left out).
inline bool SameFields(const HeaderFields& a, const HeaderFields& b) {
  return a.version == b.version && a.format == b.format && a.method == b.method &&
         a.level == b.level && a.headerSize == b.headerSize &&
         a.storedChecksum == b.storedChecksum && a.computedChecksum == b.computedChecksum &&
         a.uncompressedLength == b.uncompressedLength &&
         a.compressedLength == b.compressedLength &&
         a.originalFileSize == b.originalFileSize && a.filterId == b.filterId &&
         a.filterParameter == b.filterParameter;
}

#endif  // PAKPEEK_FUZZ_FUZZ_SUPPORT_H_
