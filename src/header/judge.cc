// Judging decoded headers, the search for headers without their magic, and
// the early block of ELF and Mach-O files.
#include "header/judge.h"

#include <string.h>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#endif

#include "header/bytes.h"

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
// A lone early block lies at this alignment; with its magic replaced, at
// most this far past the ELF program headers or the Mach-O load commands.
constexpr uint32_t kEarlyAlign = 4;
constexpr uint32_t kReplacedSlack = 64;
constexpr uint64_t kMostExpansion = 256;
// The methods whose decoders work on 16-bit words: nrv2b, nrv2d and nrv2e /le16.
constexpr uint8_t kLe16Methods[] = {4, 7, 10};
constexpr uint8_t kFirstMaglessVersion = 10;
constexpr uint8_t kLastMaglessVersion = 14;

const FormatHome* HomeOf(uint8_t format) {
  for (const FormatHome& home : kHomes) {
    if (home.format == format) return &home;
  }
  return nullptr;
}

bool Named(const char* name) { return name[0] != '?'; }

bool IsLe16Method(uint8_t method) {
  for (uint8_t m : kLe16Methods) {
    if (m == method) return true;
  }
  return false;
}

ReadWindow WindowOver(const uint8_t* bytes, uint32_t count, uint32_t at) {
  const uint32_t left = at < count ? count - at : 0;
  return ReadWindow{const_cast<uint8_t*>(bytes + (at < count ? at : count)),
                    static_cast<uint16_t>(left < kWindowSize ? left : kWindowSize)};
}

uint32_t Read32(const ReadWindow& w, uint32_t at, bool bigEndian) {
  return bigEndian ? ReadBe32(w, at) : ReadLe32(w, at);
}

uint32_t Read16(const ReadWindow& w, uint32_t at, bool bigEndian) {
  return bigEndian ? (ByteAt(w, at) << 8) | ByteAt(w, at + 1) : ReadLe16(w, at);
}

// The cheap test of one offset: a version of 10 to 14, a method with a name
// (2 to 10 and 14) and a level byte of 1 to 10.
bool MaglessCodes(uint32_t version, uint32_t method, uint32_t level) {
  return version - kFirstMaglessVersion <= kLastMaglessVersion - kFirstMaglessVersion &&
         (method - 2 <= 8 || method == 14) && level - 1 <= 9;
}

// Sixteen bytes, each lane compared at once (GCC and clang vectors). They
// pass through pointers only: a vector argument or result would change the
// calling convention on a 32-bit target without SSE.
typedef uint8_t Lanes __attribute__((vector_size(16)));

// Lanes of *ok for the offsets p to p + 15 that pass MaglessCodes are non-zero.
void MaglessLanes(const uint8_t* p, Lanes* ok) {
  Lanes version, method, level;
  memcpy(&version, p + 4, sizeof version);
  memcpy(&method, p + 6, sizeof method);
  memcpy(&level, p + 7, sizeof level);
  version -= kFirstMaglessVersion;
  level -= 1;
  const Lanes pastTwo = method - 2;
  *ok = (Lanes)(version <= (kLastMaglessVersion - kFirstMaglessVersion)) &
        ((Lanes)(pastTwo <= 8) | (Lanes)(method == 14)) & (Lanes)(level <= 9);
}

// Whether any of the 64 offsets from p may pass MaglessLanes, by its two
// rarest tests alone (the version and level bytes, reading up to p + 70):
// few blocks of any file pass, and those are tested in full.
bool MaglessInBlock(const uint8_t* p) {
  Lanes any = {};
  for (uint32_t k = 0; k < 64; k += sizeof(Lanes)) {
    Lanes version, level;
    memcpy(&version, p + k + 4, sizeof version);
    memcpy(&level, p + k + 7, sizeof level);
    version -= kFirstMaglessVersion;
    level -= 1;
    any |= (Lanes)(version <= (kLastMaglessVersion - kFirstMaglessVersion)) & (Lanes)(level <= 9);
  }
  uint64_t halves[2];
  memcpy(halves, &any, sizeof halves);
  return (halves[0] | halves[1]) != 0;
}

// The first offset from p, by steps of 64, whose block MaglessInBlock
// passes, or the first at or past stop (where no block fits any more).
uint32_t SkipMaglessBlocks(const uint8_t* bytes, uint32_t p, uint32_t stop) {
  while (p < stop && !MaglessInBlock(bytes + p)) p += 64;
  return p;
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define PAKPEEK_WIDE_SEARCH 1
// SkipMaglessBlocks in 32-byte vectors, where WideVectors says so.
typedef uint8_t WideLanes __attribute__((vector_size(32)));

__attribute__((target("avx2"))) uint32_t SkipMaglessBlocksWide(const uint8_t* bytes, uint32_t p,
                                                               uint32_t stop) {
  for (; p < stop; p += 64) {
    WideLanes any = {};
    for (uint32_t k = 0; k < 64; k += sizeof(WideLanes)) {
      WideLanes version, level;
      memcpy(&version, bytes + p + k + 4, sizeof version);
      memcpy(&level, bytes + p + k + 7, sizeof level);
      version -= kFirstMaglessVersion;
      level -= 1;
      any |= (WideLanes)(version <= (kLastMaglessVersion - kFirstMaglessVersion)) &
             (WideLanes)(level <= 9);
    }
    if (!_mm256_testz_si256((__m256i)any, (__m256i)any)) break;
  }
  return p;
}
#else
#define PAKPEEK_WIDE_SEARCH 0
#endif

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

// A Windows or DOS program's packed data follows its header in the file:
// in a file that is that program, data that runs past the file's end, or
// sections or a load image that its own tables end past it, were cut off.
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

// True, with checks->repaired the fields it decodes to, when the header in
// copy (which w shows) is sound in the file with its byte at set to value;
// copy is left as it was.
bool SoundWith(uint8_t* copy, const ReadWindow& w, uint32_t at, uint32_t value,
               uint64_t offset, const FileTraits& traits, HeaderChecks* checks) {
  const uint8_t was = copy[at];
  copy[at] = static_cast<uint8_t>(value);
  const HeaderFields edited = DecodeHeader(w, 0);
  const bool sound = IsSound(CheckInFile(w, edited, offset, traits));
  copy[at] = was;
  if (sound) {
    checks->oneEditAway = true;
    checks->repaired = edited;
  }
  return sound;
}

// The format byte of a header (with its magic).
constexpr uint32_t kFormatAt = 5;

// True, as SoundWith, for some value of the format byte of the header in
// copy. The format picks the header's length and so where its checksum
// lies: for each length (22, 27, 32), only the value that makes that
// checksum hold, when it is a format of that length, is tried.
bool SoundWithFormat(uint8_t* copy, const ReadWindow& w, uint8_t version, uint64_t offset,
                     const FileTraits& traits, HeaderChecks* checks) {
  static constexpr uint32_t kLengths[] = {22, 27, 32};
  for (const uint32_t length : kLengths) {
    uint32_t sum = 0;
    for (uint32_t at = 4; at + 1 < length; ++at) {
      if (at != kFormatAt) sum += copy[at];
    }
    for (uint32_t value = (copy[length - 1] + 251u - sum % 251u) % 251u; value <= 255;
         value += 251) {
      if (value != copy[kFormatAt] && HeaderSize(version, static_cast<uint8_t>(value)) == length &&
          SoundWith(copy, w, kFormatAt, value, offset, traits, checks)) {
        return true;
      }
    }
  }
  return false;
}

bool IsDigit(uint8_t byte) { return byte >= '0' && byte <= '9'; }

// The release "N.NN" or "NN.NN" that ends just before bytes[end] (which is
// within count), copied into out, when nothing numeric runs on before it.
bool ReleaseEndingAt(const uint8_t* bytes, uint32_t end, char* out) {
  if (end < 4 || !IsDigit(bytes[end - 1]) || !IsDigit(bytes[end - 2]) || bytes[end - 3] != '.' ||
      !IsDigit(bytes[end - 4])) {
    return false;
  }
  uint32_t start = end - 4;
  if (start > 0 && IsDigit(bytes[start - 1])) --start;
  if (start > 0 && (IsDigit(bytes[start - 1]) || bytes[start - 1] == '.')) return false;
  memcpy(out, bytes + start, end - start);
  out[end - start] = '\0';
  return true;
}

bool AnyLane(const Lanes* lanes) {
  uint64_t halves[2];
  memcpy(halves, lanes, sizeof halves);
  return (halves[0] | halves[1]) != 0;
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

HeaderChecks CheckHeader(const ReadWindow& header, const HeaderFields& f, uint64_t offset,
                         uint64_t fileSize) {
  HeaderChecks checks;
  const uint32_t levelByte = ByteAt(header, 7);
  checks.codesInUse = f.version >= 1 && Named(FormatName(f.format, false)) &&
                      Named(MethodName(f.method)) &&
                      (f.version < 10 || (levelByte >= 1 && levelByte <= 10));
  checks.checksumOk = f.version < 10 || f.storedChecksum == f.computedChecksum;
  const int64_t compressed = f.compressedLength;
  const int64_t uncompressed = f.uncompressedLength;
  const int64_t original = f.originalFileSize;
  const uint64_t size = fileSize;
  checks.lengthsFit = offset <= size && f.headerSize <= size - offset && compressed > 0 &&
                      compressed <= uncompressed && original > 0 &&
                      static_cast<uint64_t>(compressed) <= size &&
                      static_cast<uint64_t>(original) <= kMostExpansion * size;
  return checks;
}

HeaderChecks CheckInFile(const ReadWindow& header, const HeaderFields& fields, uint64_t offset,
                         const FileTraits& traits) {
  HeaderChecks checks = CheckHeader(header, fields, offset, traits.size);
  if (ProgramCut(fields, traits, offset)) checks.lengthsFit = false;
  return checks;
}

bool IsSound(const HeaderChecks& checks) {
  return checks.codesInUse && checks.checksumOk && checks.lengthsFit;
}

void CheckOneEdit(const ReadWindow& header, const HeaderFields& fields, uint64_t offset,
                  const FileTraits& traits, HeaderChecks* checks) {
  // Codes in use with the checksum holding, or with the lengths fitting,
  // are damage already (or none); below version 10 no checksum vouches
  // for an edit.
  if (fields.version < 10 || checks->checksumOk ||
      (checks->codesInUse && checks->lengthsFit)) {
    return;
  }
  constexpr uint32_t kLongest = 32;
  const uint32_t size = fields.headerSize;
  if (size < 10 || size > kLongest) return;
  uint8_t copy[kLongest] = {};
  const uint32_t count = header.count < kLongest ? header.count : kLongest;
  memcpy(copy, header.bytes, count);
  const ReadWindow w{copy, static_cast<uint16_t>(count)};
  // With codes not in use, the edited byte is the one code out of use;
  // with two of them out of use no one edit makes the header sound.
  uint32_t first = kFormatAt, last = size - 2;
  if (!checks->codesInUse) {
    const bool format = !Named(FormatName(copy[kFormatAt], false));
    const bool method = !Named(MethodName(copy[kFormatAt + 1]));
    const bool level = copy[kFormatAt + 2] < 1 || copy[kFormatAt + 2] > 10;
    if (format + method + level != 1) return;
    first = last = kFormatAt + (format ? 0 : method ? 1 : 2);
  }
  if (first == kFormatAt && SoundWithFormat(copy, w, fields.version, offset, traits, checks)) {
    return;
  }
  // Any later byte: the change of its value that makes the sum come out
  // as stored.
  const uint32_t delta = (fields.storedChecksum + 251u - fields.computedChecksum % 251u) % 251u;
  for (uint32_t k = first > kFormatAt ? first : kFormatAt + 1; k <= last && k < count; ++k) {
    const uint8_t was = copy[k];
    for (uint32_t value = (was + delta) % 251u; value <= 255; value += 251) {
      if (value != was && SoundWith(copy, w, k, value, offset, traits, checks)) return;
    }
  }
}

bool IsDamaged(const HeaderChecks& checks, const HeaderFields& fields) {
  if (fields.version < 10 || IsSound(checks)) return false;
  if (!checks.codesInUse) return checks.oneEditAway;
  return checks.checksumOk || checks.lengthsFit || checks.oneEditAway;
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

bool IsMagicAt(const uint8_t* bytes, uint32_t count, uint32_t at) {
  return at <= count && count - at >= 4 && memcmp(bytes + at, "UPX!", 4) == 0;
}

uint32_t NextMaglessCandidate(const uint8_t* bytes, uint32_t count, uint32_t from, uint32_t to) {
  if (to > count) to = count;
  uint32_t p = from;
  // Sixteen offsets a step while the level bytes of all sixteen are in the bytes.
  constexpr uint32_t kReach = 7 + 16;
  // Blocks of 64 offsets are passed at once where their rarest tests
  // fail for all (and their bytes are there); checkedTo ends the block
  // that passed them, tested sixteen at a time.
  constexpr uint32_t kBlockReach = 7 + 64;
  uint32_t checkedTo = p;
#if PAKPEEK_WIDE_SEARCH
  const bool wide = WideVectors();
#endif
  while (p < to && count >= kReach && p <= count - kReach) {
    if (p >= checkedTo && count >= kBlockReach && p <= count - kBlockReach) {
      const uint32_t stop = to < count - kBlockReach + 1 ? to : count - kBlockReach + 1;
#if PAKPEEK_WIDE_SEARCH
      const uint32_t passed =
          wide ? SkipMaglessBlocksWide(bytes, p, stop) : SkipMaglessBlocks(bytes, p, stop);
#else
      const uint32_t passed = SkipMaglessBlocks(bytes, p, stop);
#endif
      if (passed != p) {
        p = passed;
        continue;
      }
      checkedTo = p + 64;
    }
    Lanes ok;
    MaglessLanes(bytes + p, &ok);
    if (AnyLane(&ok)) {
      for (uint32_t lane = 0; lane < 16; ++lane) {
        if (ok[lane] != 0) return p + lane < to ? p + lane : kNoHeader;
      }
    }
    p += 16;
  }
  const ReadWindow w = WindowOver(bytes, count, 0);
  for (; p < to; ++p) {
    if (MaglessCodes(ByteAt(w, p + 4), ByteAt(w, p + 6), ByteAt(w, p + 7))) return p;
  }
  return kNoHeader;
}

EarlyBlock EarlyBlockOf(const uint8_t* head, uint32_t count, const HeaderFields& header,
                        uint64_t headerOffset) {
  EarlyBlock found;
  if (!HasEarlyBlock(header.format)) return found;
  const bool bigEndian = LayoutOf(header.format) == LayoutClass::Big32;
  const uint32_t original = static_cast<uint32_t>(header.originalFileSize);
  uint64_t end = count < kEarlyReach ? count : kEarlyReach;
  if (end > headerOffset) end = headerOffset;
  const ReadWindow w = WindowOver(head, count, 0);
  EarlyBlock replaced;
  for (uint32_t at = 0; at + kEarlyBlockSize <= end; ++at) {
    if (head[at + 6] != header.version || head[at + 7] != header.format) continue;
    const uint32_t blockOriginal = Read32(w, at + 12, bigEndian);
    const uint32_t blockSize = Read32(w, at + 16, bigEndian);
    const bool zeroed = blockOriginal == 0 || blockSize == 0;
    EarlyBlock block;
    block.found = true;
    block.offset = at;
    memcpy(block.magic, head + at, 4);
    block.sizesZeroed = zeroed;
    if (IsMagicAt(head, count, at)) return block;
    // With the magic gone, the original size, or both sizes zeroed behind
    // a length, must say that this is the block.
    const uint32_t length = Read16(w, at + 4, bigEndian);
    if (!replaced.found &&
        ((original != 0 && blockOriginal == original) ||
         (length != 0 && blockOriginal == 0 && blockSize == 0))) {
      replaced = block;
      replaced.magicReplaced = true;
    }
  }
  return replaced;
}

EarlyBlock LoneEarlyBlock(const uint8_t* head, uint32_t count, const FileTraits& traits) {
  EarlyBlock found;
  if (traits.earlyFrom == 0) return found;
  // The packer's loader reads the block from the file's first page, which
  // also holds the program headers or load commands and what the stub puts
  // after them (notes, a loader): past them within the first 4096 bytes,
  // the smallest page of every target, at a 4-byte boundary, as its 32-bit
  // fields and the tables before it are aligned. A block whose magic is
  // gone has nothing but its fields to vouch for it: only right after the
  // tables is it believed.
  const uint32_t end = count < kEarlyReach ? count : kEarlyReach;
  const uint32_t nearEnd = traits.earlyFrom + kReplacedSlack;
  const ReadWindow w = WindowOver(head, count, 0);
  const uint32_t from = (traits.earlyFrom + kEarlyAlign - 1) / kEarlyAlign * kEarlyAlign;
  for (uint32_t at = from; at + kEarlyBlockSize <= end; at += kEarlyAlign) {
    if (at > nearEnd && !IsMagicAt(head, count, at)) continue;
    const uint8_t version = head[at + 6];
    if (version < kFirstMaglessVersion || version > kLastMaglessVersion) continue;
    const uint8_t format = head[at + 7];
    if (!HasEarlyBlock(format) || !FormatFitsFile(format, traits)) continue;
    const bool bigEndian = LayoutOf(format) == LayoutClass::Big32;
    const uint32_t length = Read16(w, at + 4, bigEndian);
    const uint64_t original = Read32(w, at + 12, bigEndian);
    const uint64_t blockSize = Read32(w, at + 16, bigEndian);
    // A block is never larger than the whole.
    if (length == 0 || original > kMostExpansion * traits.size || blockSize == 0 ||
        blockSize > original) {
      continue;
    }
    found.found = true;
    found.offset = at;
    memcpy(found.magic, head + at, 4);
    found.magicReplaced = !IsMagicAt(head, count, at);
    found.version = version;
    found.format = format;
    found.originalSize = static_cast<uint32_t>(original);
    return found;
  }
  return found;
}

bool OutgrowsFile(const EarlyBlock& block, const FileTraits& traits) {
  return block.originalSize > traits.size;
}

bool MatchesEarlyBlock(const HeaderFields& fields, const EarlyBlock& block) {
  return fields.version == block.version && fields.format == block.format &&
         static_cast<uint32_t>(fields.originalFileSize) == block.originalSize;
}

bool ReleaseBefore(const uint8_t* bytes, uint32_t count, uint32_t at, char* out) {
  return at >= 1 && at <= count && bytes[at - 1] == 0 && ReleaseEndingAt(bytes, at - 1, out);
}

bool BannerRelease(const uint8_t* bytes, uint32_t count, char* out) {
  static constexpr char kBanner[] = "$Id: UPX ";
  constexpr uint32_t kBannerLength = sizeof kBanner - 1;
  bool named = false;
  for (uint32_t at = 0; at + kBannerLength <= count; ++at) {
    const void* hit = memchr(bytes + at, '$', count - at);
    if (hit == nullptr) break;
    at = static_cast<uint32_t>(static_cast<const uint8_t*>(hit) - bytes);
    if (at + kBannerLength > count || memcmp(bytes + at, kBanner, kBannerLength) != 0) continue;
    // The release runs to the next space: "3.96" or "10.01", nothing else.
    const uint32_t from = at + kBannerLength;
    uint32_t end = from;
    while (end < count && end - from <= kReleaseRoom && bytes[end] != ' ') ++end;
    char release[kReleaseRoom + 1];
    if (end >= count || bytes[end] != ' ' || !ReleaseEndingAt(bytes, end, release) ||
        strlen(release) != end - from) {
      continue;
    }
    if (named && strcmp(release, out) != 0) return false;
    memcpy(out, release, sizeof release);
    named = true;
  }
  return named;
}
