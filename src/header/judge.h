// Judging a decoded header: sound, damaged or neither; the search for
// headers whose magic was replaced; the early block of ELF and Mach-O
// files. Pure: nothing here reads a file or ends the process.
#ifndef PAKPEEK_HEADER_JUDGE_H_
#define PAKPEEK_HEADER_JUDGE_H_

#include <stdint.h>

#include "header/header.h"

// What the first bytes of a file say it is.
enum class FileKind : uint8_t { Elf, Pe, Mz, MachO, Other };

struct FileTraits {
  FileKind kind = FileKind::Other;
  uint16_t elfMachine = 0;    // ELF only, read in the file's byte order
  bool elfBigEndian = false;  // ELF only
  bool startsWithNoLink = false;  // FF FF FF FF first, as a DOS device driver
  // ELF and thin Mach-O: where the program headers or load commands end,
  // when that is within kEarlyReach; else 0.
  uint32_t earlyFrom = 0;
  uint64_t size = 0;
};

// The traits of a file of size bytes whose first count bytes are head.
FileTraits TraitsOf(const uint8_t* head, uint32_t count, uint64_t size);

// The three checks of a header found with its magic. checksumOk is true
// below version 10, where headers carry none; lengthsFit includes the
// header lying wholly inside the file.
struct HeaderChecks {
  bool codesInUse = false;
  bool checksumOk = false;
  bool lengthsFit = false;
};

// Checks the header decoded as fields from header (which starts at the
// magic, or at the four bytes in its place) at offset of a file of
// fileSize bytes.
HeaderChecks CheckHeader(const ReadWindow& header, const HeaderFields& fields, uint64_t offset,
                         uint64_t fileSize);

// All three checks hold.
bool IsSound(const HeaderChecks& checks);

// Codes in use, a checksum to check (version 10 on), and exactly one of
// the checksum and the lengths failing.
bool IsDamaged(const HeaderChecks& checks, const HeaderFields& fields);

// The further checks of a header found without its magic: a version of 10
// to 14, a format at home in the file, the le16 methods only with the
// 16-bit DOS formats, and byte 30 of a 32-byte header zero.
bool FitsWithoutMagic(const ReadWindow& header, const HeaderFields& fields,
                      const FileTraits& traits);

// True when format belongs in the file: ELF formats in ELF files of their
// CPU and byte order, PE in PE, DOS in MZ, Mach-O in Mach-O, the rest in
// none of these (COM and SYS only up to 64 KiB, SYS only after FF FF FF FF).
bool FormatFitsFile(uint8_t format, const FileTraits& traits);

// True for formats whose files carry an early block (ELF and Mach-O).
bool HasEarlyBlock(uint8_t format);

// The first offset in [from, to) where bytes could start a header found
// without its magic (version 10 to 14, a named method, a level byte of
// 1 to 10), or kNoHeader. Only bytes[0, count) are read; the header bytes
// past count do not rule an offset out.
uint32_t NextMaglessCandidate(const uint8_t* bytes, uint32_t count, uint32_t from, uint32_t to);

// True when the four bytes at at are the magic "UPX!".
bool IsMagicAt(const uint8_t* bytes, uint32_t count, uint32_t at);

// An early block: the magic, a 2-byte length, a version byte, a format
// byte, then three 32-bit fields: an id, the original size, a block size.
// It lies within the first kEarlyReach bytes of a file.
constexpr uint32_t kEarlyReach = 4096;
constexpr uint32_t kEarlyBlockSize = 20;

struct EarlyBlock {
  bool found = false;
  uint32_t offset = 0;
  uint8_t magic[4] = {0, 0, 0, 0};
  bool magicReplaced = false;
  bool sizesZeroed = false;
};

// The early block that belongs to a sound header (same version and format,
// before it): one with the magic, else one whose magic was replaced but
// whose original size is the header's. head holds the file's first bytes.
EarlyBlock EarlyBlockOf(const uint8_t* head, uint32_t count, const HeaderFields& header,
                        uint64_t headerOffset);

// With no sound header: an early block with a replaced magic that stands on
// its own, at most 64 bytes past traits.earlyFrom, with a version of 10 to
// 14, a format at home in the file, an original size above the file's size
// (and at most 256 times it) and a block size from 1 to the original size.
EarlyBlock OrphanEarlyBlock(const uint8_t* head, uint32_t count, const FileTraits& traits);

#endif  // PAKPEEK_HEADER_JUDGE_H_
