// Inside the archive reader (archive.cc and the files beside it): where a
// 7z archive starts behind the program that extracts it, and the
// little-endian fields that this and the zip directory's reader take.
// LooksLikeArchive (archive.h) is the other half of sniff.cc.
#ifndef PAKPEEK_SCAN_ARCHIVE_SNIFF_H_
#define PAKPEEK_SCAN_ARCHIVE_SNIFF_H_

#include <cstdint>
#include <string>

#include "platform/scan_fs.h"

namespace archive_read {

inline uint16_t Le16(const uint8_t* bytes) {
  return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

inline uint32_t Le32(const uint8_t* bytes) {
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// The formats whose signature opens the bytes that the archive reader may
// be unable to read: the compressors and xar, which libarchive decodes only
// when built with their libraries, and GNU's thin ar archive, which holds
// no data at all.
enum class Signed : uint8_t { None, Gzip, Bzip2, Xz, Lzma, Lzip, Lz4, Zstd, Lzop, Xar, ThinAr };

// Which of them opens the first count bytes of head; None: none of them.
Signed SignedFormat(const uint8_t* head, uint32_t count);

// Whether a file of size bytes, all of them in bytes, is a tar of its
// end-of-archive blocks alone: zeros, two blocks up to one record of 20.
bool EmptyTar(const uint8_t* bytes, uint32_t count, uint64_t size);

// The name the first member's header of a gzip stream stores, its bytes
// as they are, from the stream's first count bytes in head; false when it
// stores none (or head is cut off before its end).
bool GzipStoredName(const uint8_t* head, uint32_t count, std::string* name);

// Where a 7z archive starts in a program that extracts it (a
// self-extracting archive) of size bytes whose first headCount bytes are
// head; 0: none.
uint64_t SevenZipAfterStub(ScanFile file, uint64_t size, const uint8_t* head,
                           uint32_t headCount);

}  // namespace archive_read

#endif  // PAKPEEK_SCAN_ARCHIVE_SNIFF_H_
