// Inside the archive reader (archive.cc and the files beside it): where a
// 7z archive starts behind the program that extracts it, and the
// little-endian fields that this and the zip directory's reader take.
// LooksLikeArchive (archive.h) is the other half of sniff.cc.
#ifndef PAKPEEK_SCAN_ARCHIVE_SNIFF_H_
#define PAKPEEK_SCAN_ARCHIVE_SNIFF_H_

#include <cstdint>

#include "platform/scan_fs.h"

namespace archive_read {

inline uint16_t Le16(const uint8_t* bytes) {
  return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

inline uint32_t Le32(const uint8_t* bytes) {
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Where a 7z archive starts in a program that extracts it (a
// self-extracting archive) of size bytes whose first headCount bytes are
// head; 0: none.
uint64_t SevenZipAfterStub(ScanFile file, uint64_t size, const uint8_t* head,
                           uint32_t headCount);

}  // namespace archive_read

#endif  // PAKPEEK_SCAN_ARCHIVE_SNIFF_H_
