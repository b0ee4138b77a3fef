// Whether bytes look like something the archive reader reads, and where a
// 7z archive starts behind the program that extracts it: tests of the
// first and last bytes alone (and, for a 7z, of its start header), which
// keep libarchive away from the files and members that are no archive.
#include "scan/archive/sniff.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "scan/archive/archive.h"

namespace archive_read {
namespace {

bool HasAt(const uint8_t* bytes, uint32_t count, uint32_t at, const char* magic, size_t length) {
  return at + length <= count && memcmp(bytes + at, magic, length) == 0;
}

bool Holds(const uint8_t* bytes, uint32_t count, const char* magic, size_t length) {
  const uint8_t* end = bytes + count;
  return std::search(bytes, end, magic, magic + length) != end;
}

// A tar header's checksum: the octal number at 148, over the header's 512
// bytes with that field read as spaces. Old tar headers have no magic.
bool TarChecksumHolds(const uint8_t* head, uint32_t count) {
  if (count < 512 || head[0] == 0) return false;
  uint32_t stored = 0;
  uint32_t at = 148;
  while (at < 156 && head[at] == ' ') ++at;
  uint32_t digits = 0;
  for (; at < 156 && head[at] >= '0' && head[at] <= '7'; ++at, ++digits) {
    stored = stored * 8 + (head[at] - '0');
  }
  if (digits == 0 || (at < 156 && head[at] != ' ' && head[at] != 0)) return false;
  uint32_t sum = 0;
  for (uint32_t k = 0; k < 512; ++k) sum += k >= 148 && k < 156 ? ' ' : head[k];
  return sum == stored;
}

struct Signature {
  uint32_t offset;
  const char* bytes;
  uint8_t length;
  Signed kind = Signed::None;  // for the formats libarchive always reads
};

// Containers and compressed streams, by the bytes at their start.
constexpr Signature kSignatures[] = {
    {0, "PK\x03\x04", 4},
    {0, "PK\x05\x06", 4},
    {0, "PK\x07\x08", 4},
    {0, "7z\xBC\xAF\x27\x1C", 6},
    {0, "Rar!\x1A\x07", 6},
    {0, "\x1F\x8B", 2, Signed::Gzip},
    {0, "\x1F\x9D", 2},
    {0, "BZh", 3, Signed::Bzip2},
    {0, "\xFD\x37\x7A\x58\x5A\x00", 6, Signed::Xz},
    {0, "\x5D\x00\x00", 3, Signed::Lzma},
    {0, "LZIP", 4, Signed::Lzip},
    {0, "\x28\xB5\x2F\xFD", 4, Signed::Zstd},
    {0, "\x04\x22\x4D\x18", 4, Signed::Lz4},
    {0, "\x02\x21\x4C\x18", 4, Signed::Lz4},
    {0, "!<arch>\n", 8},
    {0, "!<thin>\n", 8, Signed::ThinAr},
    {0, "\x89LZO\x00\x0D\x0A\x1A\x0A", 9, Signed::Lzop},
    {0, "070707", 6},
    {0, "070701", 6},
    {0, "070702", 6},
    {0, "\xC7\x71", 2},
    {0, "\x71\xC7", 2},
    {257, "ustar", 5},
    {32769, "CD001", 5},
    {0, "MSCF", 4},
    {0, "xar!", 4, Signed::Xar},
    {2, "-lh", 3},
    {2, "-lz", 3},
    {0, "\xED\xAB\xEE\xDB", 4},
    {0, "begin ", 6},
    {0, "begin-base64 ", 13},
};
uint32_t Crc32(const uint8_t* bytes, size_t count) {
  uint32_t crc = 0xFFFFFFFF;
  for (size_t k = 0; k < count; ++k) {
    crc ^= bytes[k];
    for (int bit = 0; bit < 8; ++bit) crc = crc >> 1 ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

// Whether a 7z archive starts at offset: its signature, and the CRC of its
// start header holding (a stub may carry the signature's bytes itself).
bool SevenZipAt(ScanFile file, uint64_t size, uint64_t offset) {
  uint8_t start[32];
  uint32_t got = 0;
  std::string error;
  if (offset == 0 || offset > size || size - offset < sizeof start ||
      !ReadAt(file, offset, start, sizeof start, &got, &error) || got != sizeof start) {
    return false;
  }
  return memcmp(start, "7z\xBC\xAF\x27\x1C", 6) == 0 && start[6] == 0 &&
         Le32(start + 8) == Crc32(start + 12, 20);
}

// Where a little-endian ELF program's image ends: at the end of its table
// of sections, which linkers write last; 0 when it cannot be told.
uint64_t ElfImageEnd(const uint8_t* head, uint32_t headCount) {
  if (headCount < 0x40 || head[5] != 1) return 0;
  if (head[4] == 2) {
    uint64_t table = 0;
    for (int k = 7; k >= 0; --k) table = table << 8 | head[0x28 + k];
    return table > UINT64_MAX / 2 ? 0 : table + uint64_t{Le16(head + 0x3C)} * Le16(head + 0x3A);
  }
  if (head[4] != 1) return 0;
  return uint64_t{Le32(head + 0x20)} + uint64_t{Le16(head + 0x30)} * Le16(head + 0x2E);
}

}  // namespace

Signed SignedFormat(const uint8_t* head, uint32_t count) {
  for (const Signature& s : kSignatures) {
    if (s.kind != Signed::None && HasAt(head, count, s.offset, s.bytes, s.length)) return s.kind;
  }
  return Signed::None;
}

// tar writes two zero blocks at its end and pads the archive to a record,
// 20 blocks by default: a tar of no entries is 1024 to 10240 zero bytes.
bool EmptyTar(const uint8_t* bytes, uint32_t count, uint64_t size) {
  constexpr uint64_t kBlock = 512;
  if (size < 2 * kBlock || size > 20 * kBlock || size % kBlock != 0 || count != size) return false;
  return std::all_of(bytes, bytes + count, [](uint8_t b) { return b == 0; });
}

// Where a 7z archive starts in a program that extracts it (a
// self-extracting archive): right after the program's image, which ends
// where a Windows program's last section's bytes end or an ELF program's
// table of sections, or else at the first signature in its head. libarchive
// looks for it only between 160 KiB and 384 KiB; 0: none.
bool GzipStoredName(const uint8_t* head, uint32_t count, std::string* name) {
  constexpr uint8_t kExtra = 4, kName = 8;
  if (count < 10 || head[0] != 0x1F || head[1] != 0x8B || (head[3] & kName) == 0) return false;
  uint32_t at = 10;
  if (head[3] & kExtra) {
    if (count < 12) return false;
    at = 12 + Le16(head + 10);
  }
  const uint8_t* end = at < count ? static_cast<const uint8_t*>(memchr(head + at, 0, count - at))
                                  : nullptr;
  if (end == nullptr) return false;
  name->assign(reinterpret_cast<const char*>(head + at), static_cast<size_t>(end - (head + at)));
  return true;
}

uint64_t SevenZipAfterStub(ScanFile file, uint64_t size, const uint8_t* head,
                           uint32_t headCount) {
  if (HasAt(head, headCount, 0, "\x7F\x45\x4C\x46", 4)) {
    const uint64_t end = ElfImageEnd(head, headCount);
    return SevenZipAt(file, size, end) ? end : 0;
  }
  if (!HasAt(head, headCount, 0, "MZ", 2) || headCount < 0x40) return 0;
  const uint32_t pe = Le32(head + 0x3C);
  if (pe <= headCount - 24 && memcmp(head + pe, "PE\0\0", 4) == 0) {
    const uint32_t sections = head[pe + 6] | head[pe + 7] << 8;
    const uint32_t table = pe + 24 + (head[pe + 20] | head[pe + 21] << 8);
    uint64_t end = 0;
    for (uint32_t k = 0; k < sections && table + 40 * (k + 1) <= headCount; ++k) {
      const uint8_t* section = head + table + 40 * k;
      end = std::max<uint64_t>(end, uint64_t{Le32(section + 20)} + Le32(section + 16));
    }
    if (SevenZipAt(file, size, end)) return end;
  }
  static constexpr char kSignature[] = "7z\xBC\xAF\x27\x1C";
  const uint8_t* at = head;
  const uint8_t* stop = head + headCount;
  while ((at = std::search(at + 1, stop, kSignature, kSignature + 6)) != stop) {
    if (SevenZipAt(file, size, static_cast<uint64_t>(at - head))) return at - head;
  }
  return 0;
}

}  // namespace archive_read

using archive_read::HasAt;
using archive_read::Holds;
using archive_read::kSignatures;
using archive_read::Signature;
using archive_read::TarChecksumHolds;

bool LooksLikeArchive(const uint8_t* head, uint32_t headCount, const uint8_t* tail,
                      uint32_t tailCount) {
  for (const Signature& s : kSignatures) {
    if (HasAt(head, headCount, s.offset, s.bytes, s.length)) return true;
  }
  if (TarChecksumHolds(head, headCount)) return true;
  // A self-extracting archive is looked for in files on disk only: read
  // from a stream, its directory at its end could not be reached.
  const bool program = tail != nullptr && (HasAt(head, headCount, 0, "MZ", 2) ||
                                           HasAt(head, headCount, 0, "\x7F\x45\x4C\x46", 4));
  return program && (Holds(tail, tailCount, "PK\x05\x06", 4) ||
                     Holds(head, headCount, "7z\xBC\xAF\x27\x1C", 6) ||
                     Holds(head, headCount, "Rar!\x1A\x07", 6));
}
