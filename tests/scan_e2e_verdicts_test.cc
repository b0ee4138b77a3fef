// End-to-end runs of the built scanner on the verdicts: the choice of header over the two
// windows in each mode, headers cut by a window or the file's end, overwritten magics, the
// files analysts meet, --window against pakpeek, and --whole over chunk boundaries.
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "scan_e2e_support.h"

namespace scan_e2e {
namespace {

// ---- Which header is chosen ---------------------------------------------------------------

struct Laid {
  uint64_t offset;
  Kind kind;
};

// The record expected in one mode: the laid header at index (or -1: not packed) and where.
struct Choice {
  int index;
  const char* where;
};

struct ChoiceCase {
  const char* name;
  uint64_t size;
  std::vector<Laid> laid;  // by offset
  Choice byDefault;
  Choice byWindow;
  Choice byWhole;
};
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class ChoiceOfHeader : public Scan, public ::testing::WithParamInterface<ChoiceCase> {
 protected:
  std::string Expected(const Choice& choice, bool whole, bool window = false) const {
    const ChoiceCase& c = GetParam();
    if (choice.index < 0) return PlainJson("f", c.size, "not_packed");
    const Laid& laid = c.laid[static_cast<size_t>(choice.index)];
    std::string candidates;
    for (const Laid& each : c.laid) {
      candidates += (candidates.empty() ? "" : ",") + CandidateJson(each.offset, each.kind);
    }
    return PackedJson("f", c.size, DecodedOf(laid.kind), laid.offset, choice.where, false,
                      whole ? candidates : "", !window);
  }
};

TEST_P(ChoiceOfHeader, InEachMode) {
  const ChoiceCase& c = GetParam();
  std::vector<std::pair<uint64_t, Bytes>> laid;
  for (const Laid& each : c.laid) laid.push_back({each.offset, HeaderOf(each.kind)});
  LaySparse("f", c.size, laid);
  const int code = c.byDefault.index < 0 ? 1 : 0;
  ExpectScan(dir_, {"--format", "json", "f"}, Expected(c.byDefault, false), code);
  ExpectScan(dir_, {"--format", "json", "--window", "f"}, Expected(c.byWindow, false, true),
             c.byWindow.index < 0 ? 1 : 0);
  ExpectScan(dir_, {"--format", "json", "--whole", "f"}, Expected(c.byWhole, true),
             c.byWhole.index < 0 ? 1 : 0);
}

constexpr Choice kNone = {-1, ""};

INSTANTIATE_TEST_SUITE_P(
    Windows, ChoiceOfHeader,
    ::testing::Values(
        ChoiceCase{"HeadOnly", 4096, {{100, Kind::Good}}, {0, "head"}, {0, "head"},
                   {0, "head"}},
        ChoiceCase{"TailOfLargeFile", 1 << 20, {{(1 << 20) - 300, Kind::Good}}, {0, "tail"},
                   kNone, {0, "tail"}},
        ChoiceCase{"BodyFoundByWholeOnly", 4 << 20, {{2 << 20, Kind::Good}}, kNone, kNone,
                   {0, "body"}},
        // The ELF case: the loader's magic early, with no sound checksum, the header late.
        ChoiceCase{"LoaderMagicThenHeaderLarge", kLarge,
                   {{200, Kind::BadSum}, {kLarge - 1000, Kind::Good}}, {1, "tail"},
                   {0, "head"}, {1, "tail"}},
        ChoiceCase{"LoaderMagicThenHeaderMid", kMid,
                   {{300, Kind::BadSum}, {kMid - 1000, Kind::Good}}, {1, "tail"}, {0, "head"},
                   {1, "tail"}},
        // In a file read at once, a header in both windows is one candidate, in the head.
        ChoiceCase{"HeaderInBothWindows", kMid, {{300, Kind::BadSum}, {50000, Kind::Good}},
                   {1, "head"}, {0, "head"}, {1, "head"}},
        ChoiceCase{"LastSoundWinsAcrossWindows", kLarge,
                   {{100, Kind::Good}, {kLarge - 100, Kind::Good}}, {1, "tail"}, {0, "head"},
                   {1, "tail"}},
        ChoiceCase{"LastSoundWinsInHead", 4096, {{100, Kind::Good}, {2000, Kind::Good}},
                   {1, "head"}, {0, "head"}, {1, "head"}},
        ChoiceCase{"SoundBeforeUnsound", kLarge,
                   {{100, Kind::Good}, {kLarge - 100, Kind::BadSum}}, {0, "head"}, {0, "head"},
                   {0, "head"}},
        ChoiceCase{"NoneSoundFirstInHead", kLarge,
                   {{100, Kind::BadSum}, {5000, Kind::BadSum}, {kLarge - 100, Kind::BadSum}},
                   {0, "head"}, {0, "head"}, {0, "head"}},
        ChoiceCase{"NoneSoundFirstInTail", kLarge,
                   {{kLarge - 2000, Kind::BadSum}, {kLarge - 100, Kind::BadSum}}, {0, "tail"},
                   kNone, {0, "tail"}},
        // With none sound, the first damaged one by offset: with --whole, one in the body.
        ChoiceCase{"NoneSoundBodyThenTail", kLarge,
                   {{kLarge / 2, Kind::BadSum}, {kLarge - 100, Kind::BadSum}}, {1, "tail"},
                   kNone, {0, "body"}},
        // A version-9 header has no checksum to check: sound when its lengths fit.
        ChoiceCase{"Version9ThenSound", kLarge,
                   {{100, Kind::Old}, {kLarge - 100, Kind::Good}}, {1, "tail"}, {0, "head"},
                   {1, "tail"}},
        ChoiceCase{"Version9Alone", kLarge, {{kLarge - 100, Kind::Old}}, {0, "tail"}, kNone,
                   {0, "tail"}},
        ChoiceCase{"Version9AfterSound", kLarge,
                   {{100, Kind::Good}, {kLarge - 100, Kind::Old}}, {1, "tail"}, {0, "head"},
                   {1, "tail"}},
        // "UPX!" at 65526 is not wholly in the head window. A file of one read still has it
        // wholly in its tail window; a file of two reads has it in neither.
        ChoiceCase{"MagicAcrossHeadWindowEndMid", kMid, {{kWindow - 2, Kind::Good}},
                   {0, "tail"}, kNone, {0, "tail"}},
        ChoiceCase{"MagicAcrossHeadWindowEndLarge", kLarge, {{kWindow - 2, Kind::Good}}, kNone,
                   kNone, {0, "body"}},
        // The tail window starts at size - 65528: at 65526 in a file of 131054 bytes, at
        // 65527 in one of 131055, which one read still takes whole.
        ChoiceCase{"MagicAcrossHeadWindowEndLastInTail", 2 * kWindow - 2,
                   {{kWindow - 2, Kind::Good}}, {0, "tail"}, kNone, {0, "tail"}},
        ChoiceCase{"MagicAcrossHeadWindowEndInNeither", 2 * kWindow - 1,
                   {{kWindow - 2, Kind::Good}}, kNone, kNone, {0, "body"}},
        // The first byte of the tail window: wholly inside it.
        ChoiceCase{"MagicAtTailWindowStart", kLarge, {{kLarge - kWindow, Kind::Good}},
                   {0, "tail"}, kNone, {0, "tail"}},
        ChoiceCase{"MagicOneBeforeTailWindow", kLarge, {{kLarge - kWindow - 1, Kind::Good}},
                   kNone, kNone, {0, "body"}}),
    CaseName<ChoiceCase>);

// A header whose magic is in the head window and whose fields run past it: in a file read
// at once the fields are in the buffer; in a file of two reads the head read takes the few
// bytes past the window too, so the default mode, --deep and --whole decode it alike, while
// --window (and pakpeek) count them as 0. 131056 bytes is the largest file of one read.
TEST_F(Scan, HeaderRunningPastTheHeadWindow) {
  const uint64_t at = kWindow - 8;
  for (const uint64_t size : {kMid, 2 * kWindow}) {
    LaySparse("one", size, {{at, HeaderOf(Kind::Good)}});
    ExpectScan(dir_, {"--format", "json", "one"},
               PackedJson("one", size, DecodedOf(Kind::Good), at, "head"), 0);
  }
  for (const uint64_t size : {2 * kWindow + 1, kLarge}) {
    SCOPED_TRACE(size);
    LaySparse("two", size, {{at, HeaderOf(Kind::Good)}});
    const std::string window = ScanOutput(dir_, {"--format", "json", "--window", "two"}, 0);
    EXPECT_EQ("0", JsonToken(window, "uncompressed_length"));
    EXPECT_EQ("false", JsonToken(window, "ok"));
    for (const char* mode : {"--no-progress", "--deep"}) {  // the default mode and --deep
      ExpectScan(dir_, {"--format", "json", mode, "two"},
                 PackedJson("two", size, DecodedOf(Kind::Good), at, "head"), 0);
    }
    ExpectScan(dir_, {"--format", "json", "--whole", "two"},
               PackedJson("two", size, DecodedOf(Kind::Good), at, "head", false,
                          CandidateJson(at, Kind::Good)),
               0);
  }
}

// A magic in the last bytes of a file: the header's missing bytes count as 0, and it fails
// both its checksum and its lengths. --window shows it decoded so.
TEST_F(Scan, HeaderCutByEndOfFile) {
  LaySparse("f", kLarge, {{kLarge - 8, HeaderOf(Kind::Good)}});
  ExpectScan(dir_, {"--format", "json", "f"}, PlainJson("f", kLarge, "not_packed", 1), 1);
  LaySparse("g", 5000, {{5000 - 8, HeaderOf(Kind::Good)}});
  // Version 13, format 9, method 2, level 7 and nothing after: lengths 0, stored 0.
  const Decoded cut = {13, 9, "win32/pe", 2, "nrv2b/le32", 7, 32, 0, 31, 0, 0, 0, 0, 0};
  ExpectScan(dir_, {"--format", "json", "--window", "g"},
             PackedJson("g", 5000, cut, 5000 - 8, "head", false, "", false), 0);
}

// Sizes around the 22-byte minimum and the empty file.
TEST_F(Scan, TooSmallBeforeAnySearch) {
  Lay("empty", {});
  Lay("21", fixture::AsciiBytes("UPX!UPX!UPX!UPX!UPX!U"));
  Bytes file = fixture::Filled(22, 0);
  fixture::PlaceAt(&file, 18, fixture::AsciiBytes("UPX!"));
  Lay("22", file);
  // Version 0 after a bare magic, which --window decodes: 24 bytes, no checksum, codes
  // without names.
  const Decoded bare = {0, 0, "?", 0, "?", 0, 24, -1, -1, 0, 0, 0, 0, 0};
  ExpectScan(dir_, {"--format", "json", "empty", "21", "22"},
             PlainJson("empty", 0, "too_small") + PlainJson("21", 21, "too_small") +
                 PlainJson("22", 22, "not_packed", 1),
             1);
  ExpectScan(dir_, {"--format", "json", "--window", "22"},
             PackedJson("22", 22, bare, 18, "head", false, "", false), 0);
  ExpectScan(dir_, {"empty", "21"}, "empty: too small (0 bytes)\n21: too small (21 bytes)\n", 1);
}

// "32STUB" at offset 512 of the head window names format 9 rtm32/pe, also for a header
// found in the tail; one byte later it does not count.
TEST_F(Scan, StubMarkerAtOffset512) {
  const Bytes marker = fixture::AsciiBytes("32STUB");
  LaySparse("small", 4096, {{512, marker}, {1000, HeaderOf(Kind::Good)}});
  LaySparse("large", kLarge, {{512, marker}, {kLarge - 100, HeaderOf(Kind::Good)}});
  LaySparse("off", 4096, {{513, marker}, {1000, HeaderOf(Kind::Good)}});
  Decoded rtm = DecodedOf(Kind::Good);
  rtm.formatName = "rtm32/pe";
  ExpectScan(dir_, {"--format", "json", "small", "large", "off"},
             PackedJson("small", 4096, rtm, 1000, "head", true) +
                 PackedJson("large", kLarge, rtm, kLarge - 100, "tail", true) +
                 PackedJson("off", 4096, DecodedOf(Kind::Good), 1000, "head", false),
             0);
  ExpectScan(dir_, {"small"},
             "small: packed (embedded rtm32/pe program at 1000), rtm32/pe, original size 7782 "
             "bytes, 7372 bytes compressed to 3466 by nrv2b/le32 level 7, data format version "
             "13, checksum ok, header at 1000 (head)\n",
             0);
}

// ---- Overwritten magics in an ELF file, in each mode ---------------------------------------

TEST_F(Scan, OverwrittenMagicsInEachMode) {
  const Bytes magic = fixture::AsciiBytes("UPX!");
  const Bytes hex = {0x10, 0xF0, 0x00, 0x00};
  const uint64_t end = kLarge - 48;
  LaySparse("every", kLarge, ElfLaid(hex, end, hex));
  LaySparse("gone", kLarge, ElfLaid(hex, 0, magic));
  LaySparse("body", kLarge, ElfLaid(hex, 150000, hex));
  LaySparse("deep", kLarge, ElfLaid(magic, 20000, hex));
  const std::string fields =
      ", linux/amd64, original size 400000 bytes, first block 7372 bytes compressed to 3466 by "
      "nrv2b/le32 level 7, data format version 13, checksum ok, header at ";
  const std::string every = "every: tampered (header magic overwritten with 10 f0 00 00; early "
                            "block at 180: magic overwritten with 10 f0 00 00)" +
                            fields + N(end) + " (tail)\n";
  const std::string gone =
      ": tampered (early block at 180: magic overwritten with 10 f0 00 00), no header in the ";
  // Found in the windows, or, with the early block standing alone there, by the search of
  // the whole file for a header that matches it, in every mode.
  const std::string body = "body: tampered (header magic overwritten with 10 f0 00 00; early "
                           "block at 180: magic overwritten with 10 f0 00 00)" +
                           fields + "150000 (body)\n";
  const std::string deep =
      "deep: tampered (header magic overwritten with 10 f0 00 00)" + fields + "20000 (head)\n";
  ExpectScan(dir_, {"every", "gone", "body", "deep"},
             every + "gone" + gone + "file\n" + body + deep, 0);
  ExpectScan(dir_, {"--deep", "every", "body", "deep"}, every + body + deep, 0);
  ExpectScan(dir_, {"--whole", "gone", "body"},
             "gone" + gone + "file\n" +
                 "body: tampered (header magic overwritten with 10 f0 00 00; early block at 180: "
                 "magic overwritten with 10 f0 00 00)" + fields + "150000 (body)\n",
             0);
  const std::string json = ScanOutput(dir_, {"--format", "json", "every", "gone"}, 0);
  const std::vector<std::string> lines = Lines(json);
  ASSERT_EQ(2u, lines.size()) << json;
  EXPECT_EQ("\"10f00000\"", JsonToken(lines[0], "magic"));
  EXPECT_NE(std::string::npos,
            lines[0].find(",\"tamper\":[{\"what\":\"header_magic\",\"offset\":" + N(end) +
                          ",\"found\":\"10f00000\"},{\"what\":\"early_magic\",\"offset\":180,"
                          "\"found\":\"10f00000\"}]}"))
      << lines[0];
  EXPECT_EQ("{\"path\":\"gone\",\"size\":300000,\"status\":\"tampered\",\"header\":null,"
            "\"tamper\":[{\"what\":\"early_magic\",\"offset\":180,\"found\":\"10f00000\"}]}",
            lines[1]);
  const std::string csv = ScanOutput(dir_, {"--format", "csv", "every", "gone"}, 0);
  EXPECT_NE(std::string::npos, csv.find(",false,10f00000,header_magic;early_magic,,,false,\r\n")) << csv;
  EXPECT_NE(std::string::npos, csv.find("gone,300000,tampered,,,,,,,,,,,,,,,,,,,,,early_magic,,"))
      << csv;
}

// ---- Files as analysts meet them ------------------------------------------------------------

// A version-13 dos/com header, nrv2b/le16 level 9, 4 bytes compressed to 1, its magic
// replaced by tag: a header found without its magic.
Bytes ComWithout(const char* tag) {
  Bytes header = fixture::PackerHeaderOf(13, 1, 4, 9, 4, 1, 0, 0, 0, fixture::kCorrectChecksum);
  fixture::PlaceAt(&header, 0, fixture::AsciiBytes(tag));
  return header;
}

// A magic-less header is believed only where the packer puts it for its format, and never
// in a file that opens with the signature of another kind: a Java class file, a zip, a PDF,
// a PNG and a gzip stream holding the same bytes are not packed in any mode.
TEST_F(Scan, MaglessHeadersOnlyWhereThePackerPutsThem) {
  const std::vector<std::pair<std::string, Bytes>> openings = {
      {"Demo.class", Bytes{0xCA, 0xFE, 0xBA, 0xBE, 0, 0, 0, 52}},
      {"demo.zip", Bytes{'P', 'K', 3, 4}},
      {"demo.pdf", fixture::AsciiBytes("%PDF-1.7\n")},
      {"demo.png", Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}},
      {"demo.gz", Bytes{0x1F, 0x8B, 8, 0}},
  };
  std::vector<std::string> names;
  for (const auto& [name, opening] : openings) {
    LaySparse(name, 16384, {{0, opening}, {40, ComWithout("OPS!")}});
    names.push_back(name);
  }
  // The same header in a file of no known kind: at 40, where the packer writes it, a COM
  // program; at 10446, as in a class file's constant pool, nothing.
  LaySparse("demo.com", 16384, {{0, Bytes{0xE9, 0x10, 0x00}}, {40, ComWithout("OPS!")}});
  LaySparse("far.com", 16384, {{0, Bytes{0xE9, 0x10, 0x00}}, {10446, ComWithout("OPS!")}});
  names.push_back("demo.com");
  names.push_back("far.com");
  std::string expected;
  for (const auto& [name, opening] : openings) expected += name + ": not packed\n";
  expected +=
      "demo.com: tampered (header magic overwritten with \"OPS!\"), dos/com, original size 4 "
      "bytes, 4 bytes compressed to 1 by nrv2b/le16 level 9, data format version 13, checksum "
      "ok, header at 40 (head)\n"
      "far.com: not packed\n";
  for (const char* mode : {"--no-progress", "--deep", "--whole"}) {
    std::vector<std::string> args = {mode};
    args.insert(args.end(), names.begin(), names.end());
    ExpectScan(dir_, args, expected, 0);
  }
}

// An amd64 ELF file as ElfLaid lays it, cut to size or with data appended to it.
std::vector<std::pair<uint64_t, Bytes>> ElfWith(const Bytes& magic, uint64_t header) {
  return ElfLaid(magic, header, magic);
}

// 1 MiB appended to a packed ELF file moves its header between the windows: the file whose
// early block stands alone there is searched whole for a header that matches the block
// (version, format, original size), in every mode, with its magics or without them. The
// original size (400000) is no longer above the file's size.
TEST_F(Scan, DataAppendedToAPackedElfFile) {
  const Bytes magic = fixture::AsciiBytes("UPX!");
  const Bytes hex = {0x10, 0xF0, 0x00, 0x00};
  const uint64_t size = kLarge + (1u << 20);
  const uint64_t at = kLarge - 48;
  LaySparse("overlay", size, ElfWith(magic, at));
  LaySparse("hidden", size, ElfWith(hex, at));
  // A sound header of another original size is not the block's.
  std::vector<std::pair<uint64_t, Bytes>> other = ElfWith(magic, 0);
  fixture::HeaderValues values = GoodValues();
  values.format = 22;
  values.originalFileSize = 400001;
  other.push_back({at, fixture::PackerHeader(values)});
  LaySparse("other", size, other);
  const std::string fields =
      ", linux/amd64, original size 400000 bytes, first block 7372 bytes compressed to 3466 by "
      "nrv2b/le32 level 7, data format version 13, checksum ok, header at " + N(at) + " (body)\n";
  const std::string found =
      "overlay: packed" + fields +
      "hidden: tampered (header magic overwritten with 10 f0 00 00; early block at 180: magic "
      "overwritten with 10 f0 00 00)" + fields;
  for (const char* mode : {"--no-progress", "--deep"}) {
    ExpectScan(dir_, {mode, "overlay", "hidden", "other"},
               found + "other: not packed (2 \"UPX!\" magics, none starts a header)\n", 0);
  }
  ExpectScan(dir_, {"--whole", "overlay", "hidden"}, found, 0);
  // The search costs only such files: one of the same size without an early block is read
  // by its windows alone, and its header between them stays unseen.
  LaySparse("plain", size, {{at, HeaderOf(Kind::Good)}});
  ExpectScan(dir_, {"plain"}, "plain: not packed\n", 1);
}

// A download cut short: the early block intact, no header anywhere in the file. Damaged,
// with the block's fields, in every mode and in each format, for a file of two reads and
// one read whole.
TEST_F(Scan, DownloadCutShort) {
  const Bytes magic = fixture::AsciiBytes("UPX!");
  LaySparse("cut", kLarge - 100, ElfWith(magic, 0));
  LaySparse("short", 100000, ElfWith(magic, 0));
  const std::string words =
      ": damaged (header missing: the file ends before it), linux/amd64, original size 400000 "
      "bytes, data format version 13, early block at 180\n";
  for (const char* mode : {"--no-progress", "--deep", "--whole"}) {
    ExpectScan(dir_, {mode, "cut", "short"}, "cut" + words + "short" + words, 0);
  }
  ExpectScan(dir_, {"--format", "json", "cut"},
             "{\"path\":\"cut\",\"size\":" + N(kLarge - 100) +
                 ",\"status\":\"damaged\",\"header\":null,\"damage\":\"header_missing\","
                 "\"early_block\":{\"offset\":180,\"magic\":\"55505821\",\"version\":13,"
                 "\"format\":22,\"format_name\":\"linux/amd64\",\"original_size\":400000}}\n",
             0);
  ExpectScan(dir_, {"--format", "csv", "cut"},
             std::string(kCsvHeader) + "cut," + N(kLarge - 100) +
                 ",damaged,,,,13,22,linux/amd64,,,,,,,,,,400000,,,,,,header_missing,,,\r\n",
             0);
  // An early block whose original size is not above the file's says nothing on its own.
  LaySparse("big", 500000, ElfWith(magic, 0));
  ExpectScan(dir_, {"big"}, "big: not packed (1 \"UPX!\" magic that starts no header)\n", 1);
}

// ---- Altered copies of one laid program, in every mode ------------------------------------

// An AArch64 Go program as the packer lays it: its program headers end at 176, the stub's
// notes follow, and the early block (linux/arm64, original size 400000) lies 104 bytes past
// them, at 280; the header, when laid, 48 bytes before the end of size bytes.
std::vector<std::pair<uint64_t, Bytes>> ArmGoLaid(uint64_t size, bool header) {
  Bytes head(300, 0);
  fixture::PlaceAt(&head, 0, Bytes{0x7F, 'E', 'L', 'F', 2, 1, 1});
  head[18] = 183, head[32] = 64, head[54] = 56, head[56] = 2;
  fixture::PlaceAt(&head, 176, Bytes{4, 0, 0, 0, 0x53, 0, 0, 0, 4, 0, 0, 0, 'G', 'o', 0, 0});
  fixture::PlaceAt(&head, 280, fixture::AsciiBytes("UPX!"));
  fixture::PlaceAt(&head, 284,
                   Bytes{0x48, 0x0E, 13, 42, 0, 0, 0, 0, 0x80, 0x1A, 6, 0, 0x80, 0x1A, 6, 0});
  std::vector<std::pair<uint64_t, Bytes>> laid = {{0, head}};
  if (!header) return laid;
  fixture::HeaderValues values = GoodValues();
  values.format = 42;
  values.originalFileSize = 400000;
  laid.push_back({size - 48, fixture::PackerHeader(values)});
  return laid;
}

// The same program with its header's format byte flipped (42 becomes 58, a code not in use).
std::vector<std::pair<uint64_t, Bytes>> ArmGoFormatFlipped() {
  std::vector<std::pair<uint64_t, Bytes>> laid = ArmGoLaid(kLarge, true);
  laid[1].second[5] ^= 0x10;
  return laid;
}

// A thin 64-bit Mach-O program whose load commands end at 104 and whose early block
// (macho/amd64, original size 400000) lies 420 bytes past them, at 524, cut before its header.
std::vector<std::pair<uint64_t, Bytes>> MachOCutLaid() {
  Bytes head(560, 0);
  fixture::PlaceAt(&head, 0, Bytes{0xCF, 0xFA, 0xED, 0xFE, 7, 0, 0, 1});
  head[16] = 1, head[20] = 72;  // one load command of 72 bytes
  fixture::PlaceAt(&head, 524, fixture::AsciiBytes("UPX!"));
  fixture::PlaceAt(&head, 528,
                   Bytes{0x48, 0x0E, 13, 34, 0, 0, 0, 0, 0x80, 0x1A, 6, 0, 0x80, 0x1A, 6, 0});
  return {{0, head}};
}

// The laid file's bytes at the offsets laid, at most size of them: the sample PE cut short.
Bytes Cut(const Bytes& file, size_t size) { return Bytes(file.begin(), file.begin() + size); }

// A 1.44 MB floppy image: a boot sector, then the program laid from offset at.
std::vector<std::pair<uint64_t, Bytes>> FloppyWith(
    uint64_t at, const std::vector<std::pair<uint64_t, Bytes>>& program) {
  std::vector<std::pair<uint64_t, Bytes>> laid = {
      {0, Bytes{0xEB, 0x3C, 0x90, 'M', 'S', 'D', 'O', 'S', '5', '.', '0'}}};
  for (const auto& [offset, bytes] : program) laid.push_back({at + offset, bytes});
  return laid;
}

struct AlteredCase {
  const char* name;
  uint64_t size;
  std::vector<std::pair<uint64_t, Bytes>> laid;
  std::string line;  // the text line after "name: ", the same in every mode
};
void PrintTo(const AlteredCase& c, std::ostream* os) { *os << c.name; }

class AlteredCopies : public Scan, public ::testing::WithParamInterface<AlteredCase> {};

TEST_P(AlteredCopies, OneVerdictInEveryMode) {
  const AlteredCase& c = GetParam();
  LaySparse(c.name, c.size, c.laid);
  const int code = StartsWith(c.line, "not packed") ? 1 : 0;
  for (const char* mode : {"--no-progress", "--deep", "--whole"}) {
    ExpectScan(dir_, {mode, c.name}, std::string(c.name) + ": " + c.line + "\n", code);
  }
}

const std::string kArm =
    ", linux/arm64, original size 400000 bytes, first block 7372 bytes compressed to 3466 by "
    "nrv2b/le32 level 7, data format version 13, ";
const std::string kPe =
    ", win32/pe, original size 41984 bytes, 38912 bytes compressed to 14563 by lzma level 9, "
    "data format version 13, ";

// The sample PE with byte at set to value.
Bytes PeWith(size_t at, uint8_t value) {
  Bytes pe = fixture::SampleWin32Pe();
  pe[at] = value;
  return pe;
}

constexpr uint64_t kFloppy = 1474560;
constexpr uint64_t kAppended = kLarge + (1u << 20);

INSTANTIATE_TEST_SUITE_P(
    Verdicts, AlteredCopies,
    ::testing::Values(
        AlteredCase{"arm", kLarge, ArmGoLaid(kLarge, true),
                    "packed" + kArm + "checksum ok, header at 299952 (tail)"},
        // The block past the stub's notes stands alone in the windows: the whole file is
        // searched for its header.
        AlteredCase{"arm_appended", kAppended, ArmGoLaid(kLarge, true),
                    "packed" + kArm + "checksum ok, header at 299952 (body)"},
        AlteredCase{"arm_cut", kLarge - 100, ArmGoLaid(kLarge, false),
                    "damaged (header missing: the file ends before it), linux/arm64, original "
                    "size 400000 bytes, data format version 13, early block at 280"},
        AlteredCase{"macho_cut", kLarge - 100, MachOCutLaid(),
                    "damaged (header missing: the file ends before it), macho/amd64, original "
                    "size 400000 bytes, data format version 13, early block at 524"},
        AlteredCase{"arm_format_flipped", kLarge,
                    ArmGoFormatFlipped(),
                    "damaged (codes not in use), format 58, original size 400000 bytes, 7372 "
                    "bytes compressed to 3466 by nrv2b/le32 level 7, data format version 13, "
                    "checksum mismatch (stored 144, computed 160), header at 299952 (tail)"},
        // Found by the search for the block's header: the flipped byte put back, it is.
        AlteredCase{"arm_appended_format_flipped", kAppended,
                    ArmGoFormatFlipped(),
                    "damaged (codes not in use), format 58, original size 400000 bytes, 7372 "
                    "bytes compressed to 3466 by nrv2b/le32 level 7, data format version 13, "
                    "checksum mismatch (stored 144, computed 160), header at 299952 (body)"},
        AlteredCase{"pe", 16384, {{0, fixture::SampleWin32Pe()}},
                    "packed" + kPe + "checksum ok, header at 992 (head)"},
        AlteredCase{"pe_cut", 16284, {{0, Cut(fixture::SampleWin32Pe(), 16284)}},
                    "damaged (lengths do not fit the file)" + kPe +
                        "checksum ok, header at 992 (head)"},
        AlteredCase{"pe_halved", 8192, {{0, Cut(fixture::SampleWin32Pe(), 8192)}},
                    "damaged (lengths do not fit the file)" + kPe +
                        "checksum ok, header at 992 (head)"},
        AlteredCase{"pe_method_flipped", 16384, {{0, PeWith(0x3E0 + 6, 14 ^ 0x80)}},
                    "damaged (codes not in use), win32/pe, original size 41984 bytes, 38912 "
                    "bytes compressed to 14563 by method 142 level 9, data format version 13, "
                    "checksum mismatch (stored 98, computed 226), header at 992 (head)"},
        // The level shown is the byte's low four bits.
        AlteredCase{"pe_level_flipped", 16384, {{0, PeWith(0x3E0 + 7, 9 ^ 0x40)}},
                    "damaged (codes not in use)" + kPe +
                        "checksum mismatch (stored 98, computed 162), header at 992 (head)"},
        // In a disk image, each program is carried, whatever its kind.
        AlteredCase{"floppy_pe", kFloppy, FloppyWith(0x4200, {{0, fixture::SampleWin32Pe()}}),
                    "packed (embedded win32/pe program at 17888)" + kPe +
                        "checksum ok, header at 17888 (head)"},
        AlteredCase{"floppy_arm", kFloppy, FloppyWith(kFloppy - kLarge, ArmGoLaid(kLarge, true)),
                    "packed (embedded linux/arm64 program at 1474512)" + kArm +
                        "checksum ok, header at 1474512 (tail)"},
        // A COM program was embedded in a floppy image already, by its size.
        AlteredCase{"floppy_com", kFloppy,
                    FloppyWith(0x4200, {{40, fixture::PackerHeaderOf(13, 1, 4, 9, 4000, 1000, 0,
                                                                     0, 0,
                                                                     fixture::kCorrectChecksum)}}),
                    "packed (embedded dos/com program at 16936), dos/com, original size 4000 "
                    "bytes, 4000 bytes compressed to 1000 by nrv2b/le16 level 9, data format "
                    "version 13, checksum ok, header at 16936 (head)"}),
    CaseName<AlteredCase>);

// Damage by codes as the records name it: "codes" in JSON and CSV, the header as found.
TEST_F(Scan, DamageByCodesInTheRecords) {
  Lay("flipped.exe", PeWith(0x3E0 + 6, 14 ^ 0x80));
  const std::string json = ScanOutput(dir_, {"--format", "json", "flipped.exe"}, 0);
  EXPECT_EQ("\"damaged\"", JsonToken(json, "status")) << json;
  EXPECT_EQ("\"codes\"", JsonToken(json, "damage")) << json;
  EXPECT_EQ("142", JsonToken(json, "method")) << json;
  const std::string csv = ScanOutput(dir_, {"--format", "csv", "flipped.exe"}, 0);
  EXPECT_NE(std::string::npos, csv.find(",false,55505821,,codes,,false,\r\n")) << csv;
}

// One edited byte of a sound header breaks its checksum, and in its lengths the lengths
// too: damaged by its checksum, since putting that one byte back makes it sound. Two
// edited bytes are not one edit away.
TEST_F(Scan, EditedHeaderByte) {
  Bytes one = HeaderOf(Kind::Good);
  one[23] = 0x7F;  // the compressed length's high byte: larger than the file
  Bytes two = one;
  two[19] = 0x7F;  // and the uncompressed length's
  LaySparse("one", 4096, {{100, one}});
  LaySparse("two", 4096, {{100, two}});
  Decoded edited = DecodedOf(Kind::Good);
  edited.compressed = 3466 + (int64_t{0x7F} << 24);
  edited.computed = fixture::ChecksumOf(one, 32);
  for (const char* mode : {"--no-progress", "--deep", "--whole"}) {
    ExpectScan(dir_, {mode, "one", "two"},
               PackedText("one", edited, 100, "head") +
                   "two: not packed (1 \"UPX!\" magic that starts no header)\n",
               0);
  }
}

// A packed DOS program inside another file keeps its status and is marked embedded: a COM
// header near the end of an ELF program (an emulator carrying one), and in a floppy image
// over 64 KiB. --packed-only still lists them; the summary counts them.
TEST_F(Scan, EmbeddedPrograms) {
  const Bytes com =
      fixture::PackerHeaderOf(13, 1, 4, 9, 4000, 1000, 0, 0, 0, fixture::kCorrectChecksum);
  Bytes elf(256, 0);
  fixture::PlaceAt(&elf, 0, Bytes{0x7F, 'E', 'L', 'F', 2, 1, 1});
  elf[18] = 62, elf[32] = 64, elf[54] = 56, elf[56] = 2;
  const uint64_t at = 2575780;
  LaySparse("emulator", at + 30000, {{0, elf}, {at, com}});
  LaySparse("floppy.img", 1474560, {{0, Bytes{0xEB, 0x3C, 0x90}}, {1474560 - 20000, com}});
  const std::string rest =
      ", dos/com, original size 4000 bytes, 4000 bytes compressed to 1000 by nrv2b/le16 level "
      "9, data format version 13, checksum ok, header at ";
  const std::string text = "emulator: packed (embedded dos/com program at " + N(at) + ")" + rest +
                           N(at) + " (tail)\nfloppy.img: packed (embedded dos/com program at " +
                           N(uint64_t{1454560}) + ")" + rest + "1454560 (tail)\n";
  for (const char* mode : {"--no-progress", "--deep", "--whole", "--packed-only"}) {
    ExpectScan(dir_, {mode, "emulator", "floppy.img"}, text, 0);
  }
  const std::string json = ScanOutput(dir_, {"--format", "json", "emulator"}, 0);
  EXPECT_NE(std::string::npos, json.find("\"rtm32_stub\":false},\"embedded\":true}\n")) << json;
  const std::string csv = ScanOutput(dir_, {"--format", "csv", "emulator"}, 0);
  EXPECT_NE(std::string::npos, csv.find(",false,55505821,,,,true,\r\n")) << csv;
  const std::string summary = ScanOutput(dir_, {"--summary-only", "emulator", "floppy.img"}, 0);
  EXPECT_NE(std::string::npos, summary.find(Row("embedded", 2, 4))) << summary;
  // The same header in a COM program of its own is no embedded one.
  LaySparse("own.com", 8000, {{0, Bytes{0xE9, 0x10, 0x00}}, {40, com}});
  EXPECT_EQ(std::string::npos, ScanOutput(dir_, {"own.com"}, 0).find("embedded"));
}

// The packer's release as the file names it: an ELF loader's banner, the string before a
// Windows program's header; none where the file names none. In each format and the summary.
TEST_F(Scan, ReleaseTheFileNames) {
  const Bytes magic = fixture::AsciiBytes("UPX!");
  std::vector<std::pair<uint64_t, Bytes>> elf = ElfWith(magic, kLarge - 48);
  elf.push_back({1000, fixture::AsciiBytes("$Id: UPX 3.96 Copyright (C) 1996-2020 $")});
  LaySparse("elf", kLarge, elf);
  Bytes pe = fixture::SampleWin32Pe();
  fixture::PlaceAt(&pe, 0x3E0 - 5, Bytes{'4', '.', '2', '4', 0});
  Lay("pe.exe", pe);
  Lay("plain.exe", fixture::SampleWin32Pe());
  // A banner with a release of another shape, or another string, names none.
  Bytes odd = fixture::SampleWin32Pe();
  fixture::PlaceAt(&odd, 0x3E0 - 6, Bytes{'1', '4', '.', '2', '4', 'x'});
  Lay("odd.exe", odd);
  const std::string text = ScanOutput(dir_, {"elf", "pe.exe", "plain.exe", "odd.exe"}, 0);
  const std::vector<std::string> lines = Lines(text);
  ASSERT_EQ(4u, lines.size()) << text;
  EXPECT_NE(std::string::npos, lines[0].find(", data format version 13, release 3.96, checksum "
                                             "ok, header at " + N(kLarge - 48) + " (tail)"))
      << lines[0];
  EXPECT_NE(std::string::npos,
            lines[1].find(", data format version 13, release 4.24, checksum ok, header at 992"))
      << lines[1];
  EXPECT_EQ(std::string::npos, lines[2].find("release")) << lines[2];
  EXPECT_EQ(std::string::npos, lines[3].find("release")) << lines[3];
  for (const char* mode : {"--deep", "--whole"}) {
    EXPECT_EQ(text, ScanOutput(dir_, {mode, "elf", "pe.exe", "plain.exe", "odd.exe"}, 0));
  }
  const std::vector<std::string> json =
      Lines(ScanOutput(dir_, {"--format", "json", "elf", "plain.exe"}, 0));
  ASSERT_EQ(2u, json.size());
  EXPECT_EQ("\"3.96\"", JsonToken(json[0], "release"));
  EXPECT_EQ("", JsonToken(json[1], "release"));
  const std::string csv = ScanOutput(dir_, {"--format", "csv", "pe.exe"}, 0);
  EXPECT_NE(std::string::npos, csv.find(",false,55505821,,,,false,4.24\r\n")) << csv;
  const std::string summary =
      ScanOutput(dir_, {"--summary-only", "elf", "pe.exe", "plain.exe", "odd.exe"}, 0);
  EXPECT_NE(std::string::npos, summary.find(Row("release 3.96", 1, 4) + Row("release 4.24", 1, 4)))
      << summary;
  // The banner names the release of a file whose header is missing as well.
  std::vector<std::pair<uint64_t, Bytes>> cut = ElfWith(magic, 0);
  cut.push_back({1000, fixture::AsciiBytes("$Id: UPX 3.96 Copyright (C) 1996-2020 $")});
  LaySparse("cut", kLarge - 100, cut);
  EXPECT_EQ("cut: damaged (header missing: the file ends before it), linux/amd64, original size "
            "400000 bytes, data format version 13, release 3.96, early block at 180\n",
            ScanOutput(dir_, {"cut"}, 0));
}

// ---- One program's altered copies, from a path and through standard input --------------

constexpr uint64_t kProgram = 40000;

// A packed amd64 ELF program of kProgram bytes as ElfLaid lays it, but of an original size
// of 90000 bytes (its early block's and its header's), its header 48 bytes before its end
// and the loader's banner at 1000, both magics as magic; zeros past it.
std::vector<std::pair<uint64_t, Bytes>> Program(const Bytes& magic) {
  std::vector<std::pair<uint64_t, Bytes>> laid = ElfLaid(magic, 0, magic);
  fixture::PlaceAt(&laid[0].second, 192, Bytes{0x90, 0x5F, 0x01, 0, 0x90, 0x5F, 0x01, 0});
  fixture::HeaderValues values = GoodValues();
  values.format = 22;
  values.originalFileSize = 90000;
  Bytes header = fixture::PackerHeader(values);
  fixture::PlaceAt(&header, 0, magic);
  laid.push_back({kProgram - 48, header});
  laid.push_back({1000, fixture::AsciiBytes("$Id: UPX 3.96 Copyright (C) 1996-2020 $")});
  return laid;
}

// A plain file's header at 100 whose lengths the bytes before its end may not yet show fit.
std::vector<std::pair<uint64_t, Bytes>> LongLengths(uint32_t compressed) {
  fixture::HeaderValues values = GoodValues();
  values.compressedLength = compressed;
  values.uncompressedLength = compressed + 1000;
  return {{100, fixture::PackerHeader(values)}};
}

struct Altered {
  const char* name;
  uint64_t size;
  std::vector<std::pair<uint64_t, Bytes>> laid;
};

// The copies: the program as packed, its magics scrubbed, data appended (64 KiB: the file
// still read whole; 4 MiB: read by its windows), and both; a header across the head
// window's end; a small COM program; a header at 100 whose lengths come to 2 MiB (fit) and
// 5 MiB (do not) of a 3 MiB file.
std::vector<Altered> CopiesOfOnePackedElf() {
  const Bytes magic = fixture::AsciiBytes("UPX!");
  const Bytes scrubbed = {0x10, 0xF0, 0x00, 0x00};
  const Bytes com =
      fixture::PackerHeaderOf(13, 1, 4, 9, 4000, 1000, 0, 0, 0, fixture::kCorrectChecksum);
  return {
      {"packed", kProgram, Program(magic)},
      {"scrubbed", kProgram, Program(scrubbed)},
      {"appended", kProgram + (64u << 10), Program(magic)},
      {"scrubbed+64k", kProgram + (64u << 10), Program(scrubbed)},
      {"scrubbed+4m", kProgram + (4u << 20), Program(scrubbed)},
      {"seam", kLarge, {{kWindow - 10, HeaderOf(Kind::Good)}}},
      {"small.com", 6000, {{0, Bytes{0xE9, 0x10, 0x00}}, {40, com}}},
      {"fits", 3u << 20, LongLengths(2u << 20)},
      {"past-end", 3u << 20, LongLengths(5u << 20)},
  };
}

// Scrubbing the magics and appending data hides no packed program from the default mode: a
// file read whole is searched whole for the header of its lone early block as a larger one
// is. Each copy, in each mode, is judged the same from its path and through standard input
// (the release from the kept tail window, the COM program by its length, the header across
// the head window by the bytes past it, the lengths by the stream's length), or says that it
// cannot be judged so.
TEST_F(Scan, AlteredCopiesFromAPathAndThroughStandardInput) {
  const std::vector<Altered> copies = CopiesOfOnePackedElf();
  std::vector<std::string> names;
  for (const Altered& copy : copies) {
    LaySparse(copy.name, copy.size, copy.laid);
    names.push_back(copy.name);
  }
  const std::string fields = ", linux/amd64, original size 90000 bytes, first block 7372 bytes "
                             "compressed to 3466 by nrv2b/le32 level 7, data format version 13, "
                             "release 3.96, checksum ok, header at 39952 (head)\n";
  const std::string scrubbed =
      ": tampered (header magic overwritten with 10 f0 00 00; early block at 180: magic "
      "overwritten with 10 f0 00 00)" + fields;
  const std::string expected =
      "packed: packed" + fields + "scrubbed" + scrubbed + "appended: packed" + fields +
      "scrubbed+64k" + scrubbed + "scrubbed+4m" + scrubbed +
      PackedText("seam", DecodedOf(Kind::Good), kWindow - 10, "head") +
      "small.com: packed, dos/com, original size 4000 bytes, 4000 bytes compressed to 1000 by "
      "nrv2b/le16 level 9, data format version 13, checksum ok, header at 40 (head)\n";
  for (const char* mode : {"--no-progress", "--deep", "--whole"}) {
    SCOPED_TRACE(mode);
    std::vector<std::string> args = {mode};
    args.insert(args.end(), names.begin(), names.end());
    const std::string all = ScanOutput(dir_, args, 0);
    EXPECT_EQ(0u, all.find(expected)) << all;
    const std::vector<std::string> lines = Lines(all);
    ASSERT_EQ(copies.size(), lines.size()) << all;
    EXPECT_TRUE(StartsWith(lines[7], "fits: packed")) << lines[7];
    EXPECT_TRUE(StartsWith(lines[8], "past-end: damaged (lengths")) << lines[8];
    for (size_t i = 0; i < copies.size(); ++i) {
      const std::string name = copies[i].name;
      for (const char* format : {"text", "json"}) {
        SCOPED_TRACE(name + " " + format);
        const ProcessResult file = RunScan(dir_, {mode, "--format", format, name});
        ASSERT_TRUE(Finished(file));
        std::string out = file.out;
        const std::string named = std::string(format) == "json" ? "\"path\":\"" + name : name;
        ASSERT_NE(std::string::npos, out.find(named)) << out;
        out.replace(out.find(named), named.size(), std::string(format) == "json" ? "\"path\":\"-"
                                                                                  : "-");
        ExpectScan(dir_, {mode, "--format", format, "-"}, out, file.exitCode, name);
      }
    }
  }
  // More headers whose lengths wait for the stream's length than a stream keeps: standard
  // input says it cannot be judged so, where the file is judged.
  const Bytes waits = LongLengths(2u << 20)[0].second;
  std::vector<std::pair<uint64_t, Bytes>> crowded;
  for (uint64_t n = 0; n <= 1024; ++n) crowded.push_back({40 * n, waits});
  LaySparse("crowded", 3u << 20, crowded);
  EXPECT_TRUE(StartsWith(ScanOutput(dir_, {"--whole", "crowded"}, 0), "crowded: packed"));
  ExpectScan(dir_, {"--whole", "-"},
             "-: error: cannot be judged in one pass: its verdict needs its length ahead (scan "
             "it as a file)\n",
             2, "crowded");
}

// ---- --window against pakpeek -------------------------------------------------------------

// pakpeek's report of path as the scanner's JSON tokens would show it, keyed like the
// JSON; "status" is the scanner status its exit code stands for.
std::map<std::string, std::string> PakpeekFields(const std::string& dir,
                                                 const std::string& path) {
  std::vector<std::string> command = e2e::ProgramCommand();
  command.push_back(path);
  const ProcessResult run = RunProcess(command, dir, kTimeoutMs);
  EXPECT_TRUE(Finished(run));
  std::map<std::string, std::string> fields;
  fields["status"] = run.exitCode == 0   ? "\"packed\""
                     : run.exitCode == 4 ? "\"not_packed\""
                     : run.exitCode == 5 ? "\"too_small\""
                                         : "\"error\"";
  // Labels, each with the key of its value; the named ones carry a name in parentheses.
  const std::map<std::string, std::string> keys = {
      {"File size", "size"},
      {"UPX header size", "header_size"},
      {"UPX header checksum", "stored"},
      {"UPX data format version", "version"},
      {"Executable format", "format"},
      {"Compression method", "method"},
      {"Compression level", "level"},
      {"Uncompressed data length", "uncompressed_length"},
      {"Compressed data length", "compressed_length"},
      {"Original file size", "original_size"},
      {"Filter", "filter"}};
  size_t start = 0;
  while (start < run.out.size()) {
    size_t end = run.out.find("\r\n", start);
    if (end == std::string::npos) end = run.out.size();
    const std::string line = run.out.substr(start, end - start);
    start = end + 2;
    const size_t colon = line.find(':');
    if (colon == std::string::npos || keys.count(line.substr(0, colon)) == 0) continue;
    const std::string key = keys.at(line.substr(0, colon));
    std::string value = line.substr(line.find_first_not_of("\t ", colon + 1));
    if (value.size() > 6 && value.compare(value.size() - 6, 6, " bytes") == 0) {
      value.resize(value.size() - 6);
    }
    const size_t space = value.find(' ');
    if (key == "stored") {
      const size_t expected = value.find("Expected: ");
      fields["computed"] = expected == std::string::npos
                               ? value.substr(0, space)
                               : value.substr(expected + 10, value.find(')') - expected - 10);
      value = value.substr(0, space);
    } else if (key == "format" || key == "method") {
      // 9 ("win32/pe") -> 9 and "win32/pe", quotes kept as in JSON
      fields[key + "_name"] = value.substr(space + 2, value.size() - space - 3);
      value = value.substr(0, space);
    } else if (key == "filter") {
      fields["filter_parameter"] = value.substr(value.find('/') + 1);
      value = value.substr(0, value.find('/'));
    }
    fields[key] = value;
  }
  if (fields.count("version") != 0 && fields.count("stored") == 0) fields["checksum"] = "null";
  return fields;
}

// Files of every layout and edge of the head window; for each, the fields of the scanner's
// --window record equal pakpeek's report of the same file, value for value.
TEST_F(Scan, WindowEqualsPakpeek) {
  struct Placed {
    const char* name;
    uint64_t size;
    std::vector<std::pair<uint64_t, Bytes>> laid;
  };
  constexpr int kSound = fixture::kCorrectChecksum;
  const std::vector<Placed> files = {
      {"sample", 16384, {{0, fixture::SampleWin32Pe()}}},
      {"good", 4096, {{100, HeaderOf(Kind::Good)}}},
      {"bad", 4096, {{100, HeaderOf(Kind::BadSum)}}},
      {"old", 4096, {{100, HeaderOf(Kind::Old)}}},
      {"elf", kLarge, {{200, HeaderOf(Kind::BadSum)}, {kLarge - 1000, HeaderOf(Kind::Good)}}},
      {"com16", 4096, {{64, PackerHeaderOf(13, 1, 4, 5, 0x1234, 0x0567, 0, 0x06, 0, kSound)}}},
      {"exe24", 4096, {{64, PackerHeaderOf(12, 3, 3, 6, 0xABCDEF, 0x123456, 0x0FEDCB, 7, 0, kSound)}}},
      {"big32",
       4096,
       {{64, PackerHeaderOf(13, 132, 8, 9, 0x01020304, 0x00A0B0C0, 0x7FFFFFFF, 0x49, 3, kSound)}}},
      {"toplength",
       4096,
       {{64, PackerHeaderOf(13, 22, 14, 8, 0x80000001u, 0xFFFFFFFFu, 0x80000000u, 0, 0, kSound)}}},
      {"oldfilterflag", 4096, {{64, PackerHeaderOf(9, 12, 5, 0x87, 1000, 500, 2000, 0, 0, kSound)}}},
      {"oldcomflag", 4096, {{64, PackerHeaderOf(8, 1, 4, 0x85, 1000, 500, 0, 0, 0, kSound)}}},
      {"unnamed", 4096, {{64, PackerHeaderOf(13, 6, 1, 1, 10, 5, 20, 0, 0, 200)}}},
      {"rtm32", 4096, {{512, fixture::AsciiBytes("32STUB")}, {1000, HeaderOf(Kind::Good)}}},
      {"windowend", kLarge, {{kWindow - 4, HeaderOf(Kind::Good)}}},
      {"cutmid", kMid, {{kWindow - 8, HeaderOf(Kind::Good)}}},
      {"bare", 22, {{18, fixture::AsciiBytes("UPX!")}}},
      {"plain", 5000, {}},
      {"small", 21, {{0, fixture::AsciiBytes("UPX!")}}},
  };
  std::vector<std::string> args = {"--format", "json", "--window"};
  for (const Placed& file : files) {
    LaySparse(file.name, file.size, file.laid);
    args.push_back(file.name);
  }
  const ProcessResult run = RunScan(dir_, args);
  ASSERT_TRUE(Finished(run));
  EXPECT_EQ("", run.err);
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(files.size(), lines.size()) << run.out;
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].name);
    const std::map<std::string, std::string> expected = PakpeekFields(dir_, files[i].name);
    EXPECT_EQ("\"" + std::string(files[i].name) + "\"", JsonToken(lines[i], "path"));
    for (const auto& [key, value] : expected) {
      EXPECT_EQ(value, JsonToken(lines[i], key)) << key << " in " << lines[i];
    }
    if (expected.at("status") == "\"packed\"") {
      EXPECT_EQ("\"head\"", JsonToken(lines[i], "where"));
      EXPECT_EQ(files[i].name == std::string("rtm32") ? "true" : "false",
                JsonToken(lines[i], "rtm32_stub"));
    }
  }
}

// ---- --whole over chunk boundaries --------------------------------------------------------

// An 8 MiB sparse file with sound headers whose magic (or whose fields) straddle every
// multiple of 64 KiB, of 65528 and of a million: whatever the size of the chunks read,
// every one is a candidate, decoded whole, and the last one is chosen.
TEST_F(Scan, WholeFindsMagicsAcrossChunkBoundaries) {
  const uint64_t size = 8u << 20;
  std::set<uint64_t> boundaries;
  for (uint64_t b = 65536; b < size; b += 65536) boundaries.insert(b);
  for (uint64_t b = kWindow; b < size; b += kWindow) boundaries.insert(b);
  for (uint64_t b = 1000000; b < size; b += 1000000) boundaries.insert(b);
  std::vector<uint64_t> offsets;
  size_t turn = 0;
  for (uint64_t b : boundaries) {
    // One to three bytes of the magic before the boundary, or all of it and half the fields.
    static const uint64_t kBefore[] = {1, 2, 3, 16};
    const uint64_t at = b - kBefore[turn++ % 4];
    if (!offsets.empty() && at < offsets.back() + 40) continue;  // headers must not overlap
    offsets.push_back(at);
  }
  std::vector<std::pair<uint64_t, Bytes>> laid;
  std::string candidates;
  for (uint64_t at : offsets) {
    laid.push_back({at, HeaderOf(Kind::Good)});
    candidates += (candidates.empty() ? "" : ",") + CandidateJson(at, Kind::Good);
  }
  ASSERT_GT(offsets.size(), 200u);
  LaySparse("big", size, laid);
  ExpectScan(dir_, {"--whole", "--format", "json", "big"},
             PackedJson("big", size, DecodedOf(Kind::Good), offsets.back(), "tail", false,
                        candidates),
             0);
}

// --whole reads the file in chunks, but never more than it holds: a file of exactly one
// chunk-like size with the header in its last bytes, and one of a single header.
TEST_F(Scan, WholeAtFileEdges) {
  const Bytes header = HeaderOf(Kind::Good);
  // A file that is one header only, with lengths that fit it.
  fixture::HeaderValues tiny = GoodValues();
  tiny.uncompressedLength = 64;
  tiny.compressedLength = 20;
  tiny.originalFileSize = 80;
  const Bytes only = fixture::PackerHeader(tiny);
  Decoded onlyDecoded = DecodedOf(Kind::Good);
  onlyDecoded.uncompressed = 64;
  onlyDecoded.compressed = 20;
  onlyDecoded.original = 80;
  onlyDecoded.stored = onlyDecoded.computed = only[31];
  LaySparse("end", 1 << 20, {{(1 << 20) - header.size(), header}});
  LaySparse("only", only.size(), {{0, only}});
  ExpectScan(dir_, {"--whole", "--format", "json", "end", "only"},
             PackedJson("end", 1 << 20, DecodedOf(Kind::Good), (1 << 20) - header.size(), "tail",
                        false, CandidateJson((1 << 20) - header.size(), Kind::Good)) +
                 PackedJson("only", only.size(), onlyDecoded, 0, "head", false,
                            CandidateJson(0, Kind::Good)),
             0);
}

}  // namespace
}  // namespace scan_e2e
