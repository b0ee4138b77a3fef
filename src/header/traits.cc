// What a file's first bytes say it is, and where each format's packed files
// belong: the formats' homes, the signatures of files that are no program,
// and the tables of ELF, PE and DOS programs.
#include "header/judge.h"

#include <string.h>

#include "header/bytes.h"
#include "header/judging.h"

using judging::kFirstMaglessVersion;
using judging::kLastMaglessVersion;
using judging::Read16;
using judging::Read32;
using judging::WindowOver;

namespace {

// Where a format's packed files live.
enum class Home : uint8_t { Elf, Pe, Mz, MachO, Other };

struct FormatHome {
  uint8_t format;
  Home home;
  uint16_t machine;  // ELF: the machine field of its CPU
  bool bigEndian;    // ELF: the CPU's byte order
  bool dos16;        // a 16-bit DOS format: the only ones with le16 methods
};

// ELF machines: i386 3, mips 8, ppc32 20, ppc64 21, arm 40, amd64 62,
// arm64 183. COM and SYS are Other, and at most 64 KiB.
constexpr FormatHome kHomes[] = {
    {1, Home::Other, 0, false, true},    // dos/com
    {2, Home::Other, 0, false, true},    // dos/sys
    {3, Home::Mz, 0, false, true},       // dos/exe
    {4, Home::Mz, 0, false, false},      // djgpp2/coff
    {5, Home::Mz, 0, false, false},      // watcom/le
    {7, Home::Mz, 0, false, true},       // dos/exe#obsolete
    {8, Home::Mz, 0, false, false},      // tmt/adam
    {9, Home::Pe, 0, false, false},      // win32/pe
    {10, Home::Elf, 3, false, false},    // linux.exec/i386
    {12, Home::Elf, 3, false, false},    // linux/i386
    {14, Home::Elf, 3, false, false},    // linux.sh/i386
    {15, Home::Other, 0, false, false},  // vmlinuz/i386
    {16, Home::Other, 0, false, false},  // bvmlinuz/i386
    {18, Home::Other, 0, false, false},  // ps1/exe
    {19, Home::Other, 0, false, false},  // vmlinux/i386
    {20, Home::Elf, 3, false, false},    // linux/elfi386
    {21, Home::Pe, 0, false, false},     // arm/pe
    {22, Home::Elf, 62, false, false},   // linux/amd64
    {23, Home::Elf, 40, false, false},   // linux/arm
    {24, Home::Elf, 3, false, false},    // bsd.exec/i386
    {25, Home::Elf, 3, false, false},    // freebsd/i386
    {27, Home::Other, 0, false, false},  // vmlinux/amd64
    {28, Home::Other, 0, false, false},  // vmlinux/arm
    {29, Home::MachO, 0, false, false},  // macho/i386
    {30, Home::Elf, 8, false, false},    // linux/mipsel
    {31, Home::Other, 0, false, false},  // vmlinuz/arm
    {32, Home::MachO, 0, false, false},  // macho/arm
    {33, Home::MachO, 0, false, false},  // dylib/i386
    {34, Home::MachO, 0, false, false},  // macho/amd64
    {35, Home::MachO, 0, false, false},  // dylib/amd64
    {36, Home::Pe, 0, false, false},     // win64/pe
    {37, Home::MachO, 0, false, false},  // macho/arm64
    {38, Home::MachO, 0, false, false},  // macho/ppc64le
    {39, Home::Elf, 21, false, false},   // linux/ppc64le
    {40, Home::Other, 0, false, false},  // vmlinux/ppc64le
    {41, Home::MachO, 0, false, false},  // dylib/ppc64le
    {42, Home::Elf, 183, false, false},  // linux/arm64
    {129, Home::Other, 0, false, false}, // atari/tos
    {131, Home::MachO, 0, false, false}, // macho/ppc32
    {132, Home::Elf, 20, true, false},   // linux/ppc32
    {133, Home::Elf, 40, true, false},   // linux/armeb
    {134, Home::MachO, 0, false, false}, // macho/fat
    {135, Home::Other, 0, false, false}, // vmlinux/armeb
    {136, Home::Other, 0, false, false}, // vmlinux/ppc32
    {137, Home::Elf, 8, true, false},    // linux/mips
    {138, Home::MachO, 0, false, false}, // dylib/ppc32
};

// The kernel images: boot images or ELF files whose kind the table does not
// tell, so a header of theirs is never called embedded.
constexpr uint8_t kKernelFormats[] = {15, 16, 19, 27, 28, 31, 40, 135, 136};

// Signatures that open files of kinds that are no program, at their offset.
struct Signature {
  uint16_t at;
  uint8_t length;
  const char* bytes;
};

constexpr Signature kForeign[] = {
    {0, 4, "PK\x03\x04"},  // zip
    {0, 4, "PK\x05\x06"},  // empty zip
    {0, 4, "PK\x07\x08"},  // spanned zip
    {0, 5, "%PDF-"},  // PDF
    {0, 8, "\x89PNG\r\n\x1A\n"},  // PNG
    {0, 3, "\x1F\x8B\x08"},  // gzip
    {0, 3, "BZh"},  // bzip2
    {0, 6, "\xFD" "7zXZ\0"},  // xz
    {0, 6, "7z\xBC\xAF\x27\x1C"},  // 7z
    {0, 6, "Rar!\x1A\x07"},  // rar
    {0, 4, "\x28\xB5\x2F\xFD"},  // zstd
    {0, 4, "\x04\x22\x4D\x18"},  // lz4
    {0, 4, "GIF8"},  // GIF
    {0, 3, "\xFF\xD8\xFF"},  // JPEG
    {0, 4, "RIFF"},  // RIFF: WAV, AVI, WebP
    {0, 4, "OggS"},  // Ogg
    {0, 4, "fLaC"},  // FLAC
    {0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"},  // OLE: MSI, old Office
    {0, 16, "SQLite format 3\0"},  // SQLite
    {0, 8, "!<arch>\n"},  // ar, deb
    {0, 4, "MSCF"},  // cab
    {0, 4, "dex\n"},  // Android dex
    {0, 4, "\0asm"},  // WebAssembly
    {0, 5, "{\\rtf"},  // RTF
    {0, 4, "%!PS"},  // PostScript
    {0, 4, "xar!"},  // xar
    {0, 4, "\xED\xAB\xEE\xDB"},  // rpm
    {0, 4, "\x1A\x45\xDF\xA3"},  // Matroska, WebM
    {0, 4, "wOFF"},  // WOFF
    {0, 4, "wOF2"},  // WOFF2
    {0, 4, "ITSF"},  // CHM
    {0, 4, "LZIP"},  // lzip
    {0, 3, "#!/"},  // a script
    {0, 5, "<?xml"},  // XML
    {257, 5, "ustar"},  // tar
};

// Where the packer puts a header of a DOS program (COM, SYS, EXE) and of a
// Windows program: the offsets it may start at, [from, to).
constexpr uint64_t kDosHeaderEnd = 256;
constexpr uint64_t kPeHeaderFrom = 256;
constexpr uint64_t kPeHeaderEnd = 4096;

constexpr uint32_t kSmallDosFile = 64 * 1024;
constexpr uint8_t kDosSys = 2;
// The methods whose decoders work on 16-bit words: nrv2b, nrv2d and nrv2e /le16.
constexpr uint8_t kLe16Methods[] = {4, 7, 10};

const FormatHome* HomeOf(uint8_t format) {
  for (const FormatHome& home : kHomes) {
    if (home.format == format) return &home;
  }
  return nullptr;
}

bool IsLe16Method(uint8_t method) {
  for (uint8_t m : kLe16Methods) {
    if (m == method) return true;
  }
  return false;
}

bool OpensWith(const uint8_t* head, uint32_t count, const Signature& signature) {
  // The first byte alone settles nearly every miss, without a call.
  return signature.at + signature.length <= count &&
         head[signature.at] == static_cast<uint8_t>(signature.bytes[0]) &&
         memcmp(head + signature.at, signature.bytes, signature.length) == 0;
}

bool IsForeign(const uint8_t* head, uint32_t count) {
  for (const Signature& signature : kForeign) {
    if (OpensWith(head, count, signature)) return true;
  }
  return false;
}

bool IsKernelFormat(uint8_t format) {
  for (uint8_t f : kKernelFormats) {
    if (f == format) return true;
  }
  return false;
}

// Where the packer puts the header of a format found without its magic;
// formats without a measured place may lie anywhere.
bool PlacedAsPacked(const FormatHome& home, uint64_t offset) {
  if (home.dos16) return offset < kDosHeaderEnd;
  if (home.home == Home::Pe) return offset >= kPeHeaderFrom && offset < kPeHeaderEnd;
  return true;
}

// Where an ELF file's program header table ends, read by class and byte
// order; 0 when the header cannot describe a table: entries smaller than
// the entry's structure, or a table that does not lie within the file's
// size bytes. The offset is the file's to choose, up to 2^64 - 1: the
// table's end is compared by what is left past its start, never summed
// first, since the sum may wrap.
uint64_t ProgramTableEnd(const ReadWindow& w, bool elf64, bool big, uint64_t size) {
  const uint64_t table = elf64 ? (uint64_t{Read32(w, big ? 32 : 36, big)} << 32) |
                                     Read32(w, big ? 36 : 32, big)
                               : Read32(w, 28, big);
  const uint32_t entrySize = Read16(w, elf64 ? 54 : 42, big);
  const uint32_t entries = Read16(w, elf64 ? 56 : 44, big);
  const uint32_t structSize = elf64 ? 56 : 32;
  if (entries != 0 && entrySize < structSize) return 0;
  // Two 16-bit fields: the product stays below 2^32.
  const uint64_t tableSize = uint64_t{entries} * entrySize;
  if (table > size || tableSize > size - table) return 0;
  return table + tableSize;
}

// Where a PE file's sections end by its section table, read wholly from
// the head; 0 when the table is not all there.
uint64_t SectionsEnd(const ReadWindow& w, uint32_t pe) {
  constexpr uint32_t kSectionSize = 40;
  const uint64_t sections = ReadLe16(w, pe + 6);
  const uint64_t table = uint64_t{pe} + 24 + ReadLe16(w, pe + 20);
  if (table + kSectionSize * sections > w.count) return 0;
  uint64_t end = 0;
  for (uint64_t k = 0; k < sections; ++k) {
    const uint32_t at = static_cast<uint32_t>(table + kSectionSize * k);
    const uint64_t rawSize = ReadLe32(w, at + 16);
    const uint64_t rawEnd = rawSize == 0 ? 0 : ReadLe32(w, at + 20) + rawSize;
    if (rawEnd > end) end = rawEnd;
  }
  return end;
}

// Where a DOS program's load image ends by its MZ header: pages of 512
// bytes, the last holding the count at offset 2 (0: a full page); 0 when
// the two make no sense.
uint64_t DosImageEnd(const ReadWindow& w) {
  constexpr uint32_t kPage = 512;
  const uint32_t last = ReadLe16(w, 2);
  const uint64_t pages = ReadLe16(w, 4);
  if (pages == 0 || last >= kPage) return 0;
  return pages * kPage - (last == 0 ? 0 : kPage - last);
}

}  // namespace

namespace judging {

bool ProgramCut(const HeaderFields& f, const FileTraits& traits, uint64_t offset) {
  const FormatHome* home = HomeOf(f.format);
  if (home == nullptr || !FormatFitsFile(f.format, traits)) return false;
  if (home->home == Home::Pe || home->home == Home::Mz) {
    if (traits.programEnd > traits.size) return true;
  }
  if ((home->home != Home::Pe && !home->dos16) || f.compressedLength <= 0) return false;
  const uint64_t end = offset + f.headerSize + static_cast<uint64_t>(f.compressedLength);
  return end > traits.size;
}

}  // namespace judging

FileTraits TraitsOf(const uint8_t* head, uint32_t count, uint64_t size) {
  FileTraits traits;
  traits.size = size;
  const ReadWindow w = WindowOver(head, count, 0);
  const uint32_t first = ReadBe32(w, 0);
  traits.startsWithNoLink = count >= 4 && first == 0xFFFFFFFFu;
  if (first == 0x7F454C46u) {  // "\x7F" "ELF"
    traits.kind = FileKind::Elf;
    traits.elfBigEndian = ByteAt(w, 5) == 2;
    const bool big = traits.elfBigEndian;
    traits.elfMachine = static_cast<uint16_t>(Read16(w, 18, big));
    const uint64_t end = ProgramTableEnd(w, ByteAt(w, 4) == 2, big, size);
    if (end < kEarlyReach) traits.earlyFrom = static_cast<uint32_t>(end);
  } else if (first == 0xFEEDFACEu || first == 0xFEEDFACFu || first == 0xCEFAEDFEu ||
             first == 0xCFFAEDFEu) {
    traits.kind = FileKind::MachO;
    // The load commands follow the 28- or 32-byte header.
    const bool big = first == 0xFEEDFACEu || first == 0xFEEDFACFu;
    const uint64_t header = first == 0xFEEDFACEu || first == 0xCEFAEDFEu ? 28 : 32;
    const uint64_t end = header + Read32(w, 20, big);
    if (end < kEarlyReach) traits.earlyFrom = static_cast<uint32_t>(end);
  } else if ((first == 0xCAFEBABEu || first == 0xCAFEBABFu) && ReadBe32(w, 4) - 1 < 19) {
    traits.kind = FileKind::MachO;
  } else if (first == 0xCAFEBABEu && count >= 8) {
    // A Java class file opens with the same four bytes, then a version of 45 or more.
    traits.kind = FileKind::Foreign;
  } else if (ByteAt(w, 0) == 'M' && ByteAt(w, 1) == 'Z') {
    const uint32_t pe = ReadLe32(w, 0x3C);
    const bool isPe = pe <= 0xFFFFu && ReadBe32(w, pe) == 0x50450000u;  // "PE\0\0"
    traits.kind = isPe ? FileKind::Pe : FileKind::Mz;
    traits.programEnd = isPe ? SectionsEnd(w, pe) : DosImageEnd(w);
  } else if (IsForeign(head, count)) {
    traits.kind = FileKind::Foreign;
  }
  return traits;
}

bool FormatFitsFile(uint8_t format, const FileTraits& traits) {
  const FormatHome* home = HomeOf(format);
  if (home == nullptr) return false;
  switch (home->home) {
    case Home::Elf:
      return traits.kind == FileKind::Elf && traits.elfMachine == home->machine &&
             traits.elfBigEndian == home->bigEndian;
    case Home::Pe:
      return traits.kind == FileKind::Pe;
    case Home::Mz:
      return traits.kind == FileKind::Mz;
    case Home::MachO:
      return traits.kind == FileKind::MachO;
    case Home::Other:
      break;
  }
  if (traits.kind != FileKind::Other) return false;
  if (home->dos16 && traits.size > kSmallDosFile) return false;
  // A device driver's file opens with the link to the next driver, -1.
  return format != kDosSys || traits.startsWithNoLink;
}

bool IsEmbedded(uint8_t format, const FileTraits& traits) {
  const FormatHome* home = HomeOf(format);
  if (home == nullptr || IsKernelFormat(format)) return false;
  if (traits.kind == FileKind::Foreign) return true;
  if (home->home == Home::Other) {
    return (home->dos16 && traits.size > kSmallDosFile) || traits.kind != FileKind::Other;
  }
  switch (traits.kind) {
    case FileKind::Other:
      // A program of a system with a file kind of its own lies in a disk
      // image, firmware or data of no known kind only as a carried one.
      return true;
    case FileKind::Pe:
    case FileKind::Mz:
      // A Windows program is a DOS program too, and an rtm32 one opens
      // without a PE header.
      return home->home != Home::Pe && home->home != Home::Mz;
    default:
      return !FormatFitsFile(format, traits);
  }
}

bool HasEarlyBlock(uint8_t format) {
  const FormatHome* home = HomeOf(format);
  return home != nullptr && (home->home == Home::Elf || home->home == Home::MachO);
}

bool FitsWithoutMagic(const ReadWindow& header, const HeaderFields& fields,
                      const FileTraits& traits, uint64_t offset) {
  const FormatHome* home = HomeOf(fields.format);
  return fields.version >= kFirstMaglessVersion && fields.version <= kLastMaglessVersion &&
         home != nullptr && FormatFitsFile(fields.format, traits) &&
         PlacedAsPacked(*home, offset) &&
         (!IsLe16Method(fields.method) || home->dos16) &&
         (fields.headerSize != 32 || ByteAt(header, 30) == 0);
}
