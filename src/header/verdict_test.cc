// The verdict on bytes read: the choice of header over the head and tail
// windows, and the whole search in chunks, on files laid in memory.
#include "header/verdict.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fixture.h"

namespace {

using fixture::Bytes;

// The bytes InspectItem would hold for file: all of it when it is short
// enough, else its head window followed by its tail window.
Bytes AsRead(const Bytes& file) {
  if (file.size() <= kJoinedWindows) return file;
  Bytes read(file.begin(), file.begin() + kWindowSize);
  read.insert(read.end(), file.end() - kWindowSize, file.end());
  return read;
}

Bytes Header(int checksum, uint8_t version = 13) {
  fixture::HeaderValues values;
  values.version = version;
  values.format = 12;
  values.uncompressedLength = 1000;
  values.compressedLength = 500;
  values.originalFileSize = 1200;
  values.checksum = checksum;
  return fixture::PackerHeader(values);
}

Judgement Choose(const Bytes& file, ScanMode mode) {
  const Bytes read = AsRead(file);
  Judgement record;
  ChooseFromWindows(read.data(), file.size(), mode, &record);
  return record;
}

constexpr int kGood = fixture::kCorrectChecksum;
constexpr int kBad = 0;  // the laid headers' sound checksum is never 0

}  // namespace

TEST(ChooseFromWindows, LastSoundThenFirstDamaged) {
  const struct {
    const char* name;
    size_t size;
    std::vector<std::pair<size_t, int>> headers;  // offset, checksum
    Status status;
    uint64_t offset;
    Where where;
  } cases[] = {
      {"head only", 4096, {{100, kGood}}, Status::Packed, 100, Where::Head},
      {"loader magic, real header at the end", 300000, {{200, kBad}, {299000, kGood}},
       Status::Packed, 299000, Where::Tail},
      {"same in a file whose windows overlap", 100000, {{200, kBad}, {99000, kGood}},
       Status::Packed, 99000, Where::Tail},
      {"two sound headers: the last", 300000, {{100, kGood}, {250000, kGood}}, Status::Packed,
       250000, Where::Tail},
      {"none sound: the first damaged", 300000, {{250000, kBad}, {300, kBad}, {100, kBad}},
       Status::Damaged, 100, Where::Head},
      {"none sound, none in the head: the first damaged in the tail", 300000,
       {{240000, kBad}, {260000, kBad}}, Status::Damaged, 240000, Where::Tail},
      {"in the middle, outside both windows", 300000, {{150000, kGood}}, Status::NotPacked, 0,
       Where::Head},
      {"across the head window's end, windows just meeting", kJoinedWindows,
       {{kWindowSize - 2, kGood}}, Status::NotPacked, 0, Where::Head},
      {"across the head window's end, windows overlapping", kJoinedWindows - 10,
       {{kWindowSize - 2, kGood}}, Status::Packed, kWindowSize - 2, Where::Tail},
      {"nothing", 5000, {}, Status::NotPacked, 0, Where::Head},
  };
  for (const auto& c : cases) {
    Bytes file(c.size, 0x11);
    for (const auto& [at, checksum] : c.headers) fixture::PlaceAt(&file, at, Header(checksum));
    file.resize(c.size);
    const Judgement record = Choose(file, ScanMode::HeadAndTail);
    ASSERT_EQ(c.status, record.status) << c.name;
    EXPECT_EQ(c.status != Status::NotPacked, record.hasHeader) << c.name;
    if (!record.hasHeader) continue;
    EXPECT_EQ(c.offset, record.header.offset) << c.name;
    EXPECT_EQ(c.where, record.header.where) << c.name;
    EXPECT_EQ(1000, record.header.fields.uncompressedLength) << c.name;
    if (c.status == Status::Damaged) {
      EXPECT_EQ(Damage::Checksum, record.damage) << c.name;
    }
  }
}

TEST(ChooseFromWindows, WindowModeTakesTheFirstMagicOnly) {
  Bytes file(300000, 0);
  fixture::PlaceAt(&file, 200, Header(kBad));
  fixture::PlaceAt(&file, 299000, Header(kGood));
  const Judgement record = Choose(file, ScanMode::Window);
  ASSERT_EQ(Status::Packed, record.status);
  EXPECT_EQ(200u, record.header.offset);
  EXPECT_EQ(0, record.header.fields.storedChecksum);
}

// Cut by the end of the file, the header fails both its checksum and its
// lengths: a magic that starts no header.
TEST(ChooseFromWindows, HeaderCutByTheEndOfTheFileIsNoHeader) {
  Bytes file(5000, 0x22);
  fixture::PlaceAt(&file, 5000 - 20, Header(kGood));
  file.resize(5000);
  const Judgement record = Choose(file, ScanMode::HeadAndTail);
  EXPECT_EQ(Status::NotPacked, record.status);
  EXPECT_EQ(1u, record.magicOnly);
}

TEST(ChooseFromWindows, VersionNineIsSoundWithoutAChecksum) {
  Bytes file(4096, 0);
  fixture::PlaceAt(&file, 64, Header(kGood, 9));
  const Judgement record = Choose(file, ScanMode::HeadAndTail);
  ASSERT_EQ(Status::Packed, record.status);
  EXPECT_EQ(9, record.header.fields.version);
  EXPECT_FALSE(ChecksumMatches(record.header.fields));
}

TEST(ChooseFromWindows, StubMarkerComesFromTheHead) {
  Bytes file(4096, 0);
  fixture::PlaceAt(&file, 512, fixture::AsciiBytes("32STUB"));
  fixture::PlaceAt(&file, 1024, Header(kGood));
  EXPECT_TRUE(Choose(file, ScanMode::HeadAndTail).rtm32Stub);
}

TEST(WhereOf, WindowsOfAFile) {
  EXPECT_EQ(Where::Head, WhereOf(kWindowSize - 4, 1u << 30));
  EXPECT_EQ(Where::Body, WhereOf(kWindowSize - 3, 1u << 30));
  EXPECT_EQ(Where::Tail, WhereOf((1u << 30) - kWindowSize, 1u << 30));
  EXPECT_EQ(Where::Body, WhereOf((1u << 30) - kWindowSize - 1, 1u << 30));
}

namespace {

// A packed file of one layout: its bytes, where its header lies, and for ELF
// its early block.
struct Packed {
  Bytes file;
  size_t header = 0;
  size_t early = 0;  // 0: none
};

void PutEarlyBlock(Bytes* file, size_t at, uint8_t format, uint32_t original, bool bigEndian) {
  fixture::PlaceAt(file, at, fixture::AsciiBytes("UPX!"));
  (*file)[at + 4] = 0x0E, (*file)[at + 5] = 0x48;
  (*file)[at + 6] = 13, (*file)[at + 7] = format;
  for (int i = 0; i < 4; ++i) {
    const int shift = bigEndian ? 8 * (3 - i) : 8 * i;
    (*file)[at + 12 + i] = uint8_t(original >> shift);
    (*file)[at + 16 + i] = uint8_t(original >> shift);
  }
}

fixture::HeaderValues ValuesOf(uint8_t format, size_t size) {
  fixture::HeaderValues values;
  values.version = 13;
  values.format = format;
  values.method = format <= 3 ? 4 : 14;
  values.level = 8;
  values.compressedLength = static_cast<uint32_t>(size / 2);
  values.uncompressedLength = static_cast<uint32_t>(size * 2);
  values.originalFileSize = static_cast<uint32_t>(size * 2 + 512);
  return values;
}

// Com16: a COM program with its header near the start; Exe24: a DOS program
// behind "MZ"; Little32: an amd64 ELF file, Big32 a ppc32 one, each with its
// early block after the program headers and its header 48 bytes before the end.
Packed LayPacked(fixture::Layout layout) {
  Packed packed;
  switch (layout) {
    case fixture::Layout::Com16:
      packed.file = Bytes(3000, 0x90);
      packed.header = 40;
      fixture::PlaceAt(&packed.file, 40, fixture::PackerHeader(ValuesOf(1, 3000)));
      return packed;
    case fixture::Layout::Exe24:
      packed.file = Bytes(20000, 0x33);
      fixture::PlaceAt(&packed.file, 0, fixture::AsciiBytes("MZ"));
      packed.header = 64;
      fixture::PlaceAt(&packed.file, 64, fixture::PackerHeader(ValuesOf(3, 20000)));
      return packed;
    case fixture::Layout::Little32:
    case fixture::Layout::Big32:
      break;
  }
  const bool big = layout == fixture::Layout::Big32;
  const size_t size = 300000;
  const uint8_t format = big ? 132 : 22;
  packed.file = Bytes(size, 0x44);
  fixture::PlaceAt(&packed.file, 0, Bytes{0x7F, 'E', 'L', 'F', uint8_t(big ? 1 : 2),
                                          uint8_t(big ? 2 : 1), 1});
  for (size_t at = 7; at < 256; ++at) packed.file[at] = 0;
  if (big) {
    packed.file[19] = 20, packed.file[31] = 52, packed.file[43] = 32, packed.file[45] = 2;
  } else {
    packed.file[18] = 62, packed.file[32] = 64, packed.file[54] = 56, packed.file[56] = 2;
  }
  const fixture::HeaderValues values = ValuesOf(format, size);
  packed.early = big ? 120 : 180;
  PutEarlyBlock(&packed.file, packed.early, format, values.originalFileSize, big);
  packed.header = size - 48;
  fixture::PlaceAt(&packed.file, packed.header, fixture::PackerHeader(values));
  return packed;
}

const char* LayoutName(fixture::Layout layout) {
  static const char* const kNames[] = {"Com16", "Exe24", "Little32", "Big32"};
  return kNames[static_cast<size_t>(layout)];
}

}  // namespace

// For each layout, the magic overwritten by random bytes, zeros and a printable tag, in the
// header only and in every copy: the header is found as tampered, and the record names every
// overwritten copy with the bytes found there.
TEST(ChooseFromWindows, OverwrittenMagicsAreTampered) {
  const Bytes replacements[] = {Bytes{0x8A, 0x13, 0xE4, 0x5C}, Bytes{0, 0, 0, 0},
                                fixture::AsciiBytes("OPS!")};
  for (const fixture::Layout layout :
       {fixture::Layout::Com16, fixture::Layout::Exe24, fixture::Layout::Little32,
        fixture::Layout::Big32}) {
    const Packed intact = LayPacked(layout);
    const Judgement plain = Choose(intact.file, ScanMode::HeadAndTail);
    ASSERT_EQ(Status::Packed, plain.status) << LayoutName(layout);
    EXPECT_EQ(intact.header, plain.header.offset) << LayoutName(layout);
    for (const Bytes& by : replacements) {
      for (const bool everyCopy : {false, true}) {
        SCOPED_TRACE(std::string(LayoutName(layout)) + (everyCopy ? ", every copy" : ""));
        Packed packed = intact;
        fixture::PlaceAt(&packed.file, packed.header, by);
        if (everyCopy && packed.early != 0) fixture::PlaceAt(&packed.file, packed.early, by);
        const Judgement record = Choose(packed.file, ScanMode::HeadAndTail);
        ASSERT_EQ(Status::Tampered, record.status);
        EXPECT_EQ(packed.header, record.header.offset);
        EXPECT_EQ(0, std::memcmp(by.data(), record.header.magic, 4));
        const size_t copies = everyCopy && packed.early != 0 ? 2 : 1;
        ASSERT_EQ(copies, record.tamper.size());
        EXPECT_EQ(TamperKind::HeaderMagic, record.tamper[0].what);
        EXPECT_EQ(packed.header, record.tamper[0].offset);
        if (copies == 2) {
          EXPECT_EQ(TamperKind::EarlyMagic, record.tamper[1].what);
          EXPECT_EQ(packed.early, record.tamper[1].offset);
          EXPECT_EQ(0, std::memcmp(by.data(), record.tamper[1].found, 4));
        }
      }
    }
  }
}

// Early blocks changed with the header intact or gone, edits and cuts, stray magics, and
// headers where they do not belong.
TEST(ChooseFromWindows, VerdictsOfChangedFiles) {
  const Packed elf = LayPacked(fixture::Layout::Little32);
  const Packed exe = LayPacked(fixture::Layout::Exe24);
  const auto changed = [](Bytes file, size_t at, const Bytes& bytes) {
    fixture::PlaceAt(&file, at, bytes);
    return file;
  };
  const Bytes tag = fixture::AsciiBytes("OPS!");
  const Bytes zeros(32, 0);
  const Bytes noHeader = changed(elf.file, elf.header, zeros);
  Bytes text = fixture::AsciiBytes("A line that names UPX!, and more words after it.\n");
  text.resize(200, ' ');
  Bytes codes = fixture::AsciiBytes("UPX!\n\n\t\tand so on, as text goes on for a while.\n");
  codes.resize(200, ' ');
  // A win32/pe header with its magic replaced inside an ELF file: no home there.
  Bytes embedded = elf.file;
  fixture::PlaceAt(&embedded, elf.header, zeros);
  fixture::PlaceAt(&embedded, 1000, fixture::PackerHeader(ValuesOf(9, 300000)));
  fixture::PlaceAt(&embedded, 1000, tag);
  const struct {
    const char* name;
    Bytes file;
    Status status;
    std::vector<TamperKind> tamper;
    Damage damage;
    uint64_t magicOnly;
  } cases[] = {
      {"early magic replaced, header intact", changed(elf.file, elf.early, tag),
       Status::Tampered, {TamperKind::EarlyMagic}, Damage::None, 0},
      {"early sizes zeroed, header intact", changed(elf.file, elf.early + 12, Bytes(8, 0)),
       Status::Tampered, {TamperKind::EarlySizes}, Damage::None, 0},
      {"early magic replaced, no header", changed(noHeader, elf.early, tag), Status::Tampered,
       {TamperKind::EarlyMagic}, Damage::None, 0},
      {"early sizes zeroed, no header", changed(noHeader, elf.early + 12, Bytes(8, 0)),
       Status::NotPacked, {}, Damage::None, 1},
      {"an edited header byte", changed(exe.file, exe.header + 12, Bytes{0x77}),
       Status::Damaged, {}, Damage::Checksum, 0},
      {"truncated", Bytes(exe.file.begin(), exe.file.begin() + 5000), Status::Damaged, {},
       Damage::Lengths, 0},
      // The DOS program's data follows its header: a cut into it leaves the lengths
      // unfit, though the compressed length alone is below the file's size.
      {"cut into the data after the header", Bytes(exe.file.begin(), exe.file.begin() + 10050),
       Status::Damaged, {}, Damage::Lengths, 0},
      // One flipped code byte: the codes not in use, one byte from a sound header.
      {"a flipped format byte", changed(elf.file, elf.header + 5, Bytes{22 ^ 0x80}),
       Status::Damaged, {}, Damage::Codes, 0},
      {"a flipped level byte", changed(exe.file, exe.header + 7, Bytes{8 ^ 0x80}),
       Status::Damaged, {}, Damage::Codes, 0},
      {"a flipped method byte", changed(elf.file, elf.header + 6, Bytes{14 ^ 0x40}),
       Status::Damaged, {}, Damage::Codes, 0},
      {"text after the magic", text, Status::NotPacked, {}, Damage::None, 1},
      {"codes in use after the magic, then text", codes, Status::NotPacked, {}, Damage::None,
       1},
      {"a header of another kind without its magic", embedded, Status::NotPacked, {},
       Damage::None, 1},
  };
  for (const auto& c : cases) {
    const Judgement record = Choose(c.file, ScanMode::HeadAndTail);
    ASSERT_EQ(c.status, record.status) << c.name;
    ASSERT_EQ(c.tamper.size(), record.tamper.size()) << c.name;
    for (size_t k = 0; k < c.tamper.size(); ++k) {
      EXPECT_EQ(c.tamper[k], record.tamper[k].what) << c.name;
    }
    EXPECT_EQ(c.damage, record.damage) << c.name;
    EXPECT_EQ(c.magicOnly, record.magicOnly) << c.name;
    EXPECT_EQ(c.name == std::string("early magic replaced, no header"), record.headerBeyondWindows)
        << c.name;
  }
}

// Without its magic, a header is looked for in the first and last 4 KiB by default, in
// all of both windows with --deep; with its magic anywhere in them.
TEST(ChooseFromWindows, DeepLooksThroughTheWindows) {
  Packed packed = LayPacked(fixture::Layout::Little32);
  const size_t at = 30000;
  fixture::PlaceAt(&packed.file, packed.header, Bytes(32, 0));
  fixture::PlaceAt(&packed.file, at, fixture::PackerHeader(ValuesOf(22, 300000)));
  EXPECT_EQ(Status::Packed, Choose(packed.file, ScanMode::HeadAndTail).status);
  fixture::PlaceAt(&packed.file, at, fixture::AsciiBytes("OPS!"));
  const Judgement byDefault = Choose(packed.file, ScanMode::HeadAndTail);
  EXPECT_EQ(Status::NotPacked, byDefault.status);
  const Judgement deep = Choose(packed.file, ScanMode::Deep);
  ASSERT_EQ(Status::Tampered, deep.status);
  EXPECT_EQ(at, deep.header.offset);
}

// A header whose magic ends the head window of a file of two reads: decoded with the bytes
// past the window when they are given, as zeros (and so no header) when they are not.
TEST(ChooseFromWindows, BytesPastTheHeadWindow) {
  Bytes file(300000, 0);
  const Bytes header = Header(kGood);
  const size_t at = kWindowSize - 8;
  fixture::PlaceAt(&file, at, header);
  const Bytes read = AsRead(file);
  Judgement without;
  ChooseFromWindows(read.data(), file.size(), ScanMode::HeadAndTail, &without);
  EXPECT_EQ(Status::NotPacked, without.status);
  for (const ScanMode mode : {ScanMode::HeadAndTail, ScanMode::Deep}) {
    Judgement with;
    ChooseFromWindows(read.data(), file.size(), mode, &with, file.data() + kWindowSize);
    ASSERT_EQ(Status::Packed, with.status);
    EXPECT_EQ(at, with.header.offset);
    EXPECT_EQ(Where::Head, with.header.where);
    EXPECT_EQ(1000, with.header.fields.uncompressedLength);
  }
}

// What the windows say beyond the status: an embedded program, a header missing from a file
// seen whole, the release before a header.
TEST(ChooseFromWindows, EmbeddedMissingAndRelease) {
  const Packed elf = LayPacked(fixture::Layout::Little32);
  Bytes emulator = elf.file;
  fixture::PlaceAt(&emulator, elf.early, Bytes(20, 0));
  fixture::PlaceAt(&emulator, elf.header, Bytes(32, 0));
  fixture::PlaceAt(&emulator, 299000, fixture::PackerHeader(ValuesOf(1, 3000)));
  const Judgement embedded = Choose(emulator, ScanMode::HeadAndTail);
  EXPECT_EQ(Status::Packed, embedded.status);
  EXPECT_TRUE(embedded.embedded);
  EXPECT_FALSE(Choose(LayPacked(fixture::Layout::Com16).file, ScanMode::HeadAndTail).embedded);

  // Cut to one read: the whole file is seen, and its header is gone.
  const Bytes cut(elf.file.begin(), elf.file.begin() + 100000);
  const Judgement missing = Choose(cut, ScanMode::HeadAndTail);
  EXPECT_EQ(Status::Damaged, missing.status);
  EXPECT_EQ(Damage::HeaderMissing, missing.damage);
  EXPECT_FALSE(missing.hasHeader);
  ASSERT_TRUE(missing.hasEarly);
  EXPECT_EQ(elf.early, missing.early.offset);
  EXPECT_EQ(22, missing.early.format);
  // Of two reads, the header may lie between the windows: no verdict without the search.
  const Bytes longer(elf.file.begin(), elf.file.begin() + 200000);
  EXPECT_EQ(Status::NotPacked, Choose(longer, ScanMode::HeadAndTail).status);
  // The block 104 bytes past the program headers, as after an AArch64 Go program's notes.
  Bytes notes = cut;
  fixture::PlaceAt(&notes, elf.early, Bytes(20, 0));
  PutEarlyBlock(&notes, 280, 22, 600512, false);
  const Judgement past = Choose(notes, ScanMode::HeadAndTail);
  EXPECT_EQ(Damage::HeaderMissing, past.damage);
  EXPECT_EQ(280u, past.early.offset);

  Bytes exe = LayPacked(fixture::Layout::Exe24).file;
  // The file's filling is '3' bytes: "33.96" runs on into more digits and names none.
  fixture::PlaceAt(&exe, 64 - 5, Bytes{'3', '.', '9', '6', 0});
  EXPECT_EQ("", Choose(exe, ScanMode::HeadAndTail).release);
  fixture::PlaceAt(&exe, 64 - 6, Bytes{' '});
  EXPECT_EQ("3.96", Choose(exe, ScanMode::HeadAndTail).release);
  EXPECT_EQ("", Choose(LayPacked(fixture::Layout::Exe24).file, ScanMode::HeadAndTail).release);
}

namespace {

// The whole search of file with chunks of chunkSize, fed in pieces of
// piece bytes (the last one shorter).
Judgement SearchInPieces(const Bytes& file, uint32_t chunkSize, size_t piece) {
  WholeSearch search;
  StartWhole(&search, file.size(), chunkSize);
  Judgement record;
  for (size_t at = 0; at < file.size(); at += piece) {
    FeedWhole(&search, file.data() + at, std::min(piece, file.size() - at), &record);
  }
  FinishWhole(&search, &record);
  return record;
}

std::vector<uint64_t> OffsetsOf(const Judgement& record) {
  std::vector<uint64_t> offsets;
  for (const Candidate& c : record.candidates) offsets.push_back(c.offset);
  return offsets;
}

}  // namespace

// A floppy image with a COM program near its start and a Windows program in its body: the
// windows take the COM header, the whole search the later PE one, and each is embedded, a
// program carried in a disk image.
TEST(WholeSearch, EmbeddedTheSameInEveryMode) {
  Bytes image(1474560, 0);
  fixture::PlaceAt(&image, 0, Bytes{0xEB, 0x3C, 0x90});
  fixture::PlaceAt(&image, 0x2000 + 40, fixture::PackerHeader(ValuesOf(1, 3000)));
  fixture::PlaceAt(&image, 0x80000, fixture::SampleWin32Pe());
  for (const ScanMode mode : {ScanMode::HeadAndTail, ScanMode::Deep}) {
    const Judgement record = Choose(image, mode);
    ASSERT_EQ(Status::Packed, record.status);
    EXPECT_EQ(0x2000u + 40, record.header.offset);
    EXPECT_TRUE(record.embedded);
  }
  const Judgement whole = SearchInPieces(image, kChunkSize, 1u << 16);
  ASSERT_EQ(Status::Packed, whole.status);
  EXPECT_EQ(0x80000u + 0x3E0, whole.header.offset);
  EXPECT_TRUE(whole.embedded);
}

// Chunks carry the bytes a header may still need to the next one: a magic
// or header across a seam is seen whole and once, whatever the pieces the
// bytes come in, and the verdict is that of one chunk over the whole file.
TEST(WholeSearch, ChunksAndPiecesGiveTheVerdictOfOnePass) {
  constexpr uint32_t kChunk = 4096;
  const struct {
    const char* name;
    std::vector<std::pair<size_t, int>> headers;  // offset, checksum
    Status status;
    uint64_t offset;
  } cases[] = {
      {"magic across a seam", {{kChunk - 2, kGood}}, Status::Packed, kChunk - 2},
      {"header across a seam", {{kChunk - 20, kGood}}, Status::Packed, kChunk - 20},
      {"magic just before the carried bytes", {{kChunk - kHeaderReach, kGood}}, Status::Packed,
       kChunk - kHeaderReach},
      {"the last sound one, seams apart", {{kChunk - 3, kGood}, {3 * kChunk + 5, kGood}},
       Status::Packed, 3 * kChunk + 5},
      {"the first damaged one", {{2 * kChunk - 1, kBad}, {5 * kChunk - 10, kBad}},
       Status::Damaged, 2 * kChunk - 1},
      {"nothing", {}, Status::NotPacked, 0},
  };
  for (const auto& c : cases) {
    Bytes file(6 * kChunk + 100, 0x11);
    for (const auto& [at, checksum] : c.headers) fixture::PlaceAt(&file, at, Header(checksum));
    const Judgement once =
        SearchInPieces(file, static_cast<uint32_t>(file.size()), file.size());
    ASSERT_EQ(c.status, once.status) << c.name;
    if (once.hasHeader) {
      EXPECT_EQ(c.offset, once.header.offset) << c.name;
    }
    EXPECT_EQ(c.headers.size(), once.candidates.size()) << c.name;
    for (const size_t piece : {size_t{1}, size_t{7}, size_t{kChunk}, size_t{kChunk + 1}}) {
      const Judgement pieces = SearchInPieces(file, kChunk, piece);
      EXPECT_EQ(once.status, pieces.status) << c.name << ", pieces of " << piece;
      EXPECT_EQ(once.header.offset, pieces.header.offset) << c.name << ", pieces of " << piece;
      EXPECT_EQ(OffsetsOf(once), OffsetsOf(pieces)) << c.name << ", pieces of " << piece;
      EXPECT_EQ(once.magicOnly, pieces.magicOnly) << c.name << ", pieces of " << piece;
    }
  }
}

namespace {

// A header of Header's kind at 100 of a plain file, of lengths that a stream's first chunk
// cannot show to fit or not.
fixture::HeaderValues LongValues(uint32_t compressed) {
  fixture::HeaderValues values;
  values.format = 12;
  values.compressedLength = compressed;
  values.uncompressedLength = compressed + 1000;
  values.originalFileSize = compressed + 2000;
  return values;
}

// The whole search of file fed in chunks of chunkSize, its length known ahead or only at the
// end; false when the search could not judge it.
bool SearchWhole(const Bytes& file, uint64_t known, uint32_t chunkSize, Judgement* record) {
  WholeSearch search;
  StartWhole(&search, known, chunkSize);
  FeedWhole(&search, file.data(), file.size(), record);
  return FinishWhole(&search, record);
}

}  // namespace

// A stream whose length shows only at its end gets the verdict of the same bytes of a known
// length: candidates whose lengths or DOS format the bytes seen so far cannot settle wait for
// the length. More of them than are kept: not judged at all.
TEST(WholeSearch, LengthKnownOnlyAtTheEnd) {
  constexpr uint32_t kChunk = 4096;
  fixture::HeaderValues com;
  com.version = 13;
  com.format = 1;
  com.method = 4;
  com.level = 8;
  com.compressedLength = 1500;
  com.uncompressedLength = 6000;
  com.originalFileSize = 6512;
  Bytes scrubbed = fixture::PackerHeader(com);
  fixture::PlaceAt(&scrubbed, 0, fixture::AsciiBytes("OPS!"));
  const struct {
    const char* name;
    size_t size;
    Bytes header;  // at 100
    Status status;
  } cases[] = {
      {"lengths that fit the stream", 3 * kChunk,
       fixture::PackerHeader(LongValues(2 * kChunk)), Status::Packed},
      {"lengths past its end", 3 * kChunk, fixture::PackerHeader(LongValues(5 * kChunk)),
       Status::Damaged},
      {"a COM program without its magic", 6000, scrubbed, Status::Tampered},
      {"the same over 64 KiB", 70000, scrubbed, Status::NotPacked},
  };
  for (const auto& c : cases) {
    Bytes file(c.size, 0x11);
    fixture::PlaceAt(&file, c.header == scrubbed ? 40 : 100, c.header);
    Judgement known, late;
    ASSERT_TRUE(SearchWhole(file, file.size(), kChunk, &known)) << c.name;
    ASSERT_TRUE(SearchWhole(file, kUnknownSize, kChunk, &late)) << c.name;
    EXPECT_EQ(c.status, known.status) << c.name;
    EXPECT_EQ(known.status, late.status) << c.name;
    EXPECT_EQ(known.header.offset, late.header.offset) << c.name;
    EXPECT_EQ(known.header.where, late.header.where) << c.name;
    EXPECT_EQ(known.embedded, late.embedded) << c.name;
    EXPECT_EQ(known.magicOnly, late.magicOnly) << c.name;
  }
  // Each of these headers waits: one more than are kept, and the stream is not judged.
  constexpr uint32_t kBig = 1u << 16;
  Bytes crowded(3 * kBig, 0x11);
  const Bytes header = fixture::PackerHeader(LongValues(2 * kBig));
  for (size_t n = 0; n <= kMaxDeferred; ++n) fixture::PlaceAt(&crowded, 40 * n, header);
  Judgement known, late;
  ASSERT_TRUE(SearchWhole(crowded, crowded.size(), kBig, &known));
  EXPECT_EQ(Status::Packed, known.status);
  EXPECT_FALSE(SearchWhole(crowded, kUnknownSize, kBig, &late));
}

// A file read whole whose appended data moved its header inward, out of reach of the
// magic-less search near its ends: searched whole for its lone block's header, with its
// magics or every one of them overwritten, and only for a header of the block's original
// size.
TEST(ChooseFromWindows, FileReadWholeSearchedForItsLoneBlocksHeader) {
  for (const fixture::Layout layout : {fixture::Layout::Little32, fixture::Layout::Big32}) {
    const bool big = layout == fixture::Layout::Big32;
    const uint8_t format = big ? 132 : 22;
    const Packed elf = LayPacked(layout);
    Bytes file(elf.file.begin(), elf.file.begin() + 256);
    file.resize(kJoinedWindows - 1000, 0x44);
    fixture::HeaderValues values = ValuesOf(format, 40000);
    values.originalFileSize = 90000;
    PutEarlyBlock(&file, elf.early, format, 90000, big);
    fixture::PlaceAt(&file, 39952, fixture::PackerHeader(values));
    Bytes scrubbed = file;
    fixture::PlaceAt(&scrubbed, elf.early, fixture::AsciiBytes("OPS!"));
    fixture::PlaceAt(&scrubbed, 39952, fixture::AsciiBytes("OPS!"));
    Bytes other = scrubbed;
    values.originalFileSize = 90001;
    fixture::PlaceAt(&other, 39952, fixture::PackerHeader(values));
    fixture::PlaceAt(&other, 39952, fixture::AsciiBytes("OPS!"));
    for (const ScanMode mode : {ScanMode::HeadAndTail, ScanMode::Deep}) {
      SCOPED_TRACE(LayoutName(layout));
      EXPECT_EQ(Status::Packed, Choose(file, mode).status);
      const Judgement found = Choose(scrubbed, mode);
      ASSERT_EQ(Status::Tampered, found.status);
      EXPECT_TRUE(found.hasHeader);
      EXPECT_EQ(39952u, found.header.offset);
      EXPECT_EQ(2u, found.tamper.size());
    }
    // --deep finds any sound header without its magic in the windows; the search for the
    // block's header only the block's.
    EXPECT_EQ(Status::NotPacked, Choose(other, ScanMode::HeadAndTail).status);
  }
}

TEST(MaySearchForLoneBlock, OnlyFilesOverBothWindowsWithNoHeader) {
  const struct {
    Status status;
    bool hasHeader;
    uint64_t size;
    bool may;
  } cases[] = {
      {Status::NotPacked, false, kJoinedWindows + 1, true},
      {Status::Tampered, false, kJoinedWindows + 1, true},  // an early block alone
      {Status::NotPacked, false, kJoinedWindows, false},    // the windows saw it all
      {Status::Tampered, true, kJoinedWindows + 1, false},
      {Status::Packed, true, kJoinedWindows + 1, false},
      {Status::Damaged, false, kJoinedWindows + 1, false},
      {Status::Error, false, kJoinedWindows + 1, false},
  };
  for (const auto& c : cases) {
    Judgement record;
    record.status = c.status;
    record.hasHeader = c.hasHeader;
    EXPECT_EQ(c.may, MaySearchForLoneBlock(record, c.size))
        << static_cast<int>(c.status) << " " << c.hasHeader << " " << c.size;
  }
}

// A second search replaces the verdict whole; what the windows listed and
// showed of the head stays.
TEST(ResetVerdict, ReplacesTheVerdictAlone) {
  Bytes file(4096, 0);
  fixture::PlaceAt(&file, 512, fixture::AsciiBytes("32STUB"));
  fixture::PlaceAt(&file, 1024, Header(kGood));
  Judgement record = Choose(file, ScanMode::Whole);
  ASSERT_EQ(Status::Packed, record.status);
  record.tamper.push_back(Tamper());
  record.release = "3.96";
  ResetVerdict(&record);
  EXPECT_EQ(Status::Error, record.status);
  EXPECT_FALSE(record.hasHeader);
  EXPECT_EQ(0u, record.header.offset);
  EXPECT_TRUE(record.tamper.empty());
  EXPECT_TRUE(record.release.empty());
  EXPECT_TRUE(record.rtm32Stub);
  EXPECT_EQ(1u, record.candidates.size());
}
