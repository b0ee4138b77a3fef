// Judging a decoded header: sound, damaged or neither; the search for
// headers whose magic was replaced; the early block of ELF and Mach-O
// files. Pure: nothing here reads a file or ends the process.
#ifndef PAKPEEK_HEADER_JUDGE_H_
#define PAKPEEK_HEADER_JUDGE_H_

#include <stdint.h>

#include "header/header.h"

// What the first bytes of a file say it is. Foreign: a known signature of
// a kind that is no program (a Java class, a zip, a PDF, an image...).
enum class FileKind : uint8_t { Elf, Pe, Mz, MachO, Other, Foreign };

struct FileTraits {
  FileKind kind = FileKind::Other;
  uint16_t elfMachine = 0;    // ELF only, read in the file's byte order
  bool elfBigEndian = false;  // ELF only
  bool startsWithNoLink = false;  // FF FF FF FF first, as a DOS device driver
  // ELF and thin Mach-O: where the program headers or load commands end,
  // when that is within kEarlyReach; else 0. An ELF table must lie within
  // the file, its entries at least as large as the entry's structure.
  uint32_t earlyFrom = 0;
  // PE and MZ: where the sections (by the section table) or the DOS load
  // image (by the page counts) end, when the head shows them; else 0.
  uint64_t programEnd = 0;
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
  // Set by CheckOneEdit alone: one byte of the codes, lengths or filter,
  // changed back, would make the header sound; repaired is what it then
  // decodes to.
  bool oneEditAway = false;
  HeaderFields repaired;
};

// Checks the header decoded as fields from header (which starts at the
// magic, or at the four bytes in its place) at offset of a file of
// fileSize bytes.
HeaderChecks CheckHeader(const ReadWindow& header, const HeaderFields& fields, uint64_t offset,
                         uint64_t fileSize);

// CheckHeader in a file of traits, with one more test of the lengths: a
// Windows or DOS program's packed data follows its header, so in a file
// that is such a program (the header's format at home in it) the header
// and its compressed data end within the file, and so do the sections or
// the load image its own tables state. A cut program fails it.
HeaderChecks CheckInFile(const ReadWindow& header, const HeaderFields& fields, uint64_t offset,
                         const FileTraits& traits);

// All three checks hold.
bool IsSound(const HeaderChecks& checks);

// For a header with its magic and a checksum (version 10 on) that fails,
// whose codes are not in use or whose lengths do not fit either: sets
// checks->oneEditAway when one byte from offset 5 (the format, method and
// level codes, the lengths, the filter) to the one before the checksum,
// given a value that makes the checksum hold (for the format byte, which
// picks the header's length, the one for each length), makes the header
// sound in the file of traits (CheckInFile). With codes not in use only the
// one code byte out of use is tried, and none when two are. One flipped
// code or length byte breaks the checksum too; bytes that were never a
// header (text after a stray magic) are never one byte from sound.
void CheckOneEdit(const ReadWindow& header, const HeaderFields& fields, uint64_t offset,
                  const FileTraits& traits, HeaderChecks* checks);

// Not sound, with a checksum to check (version 10 on), and: codes in use,
// with the checksum failing (with lengths that fit, or one edit away from
// sound) or, with the checksum holding, the lengths; or codes not in use,
// one edit away from sound.
bool IsDamaged(const HeaderChecks& checks, const HeaderFields& fields);

// The further checks of a header found without its magic at offset: a
// version of 10 to 14, a format at home in the file, at the place the
// packer puts that format's header (DOS programs within the first 256
// bytes, Windows programs from 256 to 4096), the le16 methods only with the
// 16-bit DOS formats, and byte 30 of a 32-byte header zero.
bool FitsWithoutMagic(const ReadWindow& header, const HeaderFields& fields,
                      const FileTraits& traits, uint64_t offset);

// True when a header of format, found with its magic, cannot be the file's
// own: a known signature of another kind opens the file, a DOS format lies
// in an ELF or Mach-O file, any format in a program of another system, a
// format whose programs have a kind of file of their own (PE, MZ, ELF,
// Mach-O) in a file of no known kind (a disk image, firmware, data), a COM
// or SYS header in a file over 64 KiB. Kernel images are never judged. The
// answer rests on the file's first bytes and size alone: the same in every
// mode.
bool IsEmbedded(uint8_t format, const FileTraits& traits);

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
  // The block's own fields, as LoneEarlyBlock reads them.
  uint8_t version = 0;
  uint8_t format = 0;
  uint32_t originalSize = 0;
};

// The early block that belongs to a sound header (same version and format,
// before it): one with the magic, else one whose magic was replaced but
// whose original size is the header's. head holds the file's first bytes.
EarlyBlock EarlyBlockOf(const uint8_t* head, uint32_t count, const HeaderFields& header,
                        uint64_t headerOffset);

// With no sound header: an early block that stands on its own at a 4-byte
// boundary past traits.earlyFrom, with its magic anywhere in the first page
// (the first kEarlyReach bytes, as the packer's loader maps them), with its
// magic replaced at most 64 bytes past traits.earlyFrom; with a
// version of 10 to 14, a format at home in the file, an original size of at
// most 256 times the file's size and a block size from 1 to the original
// size. The first such block, or none.
EarlyBlock LoneEarlyBlock(const uint8_t* head, uint32_t count, const FileTraits& traits);

// True when the block's original size exceeds the file's size, as it does
// for a packed file without data appended: the packer keeps a file only
// when it came out smaller. Without a header to vouch for it, a lone
// block is believed only then.
bool OutgrowsFile(const EarlyBlock& block, const FileTraits& traits);

// True when a header's version, format and original size are the block's.
bool MatchesEarlyBlock(const HeaderFields& fields, const EarlyBlock& block);

// The packer's release as the file names it, written into out (room for
// kReleaseRoom characters and a NUL): "N.NN" (one or two digits, a point,
// two digits). ReleaseBefore reads it from the bytes just before the header
// at offset at of bytes[0, count), followed by a NUL; BannerRelease from a
// loader banner "$Id: UPX N.NN " anywhere in bytes[0, count), and only when
// every banner there names the same one. Each returns false when the bytes
// name none.
constexpr uint32_t kReleaseRoom = 5;
bool ReleaseBefore(const uint8_t* bytes, uint32_t count, uint32_t at, char* out);
bool BannerRelease(const uint8_t* bytes, uint32_t count, char* out);

#endif  // PAKPEEK_HEADER_JUDGE_H_
