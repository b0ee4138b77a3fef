// The judgement of decoded headers, the formats' homes, the search for
// headers without their magic and the early block, on bytes laid by the
// fixture writer.
#include "header/judge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "fixture.h"

namespace {

using fixture::Bytes;

// The window points into bytes and copies nothing, so bytes must outlive it. A temporary is fine
// when the window is used up in the same expression, as in
// DecodeHeader(WindowOf(PackerHeader(values)), 0). The length is cut to 16 bits, so at most 65535
// bytes may follow at, and at must not pass the end.
ReadWindow WindowOf(const Bytes& bytes, size_t at = 0) {
  return ReadWindow{const_cast<uint8_t*>(bytes.data() + at),
                    static_cast<uint16_t>(bytes.size() - at)};
}

// A 64-bit little-endian ELF file head of machine, or a 32-bit big-endian one.
Bytes ElfHead(uint16_t machine, bool bigEndian, size_t size = 4096) {
  // The head is filled with zeros, so the header fields not set below read as 0. The size must be
  // at least 57, since byte 56 is written in the 64-bit case.
  Bytes file(size, 0);
  // Byte 4 is the ELF class (1 for 32-bit, 2 for 64-bit) and byte 5 the byte order (1 little, 2
  // big). bigEndian picks both at once, which is why the field offsets below differ between the
  // two branches.
  fixture::PlaceAt(&file, 0, Bytes{0x7F, 'E', 'L', 'F', uint8_t(bigEndian ? 1 : 2),
                                   uint8_t(bigEndian ? 2 : 1), 1});
  if (bigEndian) {
    // The machine takes bytes 18 and 19 in the file's own order: 20 is laid here as 00 14, while
    // the little-endian branch lays 183 as B7 00. A reader that ignores byte 5 would get another
    // machine.
    file[18] = uint8_t(machine >> 8), file[19] = uint8_t(machine);
    // The field starts at byte 28 in a 32-bit head; big-endian puts its low byte last, at 31.
    file[31] = 52;               // program headers at 52
    file[43] = 32, file[45] = 2;  // two of 32 bytes: they end at 116
  } else {
    file[18] = uint8_t(machine), file[19] = uint8_t(machine >> 8);
    file[32] = 64;               // program headers at 64
    // In a 64-bit head the entry size is at 54 and the entry count at 56, low byte first: 64 + 2 *
    // 56 = 176, the earlyFrom that the early block tests build on.
    file[54] = 56, file[56] = 2;  // two of 56 bytes: they end at 176
  }
  return file;
}

// The filler is 0x20, not 0, so a field read past start gives a large number. In MzHead the PE
// offset at byte 60 reads as 0x20202020, far outside the file, and the file stays a plain MZ.
Bytes Starting(const Bytes& start, size_t size = 4096) {
  Bytes file(size, 0x20);
  fixture::PlaceAt(&file, 0, start);
  return file;
}

Bytes PeHead() { return fixture::SampleWin32Pe(); }
Bytes MzHead() { return Starting(Bytes{'M', 'Z'}); }
// A thin 64-bit little-endian Mach-O head, whose fixed part is 32 bytes long.
Bytes MachOHead() {
  Bytes file = Starting(Bytes{0xCF, 0xFA, 0xED, 0xFE, 7, 0, 0, 1});
  // With the filler left in place, the size of the load commands would read as 0x20202020 and
  // their end would lie beyond kEarlyReach. Zeroed, they end where the fixed part does, at 32.
  for (size_t at = 8; at < 32; ++at) file[at] = 0;  // no load commands
  return file;
}
// Java class files open with the same four bytes. What tells them apart is the big-endian number
// that follows: 2 architectures here, 52 in the class files of the tests.
Bytes FatHead() { return Starting(Bytes{0xCA, 0xFE, 0xBA, 0xBE, 0, 0, 0, 2}); }
Bytes TextHead(size_t size = 4096) { return Starting(fixture::AsciiBytes("# notes\n"), size); }

// The whole file is passed as its head, so count and size are equal, and a test sets the file size
// by the number of bytes it lays.
FileTraits Traits(const Bytes& file) {
  return TraitsOf(file.data(), static_cast<uint32_t>(file.size()), file.size());
}

// A base that passes the checks for an ELF format in a 4096-byte file: 1000 <= 3000, and 3500 is
// neither 0 nor over 256 times the file. Tests change one value at a time, so that a failing check
// can be traced to that value.
fixture::HeaderValues Values(uint8_t format) {
  fixture::HeaderValues values;
  values.version = 13;
  values.format = format;
  values.method = 14;
  values.level = 9;
  values.uncompressedLength = 3000;
  values.compressedLength = 1000;
  values.originalFileSize = 3500;
  return values;
}

}  // namespace

// Each row also states the machine and earlyFrom, so a kind that has neither must leave them at 0.
// Near misses are rows too: a zip signature cut to three bytes, and a file too short for the ELF
// magic, both fall to Other.
TEST(TraitsOf, KindsOfFile) {
  const struct {
    const char* name;
    Bytes file;
    FileKind kind;
    uint16_t machine;
    uint32_t earlyFrom;
  } cases[] = {
      {"ELF amd64", ElfHead(62, false), FileKind::Elf, 62, 176},
      {"ELF ppc32, big-endian", ElfHead(20, true), FileKind::Elf, 20, 116},
      {"PE", PeHead(), FileKind::Pe, 0, 0},
      {"MZ without PE", MzHead(), FileKind::Mz, 0, 0},
      {"Mach-O 64-bit", MachOHead(), FileKind::MachO, 0, 32},
      {"fat Mach-O", FatHead(), FileKind::MachO, 0, 0},
      {"Java class: the fat magic, then version 52",
       Starting(Bytes{0xCA, 0xFE, 0xBA, 0xBE, 0, 0, 0, 52}), FileKind::Foreign, 0, 0},
      {"zip", Starting(Bytes{'P', 'K', 3, 4}), FileKind::Foreign, 0, 0},
      {"PDF", Starting(fixture::AsciiBytes("%PDF-1.7")), FileKind::Foreign, 0, 0},
      {"PNG", Starting(Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}), FileKind::Foreign, 0,
       0},
      {"gzip", Starting(Bytes{0x1F, 0x8B, 8, 0}), FileKind::Foreign, 0, 0},
      {"tar: ustar at 257", [] {
         Bytes tar(4096, 0);
         fixture::PlaceAt(&tar, 257, fixture::AsciiBytes("ustar"));
         return tar;
       }(), FileKind::Foreign, 0, 0},
      {"two bytes of a zip signature", Starting(Bytes{'P', 'K', 3}), FileKind::Other, 0, 0},
      {"text", TextHead(), FileKind::Other, 0, 0},
      {"three bytes", Bytes{0x7F, 'E', 'L'}, FileKind::Other, 0, 0},
  };
  for (const auto& c : cases) {
    const FileTraits traits = Traits(c.file);
    EXPECT_EQ(c.kind, traits.kind) << c.name;
    EXPECT_EQ(c.machine, traits.elfMachine) << c.name;
    EXPECT_EQ(c.earlyFrom, traits.earlyFrom) << c.name;
  }
}

// Where a Windows program's sections end by its section table, and a DOS
// program's load image by its page counts; 0 where the head shows neither.
TEST(TraitsOf, WhereTheProgramEnds) {
  const auto mz = [](uint16_t last, uint16_t pages) {
    Bytes file = Starting(fixture::AsciiBytes("MZ"));
    file[2] = uint8_t(last), file[3] = uint8_t(last >> 8);
    file[4] = uint8_t(pages), file[5] = uint8_t(pages >> 8);
    return file;
  };
  const Bytes pe = PeHead();
  const struct {
    const char* name;
    Bytes file;
    uint32_t count;
    uint64_t end;
  } cases[] = {
      {"PE: the resources end the file", pe, 4096, 0x4000},
      {"PE: its section table past the bytes read", pe, 0x1C8 + 20, 0},
      {"MZ: three pages, 0x90 bytes in the last", mz(0x90, 3), 4096, 2 * 512 + 0x90},
      {"MZ: three full pages", mz(0, 3), 4096, 3 * 512},
      {"MZ: no pages", mz(0x90, 0), 4096, 0},
      {"MZ: more bytes in the last page than it holds", mz(512, 3), 4096, 0},
      {"ELF", ElfHead(62, false), 4096, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.end, TraitsOf(c.file.data(), c.count, 1u << 20).programEnd) << c.name;
  }
}

// The program header table as the ELF header gives it, hostile values
// among them: only a table that lies within the file, of entries that hold
// the entry's structure (56 bytes, or 32 in a 32-bit file), sets where the
// early search starts.
TEST(TraitsOf, ProgramHeaderTableMustLieWithinTheFile) {
  const struct {
    const char* name;
    bool elf64;
    uint64_t offset;
    uint16_t entrySize;
    uint16_t entries;
    size_t fileSize;
    uint32_t earlyFrom;
  } cases[] = {
      {"two of 56 at 64", true, 64, 56, 2, 4096, 176},
      {"ends at the file's last byte", true, 64, 56, 2, 176, 176},
      {"ends one byte past the file", true, 64, 56, 2, 175, 0},
      {"offset near 2^64: its end would wrap to 12", true, UINT64_MAX - 99, 56, 2, 4096, 0},
      {"offset 2^64 - 1, no entries", true, UINT64_MAX, 0, 0, 4096, 0},
      {"offset past the file, no entries", true, 5000, 0, 0, 4096, 0},
      {"count times size past 32 bits' worth of file", true, 64, 0xFFFF, 0xFFFF, 4096, 0},
      {"entries of 8 bytes", true, 64, 8, 2, 4096, 0},
      {"entries one byte short", true, 64, 55, 2, 4096, 0},
      {"entries of 0 bytes", true, 64, 0, 5, 4096, 0},
      {"entries larger than the structure", true, 64, 64, 2, 4096, 192},
      {"no entries: where the table would start", true, 64, 0, 0, 4096, 64},
      {"32-bit: two of 32 at 52", false, 52, 32, 2, 4096, 116},
      {"32-bit: entries of 31 bytes", false, 52, 31, 2, 4096, 0},
      {"32-bit: offset near 2^32", false, 0xFFFFFFF0u, 32, 2, 4096, 0},
  };
  for (const auto& c : cases) {
    Bytes file = ElfHead(62, !c.elf64, c.fileSize);
    if (c.elf64) {  // little-endian
      for (int k = 0; k < 8; ++k) file[32 + k] = uint8_t(c.offset >> (8 * k));
      file[54] = uint8_t(c.entrySize), file[55] = uint8_t(c.entrySize >> 8);
      file[56] = uint8_t(c.entries), file[57] = uint8_t(c.entries >> 8);
    } else {  // big-endian
      for (int k = 0; k < 4; ++k) file[28 + k] = uint8_t(c.offset >> (24 - 8 * k));
      file[42] = uint8_t(c.entrySize >> 8), file[43] = uint8_t(c.entrySize);
      file[44] = uint8_t(c.entries >> 8), file[45] = uint8_t(c.entries);
    }
    EXPECT_EQ(c.earlyFrom, Traits(file).earlyFrom) << c.name;
  }
}

// Each row of the formats' homes: a file it fits and one it does not.
TEST(FormatFitsFile, EachHome) {
  // The four FF bytes are what sets startsWithNoLink. TextHead, the other file of the dos/sys row,
  // is small enough but lacks them.
  const Bytes sys = Starting(Bytes{0xFF, 0xFF, 0xFF, 0xFF});
  const struct {
    uint8_t format;
    Bytes fits;
    Bytes not_;
  } cases[] = {
      {1, TextHead(), TextHead(65537)},      // dos/com: 64 KiB at most
      {2, sys, TextHead()},                  // dos/sys: opens with FF FF FF FF
      {3, MzHead(), PeHead()},               // dos/exe
      {4, MzHead(), TextHead()},             // djgpp2/coff
      {5, MzHead(), ElfHead(3, false)},      // watcom/le
      {7, MzHead(), TextHead()},             // dos/exe#obsolete
      {8, MzHead(), TextHead()},             // tmt/adam
      {9, PeHead(), MzHead()},               // win32/pe
      {21, PeHead(), TextHead()},            // arm/pe
      {36, PeHead(), MachOHead()},           // win64/pe
      {10, ElfHead(3, false), ElfHead(62, false)},   // linux.exec/i386
      {12, ElfHead(3, false), PeHead()},             // linux/i386
      {14, ElfHead(3, false), TextHead()},           // linux.sh/i386
      {20, ElfHead(3, false), ElfHead(3, true)},     // linux/elfi386
      {22, ElfHead(62, false), ElfHead(3, false)},   // linux/amd64
      {23, ElfHead(40, false), ElfHead(40, true)},   // linux/arm
      {24, ElfHead(3, false), TextHead()},           // bsd.exec/i386
      {25, ElfHead(3, false), TextHead()},           // freebsd/i386
      {30, ElfHead(8, false), ElfHead(8, true)},     // linux/mipsel
      {39, ElfHead(21, false), ElfHead(20, true)},   // linux/ppc64le
      {42, ElfHead(183, false), ElfHead(62, false)}, // linux/arm64
      {132, ElfHead(20, true), ElfHead(20, false)},  // linux/ppc32
      {133, ElfHead(40, true), ElfHead(40, false)},  // linux/armeb
      {137, ElfHead(8, true), ElfHead(8, false)},    // linux/mips
      {29, MachOHead(), ElfHead(3, false)},  // macho/i386
      {32, MachOHead(), TextHead()},         // macho/arm
      {33, MachOHead(), TextHead()},         // dylib/i386
      {34, FatHead(), PeHead()},             // macho/amd64
      {35, MachOHead(), TextHead()},         // dylib/amd64
      {37, MachOHead(), TextHead()},         // macho/arm64
      {38, MachOHead(), TextHead()},         // macho/ppc64le
      {41, MachOHead(), TextHead()},         // dylib/ppc64le
      {131, MachOHead(), TextHead()},        // macho/ppc32
      {134, FatHead(), TextHead()},          // macho/fat
      {138, MachOHead(), TextHead()},        // dylib/ppc32
      {15, TextHead(), ElfHead(3, false)},   // vmlinuz/i386
      {16, TextHead(), PeHead()},            // bvmlinuz/i386
      {18, TextHead(), MzHead()},            // ps1/exe
      {19, TextHead(), ElfHead(3, false)},   // vmlinux/i386
      {27, TextHead(), ElfHead(62, false)},  // vmlinux/amd64
      {28, TextHead(), MachOHead()},         // vmlinux/arm
      {31, TextHead(), PeHead()},            // vmlinuz/arm
      {40, TextHead(), MzHead()},            // vmlinux/ppc64le
      {129, TextHead(), MzHead()},           // atari/tos
      {135, TextHead(), ElfHead(40, true)},  // vmlinux/armeb
      {136, TextHead(), ElfHead(20, true)},  // vmlinux/ppc32
  };
  // Both directions are needed: a function that returns true for everything would pass the first
  // line, one that returns false the second. Many of the second files are near misses, such as the
  // right CPU in the wrong byte order. The cast to int makes a failure print the number instead of
  // a character.
  for (const auto& c : cases) {
    EXPECT_TRUE(FormatFitsFile(c.format, Traits(c.fits))) << int(c.format);
    EXPECT_FALSE(FormatFitsFile(c.format, Traits(c.not_))) << int(c.format);
  }
  // Codes without a name must fit nowhere. The text file is the strictest choice here, since the
  // formats without a signature of their own, such as the kernel images, do accept it.
  for (const uint8_t unnamed : {0, 6, 11, 43, 128, 130, 139, 255}) {
    EXPECT_FALSE(FormatFitsFile(unnamed, Traits(TextHead()))) << int(unnamed);
  }
}

TEST(CheckHeader, SoundDamagedOrNeither) {
  // Rows with kSum have a checksum that matches their other values, however odd those are, so the
  // checksum does not fail along with the codes or the lengths. The rows with 7 break it on
  // purpose.
  constexpr int kSum = fixture::kCorrectChecksum;
  struct Case {
    const char* name;
    Bytes header;
    uint64_t offset;
    uint64_t fileSize;
    // The expected checks, judged apart from one another: a bad code leaves the other two true,
    // and a bad length leaves the checksum true.
    bool codes, checksum, lengths;
  };
  // The order is uncompressed length, compressed length, original size, then the checksum.
  const auto laid = [](uint8_t version, uint8_t format, uint8_t method, uint8_t level,
                       uint32_t u, uint32_t c, uint32_t o, int sum) {
    return fixture::PackerHeaderOf(version, format, method, level, u, c, o, 0, 0, sum);
  };
  // The length rows sit on the limits. 256 * 4096 = 1048576 is still accepted as original size and
  // 1048577 is not. 5000 is below its uncompressed 9000 but over the 4096-byte file. At offset
  // 4070 only 26 bytes remain, too few for the header.
  const Case cases[] = {
      {"sound", laid(13, 22, 14, 9, 3000, 1000, 3500, kSum), 0, 4096, true, true, true},
      {"checksum edited", laid(13, 22, 14, 9, 3000, 1000, 3500, 7), 0, 4096, true, false, true},
      {"checksum and lengths edited", laid(13, 22, 14, 9, 3000, 0, 3500, 7), 0, 4096, true,
       false, false},
      {"version 9 has no checksum", laid(9, 22, 14, 9, 3000, 1000, 3500, kSum), 0, 4096, true,
       true, true},
      {"compressed 0", laid(13, 22, 14, 9, 3000, 0, 3500, kSum), 0, 4096, true, true, false},
      {"compressed over uncompressed", laid(13, 22, 14, 9, 999, 1000, 3500, kSum), 0, 4096,
       true, true, false},
      {"compressed over the file", laid(13, 22, 14, 9, 9000, 5000, 9500, kSum), 0, 4096, true,
       true, false},
      {"original 0", laid(13, 22, 14, 9, 3000, 1000, 0, kSum), 0, 4096, true, true, false},
      {"original negative", laid(13, 22, 14, 9, 3000, 1000, 0x80000000u, kSum), 0, 4096, true,
       true, false},
      {"original over 256 times the file", laid(13, 22, 14, 9, 3000, 1000, 1048577, kSum), 0,
       4096, true, true, false},
      {"original 256 times the file", laid(13, 22, 14, 9, 3000, 1000, 1048576, kSum), 0, 4096,
       true, true, true},
      {"header past the end of the file", laid(13, 22, 14, 9, 3000, 1000, 3500, kSum), 4070,
       4096, true, true, false},
      {"Com16 keeps no original size", laid(13, 1, 4, 5, 3000, 1000, 0, kSum), 0, 4096, true,
       true, true},
      {"version 0", laid(0, 22, 14, 9, 3000, 1000, 3500, kSum), 0, 4096, false, true, true},
      {"format without a name", laid(13, 6, 14, 9, 3000, 1000, 3500, kSum), 0, 4096, false,
       true, true},
      {"method without a name", laid(13, 22, 13, 9, 3000, 1000, 3500, kSum), 0, 4096, false,
       true, true},
      {"level 0", laid(13, 22, 14, 0, 3000, 1000, 3500, kSum), 0, 4096, false, true, true},
      {"level byte 0x19", laid(13, 22, 14, 0x19, 3000, 1000, 3500, kSum), 0, 4096, false, true,
       true},
      {"level 10", laid(13, 22, 14, 10, 3000, 1000, 3500, kSum), 0, 4096, true, true, true},
  };
  for (const Case& c : cases) {
    // The window holds the header alone. The offset and file size given to CheckHeader are plain
    // numbers, so a header at 4070 of 4096 needs no file of that size.
    const ReadWindow w = WindowOf(c.header);
    const HeaderFields fields = DecodeHeader(w, 0);
    const HeaderChecks checks = CheckHeader(w, fields, c.offset, c.fileSize);
    EXPECT_EQ(c.codes, checks.codesInUse) << c.name;
    EXPECT_EQ(c.checksum, checks.checksumOk) << c.name;
    EXPECT_EQ(c.lengths, checks.lengthsFit) << c.name;
    EXPECT_EQ(c.codes && c.checksum && c.lengths, IsSound(checks)) << c.name;
    // Both failing is damage only one edit away from sound (CheckOneEdit).
    EXPECT_EQ(c.codes && fields.version >= 10 && c.checksum != c.lengths,
              IsDamaged(checks, fields))
        << c.name;
  }
}

// "\n\n\t\t" after a stray magic is version 10, format 10, method 9, level 9:
// codes in use, but text cannot also fit the checksum or the lengths.
TEST(CheckHeader, TextAfterAStrayMagicIsNoHeader) {
  // From byte 8 on, the fields are made of letters and spaces. Four such bytes read as a number of
  // at least 0x20202020, far more than the 5000-byte file allows.
  const Bytes text = fixture::AsciiBytes("UPX!\n\n\t\tand then a line of plain words\n");
  const ReadWindow w = WindowOf(text);
  const HeaderFields fields = DecodeHeader(w, 0);
  const HeaderChecks checks = CheckHeader(w, fields, 0, 5000);
  EXPECT_TRUE(checks.codesInUse);
  EXPECT_FALSE(IsSound(checks));
  EXPECT_FALSE(IsDamaged(checks, fields));
}

// Every byte of the codes, lengths and filter of a sound header edited in
// turn: the checksum fails, and the codes or the lengths may fail too; the
// header is still one edit away from sound, so damaged. Bytes that were
// never a header are not.
TEST(CheckOneEdit, OneByteFromSound) {
  FileTraits traits;
  traits.size = 4096;
  int needEdit = 0, codes = 0;
  for (const uint8_t format : {uint8_t{1}, uint8_t{3}, uint8_t{22}, uint8_t{132}}) {
    const Bytes sound = fixture::PackerHeader(Values(format));
    const uint8_t size = fixture::HeaderSizeOf(13, format);
    for (uint32_t k = 5; k + 1 < size; ++k) {
      for (const uint8_t flip : {uint8_t{0xA5}, uint8_t{0x80}}) {
        Bytes edited = sound;
        edited[k] ^= flip;
        const ReadWindow w = WindowOf(edited);
        const HeaderFields fields = DecodeHeader(w, 0);
        HeaderChecks checks = CheckInFile(w, fields, 0, traits);
        CheckOneEdit(w, fields, 0, traits, &checks);
        if (checks.checksumOk || (checks.codesInUse && checks.lengthsFit)) continue;
        ++needEdit;
        codes += !checks.codesInUse;
        EXPECT_TRUE(checks.oneEditAway) << int(format) << " byte " << k << " ^ " << int(flip);
        EXPECT_TRUE(IsDamaged(checks, fields)) << int(format) << " byte " << k;
      }
    }
  }
  EXPECT_GT(needEdit, 8);
  EXPECT_GT(codes, 8);
  const struct {
    const char* name;
    Bytes bytes;
  } never[] = {
      {"text after codes in use", fixture::AsciiBytes("UPX!\n\n\t\tand then a line of words\n")},
      {"two lengths edited", [] {
         Bytes two = fixture::PackerHeader(Values(22));
         two[16] ^= 0xFF, two[17] ^= 0xFF, two[20] ^= 0xFF, two[23] ^= 0x7F;
         return two;
       }()},
      {"two codes edited", [] {
         Bytes two = fixture::PackerHeader(Values(22));
         two[5] ^= 0x80, two[7] ^= 0x80;
         return two;
       }()},
      // An ELF file's early block, its codes not in use, then the next block's zeros.
      {"an early block", Bytes{'U', 'P', 'X', '!', 0x48, 0x0E, 13, 22, 0, 0, 0, 0, 0x80, 0x1A,
                               6, 0, 0x80, 0x1A, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  traits.size = 5000;
  for (const auto& c : never) {
    const ReadWindow w = WindowOf(c.bytes);
    const HeaderFields fields = DecodeHeader(w, 0);
    HeaderChecks checks = CheckInFile(w, fields, 0, traits);
    CheckOneEdit(w, fields, 0, traits, &checks);
    EXPECT_FALSE(checks.oneEditAway) << c.name;
    EXPECT_FALSE(IsDamaged(checks, fields)) << c.name;
  }
}

// A Windows or DOS program's data follows its header: cut short, the file
// that is the program no longer holds it. In a file of no such kind the
// header is judged by CheckHeader's lengths alone.
TEST(CheckInFile, DataOrSectionsPastTheEndOfTheProgram) {
  const Bytes pe = PeHead();  // a win32/pe header at 0x3E0, 14563 bytes of data after it
  const Bytes header(pe.begin() + 0x3E0, pe.begin() + 0x400);
  const ReadWindow w = WindowOf(header);
  const HeaderFields fields = DecodeHeader(w, 0);
  const uint64_t end = 0x400 + 14563;
  const struct {
    const char* name;
    uint64_t size;
    bool program;
    bool fits;
  } cases[] = {
      {"whole", pe.size(), true, true},
      {"with data appended", pe.size() + 5000, true, true},
      // The section table ends the resources at 0x4000.
      {"cut by 100 bytes, into its resources", pe.size() - 100, true, false},
      {"cut a byte before the data's end", end - 1, true, false},
      {"the same in data of no known kind", end - 1, false, true},
  };
  for (const auto& c : cases) {
    const Bytes head = c.program ? pe : TextHead(0x400);
    const FileTraits traits = TraitsOf(head.data(), 0x400, c.size);
    const HeaderChecks checks = CheckInFile(w, fields, 0x3E0, traits);
    EXPECT_TRUE(checks.codesInUse && checks.checksumOk) << c.name;
    EXPECT_EQ(c.fits, checks.lengthsFit) << c.name;
    EXPECT_EQ(!c.fits, IsDamaged(checks, fields)) << c.name;
  }
}

// The file is the same amd64 ELF in all rows, so the outcome depends on the header alone. Versions
// 9 and 15 lie just outside the accepted range, 10 and 14 on its ends.
TEST(FitsWithoutMagic, FurtherChecks) {
  const Bytes elf = ElfHead(62, false);
  const struct {
    const char* name;
    uint8_t version, format, method;
    uint8_t byte30;
    bool fits;
  } cases[] = {
      {"version 13 linux/amd64 lzma", 13, 22, 14, 0, true},
      {"version 10", 10, 22, 14, 0, true},
      {"version 14", 14, 22, 14, 0, true},
      {"version 9", 9, 22, 14, 0, false},
      {"version 15", 15, 22, 14, 0, false},
      {"format of another CPU", 13, 42, 14, 0, false},
      {"an le16 method in ELF", 13, 22, 10, 0, false},
      {"byte 30 not zero", 13, 22, 14, 1, false},
  };
  for (const auto& c : cases) {
    fixture::HeaderValues values = Values(c.format);
    values.version = c.version;
    values.method = c.method;
    Bytes header = fixture::PackerHeader(values);
    header.resize(32);  // a version-9 header runs to byte 29 only
    header[30] = c.byte30;
    const ReadWindow w = WindowOf(header);
    // Offset 60000 lies far beyond the places of DOS and Windows headers. The rows that fit show
    // that those limits do not apply to an ELF format.
    EXPECT_EQ(c.fits, FitsWithoutMagic(w, DecodeHeader(w, 0), Traits(elf), 60000)) << c.name;
  }
}

// DOS headers lie near the start, Windows ones from 256 to 4096; a file of
// another kind holds none.
TEST(FitsWithoutMagic, WhereThePackerPutsThem) {
  fixture::HeaderValues com = Values(1);
  com.method = 4;  // an le16 method: they belong to the 16-bit DOS formats
  const Bytes comHeader = fixture::PackerHeader(com);
  const Bytes peHeader = fixture::PackerHeader(Values(9));
  const Bytes classFile = Starting(Bytes{0xCA, 0xFE, 0xBA, 0xBE, 0, 0, 0, 52});
  // The header is never laid into the file: the file gives only its traits, and the offset is a
  // number. The pairs 255 and 256, 4095 and 4096 show that the upper limits are exclusive, while
  // the lower limit of 256 for Windows programs rules out 255.
  const struct {
    const char* name;
    const Bytes* header;
    Bytes file;
    uint64_t offset;
    bool fits;
  } cases[] = {
      {"COM at 40", &comHeader, TextHead(), 40, true},
      {"COM at 255", &comHeader, TextHead(), 255, true},
      {"COM at 256", &comHeader, TextHead(), 256, false},
      {"COM at 10446", &comHeader, TextHead(16384), 10446, false},
      {"COM in a Java class", &comHeader, classFile, 40, false},
      {"PE at 992", &peHeader, PeHead(), 992, true},
      {"PE at 255", &peHeader, PeHead(), 255, false},
      {"PE at 4095", &peHeader, PeHead(), 4095, true},
      {"PE at 4096", &peHeader, PeHead(), 4096, false},
  };
  for (const auto& c : cases) {
    const ReadWindow w = WindowOf(*c.header);
    EXPECT_EQ(c.fits, FitsWithoutMagic(w, DecodeHeader(w, 0), Traits(c.file), c.offset))
        << c.name;
  }
}

TEST(IsEmbedded, FormatsThatAreNotTheFilesOwn) {
  const Bytes zip = Starting(Bytes{'P', 'K', 3, 4});
  const struct {
    const char* name;
    uint8_t format;
    Bytes file;
    bool embedded;
  } cases[] = {
      {"dos/com in ELF", 1, ElfHead(62, false), true},
      {"dos/exe in ELF", 3, ElfHead(62, false), true},
      {"dos/com in a file over 64 KiB", 1, TextHead(65537), true},
      {"dos/com of 64 KiB", 1, TextHead(65536), false},
      {"dos/sys without its link", 2, TextHead(), false},
      {"win32/pe in a zip", 9, zip, true},
      {"win32/pe in PE", 9, PeHead(), false},
      {"win32/pe in MZ", 9, MzHead(), false},
      {"dos/exe in PE", 3, PeHead(), false},
      // A disk image, firmware, data: a program with a kind of file of its own is carried.
      {"win32/pe in a file of no known kind", 9, TextHead(), true},
      {"dos/exe in a file of no known kind", 3, TextHead(), true},
      {"linux/arm64 in a file of no known kind", 42, TextHead(), true},
      {"macho/amd64 in a file of no known kind", 34, TextHead(), true},
      {"ps1/exe in a file of no known kind", 18, TextHead(), false},
      {"linux/amd64 in ELF amd64", 22, ElfHead(62, false), false},
      {"linux/i386 in ELF amd64", 12, ElfHead(62, false), true},
      {"linux/amd64 in PE", 22, PeHead(), true},
      {"macho/amd64 in Mach-O", 34, MachOHead(), false},
      {"vmlinux/amd64 in ELF", 27, ElfHead(62, false), false},
      {"unknown format", 6, ElfHead(62, false), false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.embedded, IsEmbedded(c.format, Traits(c.file))) << c.name;
}

// The vector search stops exactly where a byte-by-byte test of the version,
// method and level bytes does, at every offset and near the end of the bytes:
// in bytes of many hits, and in bytes of a few (whole blocks passed at once)
// where all three tests or only some pass, at block edges.
TEST(NextMaglessCandidate, SameAsOneOffsetAtATime) {
  Bytes dense(700);
  uint32_t state = 99;
  for (uint8_t& byte : dense) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<uint8_t>((state >> 16) % 16);  // small values: many hits
  }
  Bytes sparse(700, 0xEE);
  for (const uint32_t at : {63u, 64u, 127u, 128u, 300u, 655u, 690u}) {
    sparse[at + 4] = 12;
    sparse[at + 6] = 2;
    sparse[at + 7] = 5;
  }
  sparse[200 + 4] = 11;  // version and level, a method of none
  sparse[200 + 7] = 3;
  sparse[400 + 4] = 11;  // the version alone
  for (const Bytes* bytes : {&dense, &sparse}) {
    const auto plain = [bytes](uint32_t from, uint32_t to, uint32_t count) {
      for (uint32_t p = from; p < to && p < count; ++p) {
        const auto at = [&](uint32_t k) { return p + k < count ? (*bytes)[p + k] : 0u; };
        const uint32_t v = at(4), m = at(6), l = at(7);
        if (v >= 10 && v <= 14 && ((m >= 2 && m <= 10) || m == 14) && l >= 1 && l <= 10) return p;
      }
      return kNoHeader;
    };
    for (const uint32_t count : {700u, 40u, 23u, 22u, 8u, 3u}) {
      for (uint32_t from = 0; from < count; from += 7) {
        for (const uint32_t to : {count, from + 17, from + 1}) {
          EXPECT_EQ(plain(from, to, count), NextMaglessCandidate(bytes->data(), count, from, to))
              << (bytes == &sparse) << " " << count << " " << from << " " << to;
        }
      }
    }
  }
}

// The early block of an amd64 ELF file after its program headers (176).
TEST(EarlyBlockOf, IntactReplacedOrZeroed) {
  const auto withBlock = [](const Bytes& magic, uint32_t original, uint32_t block) {
    Bytes file = ElfHead(62, false);
    fixture::PlaceAt(&file, 180, magic);
    // Two length bytes, then version 13 and format 22, the same as in Values(22), because a block
    // belongs to a header only when both agree. The id at 188 stays 0.
    file[184] = 0x48, file[185] = 0x0E, file[186] = 13, file[187] = 22;
    // Both sizes are laid low byte first: 3500 is AC 0D 00 00 at 192. The block size ends at 199,
    // which makes the 20 bytes of the block from 180.
    for (int i = 0; i < 4; ++i) {
      file[192 + i] = uint8_t(original >> (8 * i));
      file[196 + i] = uint8_t(block >> (8 * i));
    }
    return file;
  };
  const HeaderFields header = DecodeHeader(WindowOf(fixture::PackerHeader(Values(22))), 0);
  const Bytes magic = fixture::AsciiBytes("UPX!");
  const Bytes tag = fixture::AsciiBytes("OPS!");
  // Without the magic, the sizes have to vouch for the block: the header's 3500 does, and so do
  // sizes wiped to 0, but 3600 does not. With the magic in place, zeroed sizes do not hide the
  // block either.
  const struct {
    const char* name;
    Bytes file;
    bool found, replaced, zeroed;
  } cases[] = {
      {"intact", withBlock(magic, 3500, 3500), true, false, false},
      {"magic replaced", withBlock(tag, 3500, 3500), true, true, false},
      {"sizes zeroed", withBlock(magic, 0, 0), true, false, true},
      {"both", withBlock(tag, 0, 0), true, true, true},
      {"another original size and no magic", withBlock(tag, 3600, 3600), false, false, false},
      {"none", ElfHead(62, false), false, false, false},
  };
  for (const auto& c : cases) {
    const EarlyBlock early =
        EarlyBlockOf(c.file.data(), static_cast<uint32_t>(c.file.size()), header, 3000);
    EXPECT_EQ(c.found, early.found) << c.name;
    // A block that was not found has no offset, magic or flags worth comparing.
    if (!c.found) continue;
    EXPECT_EQ(180u, early.offset) << c.name;
    EXPECT_EQ(c.replaced, early.magicReplaced) << c.name;
    EXPECT_EQ(c.zeroed, early.sizesZeroed) << c.name;
    // The copy holds the four bytes as they stand in the file, so a replaced magic comes back as
    // the tag, not as "UPX!".
    EXPECT_EQ(0, std::memcmp(early.magic, c.file.data() + 180, 4)) << c.name;
  }
  // A header of a PE format has none to look for.
  Bytes file = withBlock(tag, 3500, 3500);
  // The bytes hold a block that would be found for format 22. Version and original size still
  // agree, so the format alone turns it away.
  const HeaderFields pe = DecodeHeader(WindowOf(fixture::PackerHeader(Values(9))), 0);
  EXPECT_FALSE(EarlyBlockOf(file.data(), 4096, pe, 3000).found);
}

TEST(LoneEarlyBlock, InTheFirstPagePastTheProgramHeadersWithSizesThatFit) {
  const auto withBlock = [](size_t at, uint32_t original, uint32_t block,
                            const char* magic = "OPS!") {
    Bytes file = ElfHead(62, false);
    file.resize(std::max(file.size(), at + kEarlyBlockSize), 0);
    fixture::PlaceAt(&file, at, fixture::AsciiBytes(magic));
    file[at + 4] = 0x48, file[at + 5] = 0x0E, file[at + 6] = 13, file[at + 7] = 22;
    for (int i = 0; i < 4; ++i) {
      file[at + 12 + i] = uint8_t(original >> (8 * i));
      file[at + 16 + i] = uint8_t(block >> (8 * i));
    }
    return file;
  };
  Bytes arm = withBlock(180, 9000, 9000);
  arm[18] = 40;  // the block's format is another CPU's
  const struct {
    const char* name;
    Bytes file;
    bool found, replaced, outgrows;
  } cases[] = {
      {"after the program headers", withBlock(180, 9000, 9000), true, true, true},
      {"magic intact", withBlock(180, 9000, 9000, "UPX!"), true, false, true},
      {"64 bytes after", withBlock(240, 9000, 9000), true, true, true},
      {"off the 4-byte boundary", withBlock(182, 9000, 9000, "UPX!"), false, false, false},
      {"inside the program headers", withBlock(172, 9000, 9000, "UPX!"), false, false, false},
      // What the stub puts between them and the block (an ARM Go program's notes, a
      // loader): believed with the block's magic alone.
      {"104 bytes after", withBlock(280, 9000, 9000, "UPX!"), true, false, true},
      {"104 bytes after, magic replaced", withBlock(280, 9000, 9000), false, false, false},
      {"420 bytes after", withBlock(596, 9000, 9000, "UPX!"), true, false, true},
      {"ending the first page", withBlock(4076, 9000, 9000, "UPX!"), true, false, true},
      {"across the first page's end", withBlock(4080, 9000, 9000, "UPX!"), false, false,
       false},
      {"original no larger than the file", withBlock(180, 4096, 4096), true, true, false},
      {"original over 256 times the file", withBlock(180, 1048577, 9000), false, false, false},
      {"block larger than the original", withBlock(180, 9000, 9001), false, false, false},
      {"block size 0", withBlock(180, 9000, 0), false, false, false},
      {"another CPU's format", arm, false, false, false},
  };
  for (const auto& c : cases) {
    const FileTraits traits = Traits(c.file);
    const EarlyBlock early = LoneEarlyBlock(c.file.data(), 4096, traits);
    EXPECT_EQ(c.found, early.found) << c.name;
    if (!c.found) continue;
    EXPECT_EQ(c.replaced, early.magicReplaced) << c.name;
    EXPECT_EQ(c.outgrows, OutgrowsFile(early, traits)) << c.name;
    EXPECT_EQ(13, early.version) << c.name;
    EXPECT_EQ(22, early.format) << c.name;
  }
  // Past a Mach-O file's load commands (none here: they end at 32) as far.
  Bytes macho = MachOHead();
  fixture::PlaceAt(&macho, 452, fixture::AsciiBytes("UPX!"));
  fixture::PlaceAt(&macho, 456, Bytes{0x48, 0, 13, 34, 0, 0, 0, 0, 0, 0x23, 0, 0, 0, 0x23, 0, 0});
  const EarlyBlock inMachO = LoneEarlyBlock(macho.data(), 4096, Traits(macho));
  EXPECT_TRUE(inMachO.found);
  EXPECT_EQ(452u, inMachO.offset);
  // A header matches the block by version, format and original size.
  const Bytes file = withBlock(180, 3500, 3500);
  const EarlyBlock early = LoneEarlyBlock(file.data(), 4096, Traits(file));
  fixture::HeaderValues values = Values(22);
  EXPECT_TRUE(MatchesEarlyBlock(DecodeHeader(WindowOf(fixture::PackerHeader(values)), 0), early));
  values.originalFileSize = 3501;
  EXPECT_FALSE(MatchesEarlyBlock(DecodeHeader(WindowOf(fixture::PackerHeader(values)), 0), early));
  values = Values(22);
  values.version = 14;
  EXPECT_FALSE(MatchesEarlyBlock(DecodeHeader(WindowOf(fixture::PackerHeader(values)), 0), early));
}

// The release as the file names it, and nothing guessed.
TEST(Release, BeforeTheHeaderOrInTheBanner) {
  const struct {
    const char* name;
    // Literals are split after \0 because "\03" would be read as a single octal escape. Where a
    // length is passed, it counts the NUL that ends the release: two NULs, "3.96" and its NUL make
    // 7.
    std::string bytes;  // before: the header follows at its end
    // An empty string here or in banner means that the function must return false; out is then not
    // compared.
    const char* before;
    const char* banner;
  } cases[] = {
      {"N.NN and a NUL", std::string("\0\0" "3.96\0", 7), "3.96", ""},
      {"NN.NN", std::string("\0" "10.01\0", 7), "10.01", ""},
      {"at the very start", std::string("4.24\0", 5), "4.24", ""},
      {"no NUL", "\0\0" "3.96", "", ""},
      {"three digits before the point", std::string("123.96\0", 7), "", ""},
      {"a version with a point before", std::string("1.3.96\0", 7), "", ""},
      {"one digit after the point", std::string("\0\0" "3.9\0", 6), "", ""},
      {"banner", "..$Id: UPX 3.96 Copyright", "", "3.96"},
      {"banner twice, the same", "$Id: UPX 4.24 a $Id: UPX 4.24 b", "", "4.24"},
      {"banners that disagree", "$Id: UPX 4.24 a $Id: UPX 3.96 b", "", ""},
      {"banner with a longer version", "$Id: UPX 3.961 Copyright", "", ""},
      {"banner cut after the release", "$Id: UPX 3.96", "", ""},
      {"banner without a release", "$Id: UPX Copyright", "", ""},
  };
  for (const auto& c : cases) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(c.bytes.data());
    const auto count = static_cast<uint32_t>(c.bytes.size());
    // The longest release, such as "10.01", takes 5 characters, and the extra one is for the NUL.
    char out[kReleaseRoom + 1] = "";
    // The header's offset is count itself, so the release is read from the last bytes of the
    // string, and no header bytes need to follow.
    EXPECT_EQ(c.before[0] != '\0', ReleaseBefore(bytes, count, count, out)) << c.name;
    if (c.before[0] != '\0') {
      EXPECT_STREQ(c.before, out) << c.name;
    }
    // A buffer of its own, so that a release written by ReleaseBefore cannot pass for the
    // banner's.
    char banner[kReleaseRoom + 1] = "";
    // The banner has to be complete, with a space after two decimals: "3.961" and a text that ends
    // right after "3.96" name no release. Two banners count only when they agree, as with 4.24
    // twice.
    EXPECT_EQ(c.banner[0] != '\0', BannerRelease(bytes, count, banner)) << c.name;
    if (c.banner[0] != '\0') {
      EXPECT_STREQ(c.banner, banner) << c.name;
    }
  }
}
