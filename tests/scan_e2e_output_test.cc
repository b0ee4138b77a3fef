// End-to-end runs of the built scanner on what it writes: one file of each kind in the three
// formats, odd names intact in each, exit codes and --packed-only, the summary, progress,
// standard output that fails, the command line and its numbers, -l and -q, digests, the
// libraries loaded when asked for, and threads the system will not start.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scan_e2e_support.h"

namespace scan_e2e {
namespace {

// ---- One file of each kind, in each format, written out in full ---------------------------

// The sample executable, the same with its header's magic overwritten, a sound header, a bad
// checksum, a version-9 header in the tail window, text that names the magic, a file without
// a magic, a 5-byte file and a missing one.
class EachKind : public Scan {
 protected:
  void SetUp() override {
    Scan::SetUp();
    MakeDirectory("d");
    Lay("d/a.exe", fixture::SampleWin32Pe());
    Bytes tagged = fixture::SampleWin32Pe();
    fixture::PlaceAt(&tagged, 0x3E0, fixture::AsciiBytes("OPS!"));
    Lay("d/tagged.exe", tagged);
    LayPacked("d/good");
    LayPacked("d/bad", Kind::BadSum);
    LaySparse("d/old", 300000, {{299000, HeaderOf(Kind::Old)}});
    Lay("d/stray.txt", fixture::AsciiBytes("The four bytes UPX! start no header here.\n"));
    Lay("d/plain", fixture::Filled(100, 0x41));
    Lay("d/tiny", fixture::Filled(5, 0));
  }
  const std::vector<std::string> paths_ = {"d/a.exe", "d/tagged.exe", "d/good",  "d/bad",
                                           "d/old",   "d/stray.txt",  "d/plain", "d/tiny",
                                           "d/missing"};
};

TEST_F(EachKind, Text) {
  std::vector<std::string> args = paths_;
  ExpectScan(dir_, args,
             "d/a.exe: packed, win32/pe, original size 41984 bytes, 38912 bytes compressed to "
             "14563 by lzma level 9, data format version 13, checksum ok, header at 992 (head)\n"
             "d/tagged.exe: tampered (header magic overwritten with \"OPS!\"), win32/pe, "
             "original size 41984 bytes, 38912 bytes compressed to 14563 by lzma level 9, data "
             "format version 13, checksum ok, header at 992 (head)\n"
             "d/good: packed (embedded win32/pe program at 100), win32/pe, original size 7782 bytes, 7372 bytes compressed to 3466 "
             "by nrv2b/le32 level 7, data format version 13, checksum ok, header at 100 (head)\n"
             "d/bad: damaged (checksum does not match; embedded win32/pe program at 100), "
             "win32/pe, original size 7782 bytes, "
             "7372 bytes compressed to 3466 by nrv2b/le32 level 7, data format version 13, "
             "checksum mismatch (stored 12, computed 83), header at 100 (head)\n"
             "d/old: packed (embedded linux/i386 program at 299000), linux/i386, original size "
             "7782 bytes, first block 7372 bytes "
             "compressed to 3466 by nrv2b/le32 level 7, data format version 9, no checksum, "
             "header at 299000 (tail)\n"
             "d/stray.txt: not packed (1 \"UPX!\" magic that starts no header)\n"
             "d/plain: not packed\n"
             "d/tiny: too small (5 bytes)\n"
             "d/missing: error: no such file or directory\n",
             2);
}

TEST_F(EachKind, Json) {
  std::vector<std::string> args = {"--format", "json"};
  args.insert(args.end(), paths_.begin(), paths_.end());
  const std::string sample =
      ",\"where\":\"head\",\"magic\":\"%s\",\"version\":13,\"format\":9,\"format_name\":"
      "\"win32/pe\",\"method\":14,\"method_name\":\"lzma\",\"level\":9,\"header_size\":32,"
      "\"checksum\":{\"stored\":98,\"computed\":98,\"ok\":true},\"uncompressed_length\":38912,"
      "\"compressed_length\":14563,\"original_size\":41984,\"filter\":38,\"filter_parameter\":0,"
      "\"rtm32_stub\":false}";
  const auto withMagic = [&sample](const std::string& magic) {
    const size_t at = sample.find("%s");
    return sample.substr(0, at) + magic + sample.substr(at + 2);
  };
  ExpectScan(
      dir_, args,
      "{\"path\":\"d/a.exe\",\"size\":16384,\"status\":\"packed\",\"header\":{\"offset\":992" +
          withMagic("55505821") +
          "}\n"
          "{\"path\":\"d/tagged.exe\",\"size\":16384,\"status\":\"tampered\",\"header\":{"
          "\"offset\":992" +
          withMagic("4f505321") +
          ",\"tamper\":[{\"what\":\"header_magic\",\"offset\":992,\"found\":\"4f505321\"}]}\n"
          "{\"path\":\"d/good\",\"size\":4096,\"status\":\"packed\",\"header\":{\"offset\":100,"
          "\"where\":\"head\",\"magic\":\"55505821\",\"version\":13,\"format\":9,\"format_name\":"
          "\"win32/pe\",\"method\":2,\"method_name\":\"nrv2b/le32\",\"level\":7,\"header_size\":"
          "32,\"checksum\":{\"stored\":83,\"computed\":83,\"ok\":true},\"uncompressed_length\":"
          "7372,\"compressed_length\":3466,\"original_size\":7782,\"filter\":38,"
          "\"filter_parameter\":1,\"rtm32_stub\":false},\"embedded\":true}\n"
          "{\"path\":\"d/bad\",\"size\":4096,\"status\":\"damaged\",\"header\":{\"offset\":100,"
          "\"where\":\"head\",\"magic\":\"55505821\",\"version\":13,\"format\":9,\"format_name\":"
          "\"win32/pe\",\"method\":2,\"method_name\":\"nrv2b/le32\",\"level\":7,\"header_size\":"
          "32,\"checksum\":{\"stored\":12,\"computed\":83,\"ok\":false},\"uncompressed_length\":"
          "7372,\"compressed_length\":3466,\"original_size\":7782,\"filter\":38,"
          "\"filter_parameter\":1,\"rtm32_stub\":false},\"damage\":\"checksum\","
          "\"embedded\":true}\n"
          "{\"path\":\"d/old\",\"size\":300000,\"status\":\"packed\",\"header\":{\"offset\":"
          "299000,\"where\":\"tail\",\"magic\":\"55505821\",\"version\":9,\"format\":12,"
          "\"format_name\":\"linux/i386\",\"method\":2,\"method_name\":\"nrv2b/le32\",\"level\":"
          "7,\"header_size\":28,\"checksum\":null,\"uncompressed_length\":7372,"
          "\"compressed_length\":3466,\"original_size\":7782,\"filter\":0,\"filter_parameter\":"
          "0,\"rtm32_stub\":false},\"embedded\":true}\n"
          "{\"path\":\"d/stray.txt\",\"size\":42,\"status\":\"not_packed\",\"magic_only\":1}\n"
          "{\"path\":\"d/plain\",\"size\":100,\"status\":\"not_packed\"}\n"
          "{\"path\":\"d/tiny\",\"size\":5,\"status\":\"too_small\"}\n"
          "{\"path\":\"d/missing\",\"size\":null,\"status\":\"error\",\"error\":\"no such file "
          "or directory\"}\n",
      2);
}

TEST_F(EachKind, Csv) {
  std::vector<std::string> args = {"--format", "csv"};
  args.insert(args.end(), paths_.begin(), paths_.end());
  ExpectScan(dir_, args,
             std::string(kCsvHeader) +
                 "d/a.exe,16384,packed,,992,head,13,9,win32/pe,14,lzma,9,32,98,98,true,38912,"
                 "14563,41984,38,0,false,55505821,,,,false,\r\n"
                 "d/tagged.exe,16384,tampered,,992,head,13,9,win32/pe,14,lzma,9,32,98,98,true,"
                 "38912,14563,41984,38,0,false,4f505321,header_magic,,,false,\r\n"
                 "d/good,4096,packed,,100,head,13,9,win32/pe,2,nrv2b/le32,7,32,83,83,true,"
                 "7372,3466,7782,38,1,false,55505821,,,,true,\r\n"
                 "d/bad,4096,damaged,,100,head,13,9,win32/pe,2,nrv2b/le32,7,32,12,83,false,"
                 "7372,3466,7782,38,1,false,55505821,,checksum,,true,\r\n"
                 "d/old,300000,packed,,299000,tail,9,12,linux/i386,2,nrv2b/le32,7,28,,,,7372,"
                 "3466,7782,0,0,false,55505821,,,,true,\r\n"
                 "d/stray.txt,42,not_packed,,,,,,,,,,,,,,,,,,,,,,,1,,\r\n"
                 "d/plain,100,not_packed,,,,,,,,,,,,,,,,,,,,,,,,,\r\n"
                 "d/tiny,5,too_small,,,,,,,,,,,,,,,,,,,,,,,,,\r\n"
                 "d/missing,,error,no such file or directory,,,,,,,,,,,,,,,,,,,,,,,,\r\n",
             2);
}

// --whole lists every candidate after the header; checksum_ok is null below version 10. The
// text and CSV records do not change.
TEST_F(EachKind, WholeAddsCandidatesToJsonOnly) {
  ExpectScan(dir_, {"--whole", "--format", "json", "d/good", "d/old", "d/plain"},
             PackedJson("d/good", 4096, DecodedOf(Kind::Good), 100, "head", false,
                        CandidateJson(100, Kind::Good)) +
                 PackedJson("d/old", 300000, DecodedOf(Kind::Old), 299000, "tail", false,
                            CandidateJson(299000, Kind::Old)) +
                 PlainJson("d/plain", 100, "not_packed"),
             0);
  for (const char* format : {"text", "csv"}) {
    SCOPED_TRACE(format);
    const std::vector<std::string> args = {"--format", format, "d/good", "d/old", "d/plain"};
    std::vector<std::string> whole = args;
    whole.insert(whole.begin(), "--whole");
    EXPECT_EQ(ScanOutput(dir_, args, 0), ScanOutput(dir_, whole, 0));
  }
}

// ---- Names --------------------------------------------------------------------------------

struct OddName {
  const char* name;
  std::string bytes;
  std::string text;      // the path as a text record shows it
  std::string jsonPath;  // the "path" string, decoded: invalid bytes become U+FFFD
  const char* base64;    // path_bytes of "d/" + the name, or nullptr for valid UTF-8
  std::string csv;       // the CSV field
};
void PrintTo(const OddName& c, std::ostream* os) { *os << c.name; }

class OddNames : public Scan, public ::testing::WithParamInterface<OddName> {};

constexpr char kFffd[] = "\xEF\xBF\xBD";

// A name is given as a PATH and met in a walk; it comes out intact in each format.
TEST_P(OddNames, IntactInEachFormat) {
  const OddName& c = GetParam();
  if (e2e::WindowsPaths() && WindowsCannotName(c.bytes) != nullptr) {
    GTEST_SKIP() << WindowsCannotName(c.bytes);
  }
  MakeDirectory("d");
  LayPacked("d/" + c.bytes);
  const Decoded good = DecodedOf(Kind::Good);
  const std::string rest = PackedText("", good, 100, "head");
  ExpectScan(dir_, {"d/" + c.bytes, "d", "d/" + c.bytes + "-absent"},
             "d/" + c.text + rest + "d/" + c.text + rest + "d/" + c.text +
                 "-absent: error: no such file or directory\n",
             2);

  const std::string csvQuoted =
      c.csv.front() == '"' ? "\"d/" + c.csv.substr(1) : "d/" + c.csv;
  ExpectScan(dir_, {"--format", "csv", "d"},
             std::string(kCsvHeader) + csvQuoted +
                 ",4096,packed,,100,head,13,9,win32/pe,2,nrv2b/le32,7,32,83,83,true,7372,"
                 "3466,7782,38,1,false,55505821,,,,true,\r\n",
             0);

  const ProcessResult run = RunScan(dir_, {"--format", "json", "d/" + c.bytes, "d"});
  ASSERT_TRUE(Finished(run));
  EXPECT_EQ(0, run.exitCode);
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(2u, lines.size()) << Visible(run.out);
  EXPECT_EQ(lines[0], lines[1]);
  const std::string& line = lines[0];
  ASSERT_EQ(0u, line.find("{\"path\":")) << Visible(line);
  size_t at = 8;
  std::string decoded;
  ASSERT_TRUE(DecodeJsonString(line, &at, &decoded)) << Visible(line);
  EXPECT_EQ("d/" + c.jsonPath, decoded) << Visible(decoded);
  const std::string bytesKey =
      c.base64 == nullptr ? "" : ",\"path_bytes\":\"" + std::string(c.base64) + "\"";
  EXPECT_EQ(bytesKey + ",\"size\":4096,\"status\":\"packed\",\"header\":" +
                HeaderJson(good, 100, "head", false) + ",\"embedded\":true}",
            line.substr(at))
      << Visible(line);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, OddNames,
    ::testing::Values(
        OddName{"Spaces", " a  b ", " a  b ", " a  b ", nullptr, " a  b "},
        OddName{"Newline", "a\nb", "a\\nb", "a\nb", nullptr, "\"a\nb\""},
        OddName{"TabAndCr", "a\tb\rc", "a\\tb\\rc", "a\tb\rc", nullptr, "\"a\tb\rc\""},
        OddName{"TerminalEscape", "\x1B[31mred\x07", "\\x1b[31mred\\x07", "\x1B[31mred\x07",
                nullptr, "\x1B[31mred\x07"},
        OddName{"Controls", "\x01\x7F\x1F", "\\x01\\x7f\\x1f", "\x01\x7F\x1F", nullptr,
                "\x01\x7F\x1F"},
        OddName{"Backslash", "a\\nb", "a\\\\nb", "a\\nb", nullptr, "a\\nb"},
        OddName{"QuoteAndComma", "a\"b,c", "a\"b,c", "a\"b,c", nullptr, "\"a\"\"b,c\""},
        OddName{"LeadingDash", "-x", "-x", "-x", nullptr, "-x"},
        OddName{"Utf8", "caf\xC3\xA9-\xE2\x82\xAC-\xF0\x9F\x93\xA6",
                "caf\xC3\xA9-\xE2\x82\xAC-\xF0\x9F\x93\xA6",
                "caf\xC3\xA9-\xE2\x82\xAC-\xF0\x9F\x93\xA6", nullptr,
                "caf\xC3\xA9-\xE2\x82\xAC-\xF0\x9F\x93\xA6"},
        // U+0085 is valid UTF-8 but a control: escaped in text only.
        OddName{"C1Control", "\xC2\x85x", "\\xc2\\x85x", "\xC2\x85x", nullptr, "\xC2\x85x"},
        // U+202E, the right-to-left override, would show "txt.exe" as "exe.txt".
        OddName{"RightToLeftOverride", "a\xE2\x80\xAEtxt.exe", "a\\xe2\\x80\\xaetxt.exe",
                "a\xE2\x80\xAEtxt.exe", nullptr, "a\xE2\x80\xAEtxt.exe"},
        OddName{"InvalidBytes", "\x80\xFF", "\\x80\\xff", std::string(kFffd) + kFffd, "ZC+A/w==",
                "\x80\xFF"},
        OddName{"TruncatedSequence", "\xE2\x82x", "\\xe2\\x82x",
                std::string(kFffd) + kFffd + "x", "ZC/igng=", "\xE2\x82x"},
        OddName{"Overlong", "\xC0\xAF", "\\xc0\\xaf", std::string(kFffd) + kFffd, "ZC/Arw==",
                "\xC0\xAF"},
        OddName{"Surrogate", "\xED\xA0\x80", "\\xed\\xa0\\x80",
                std::string(kFffd) + kFffd + kFffd, "ZC/toIA=", "\xED\xA0\x80"}),
    CaseName<OddName>);

// A CSV cell that a spreadsheet would run as a formula gets an apostrophe first, inside quotes;
// a name that starts with an apostrophe gets one more, so dropping one gives every name back.
TEST_F(Scan, CsvCellsNeverStartAFormula) {
  const struct {
    const char* name;
    const char* cell;
  } cases[] = {
      {"=HYPERLINK(1)", "\"'=HYPERLINK(1)\""},
      {"+1", "\"'+1\""},
      {"-1", "\"'-1\""},
      {"@SUM(1)", "\"'@SUM(1)\""},
      {"\tx", "\"'\tx\""},
      {"'quoted", "\"''quoted\""},
      {"=a,\"b\"", "\"'=a,\"\"b\"\"\""},
      {"a=b", "a=b"},
  };
  Lay("plain", fixture::Filled(100, 0));
  const std::string plain = ScanOutput(dir_, {"--format", "csv", "plain"}, 1);
  const std::string rest = plain.substr(sizeof kCsvHeader - 1 + 5);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (e2e::WindowsPaths() && WindowsCannotName(c.name) != nullptr) continue;
    Lay(c.name, fixture::Filled(100, 0));
    ExpectScan(dir_, {"--format", "csv", "--", c.name}, std::string(kCsvHeader) + c.cell + rest,
               1);
  }
}

// ---- Exit codes and --packed-only ---------------------------------------------------------

TEST_F(Scan, ExitCodesAndPackedOnly) {
  LayPacked("p");
  Lay("plain", fixture::Filled(100, 0));
  Lay("tiny", fixture::Filled(3, 0));
  const std::string p = PackedText("p", DecodedOf(Kind::Good), 100, "head");
  ExpectScan(dir_, {"p", "plain"}, p + "plain: not packed\n", 0);
  ExpectScan(dir_, {"plain", "tiny"}, "plain: not packed\ntiny: too small (3 bytes)\n", 1);
  // Tampered and damaged files are found as packed ones are.
  LayPacked("bad", Kind::BadSum);
  Bytes tagged = fixture::SampleWin32Pe();
  fixture::PlaceAt(&tagged, 0x3E0, fixture::AsciiBytes("OPS!"));
  Lay("tagged", tagged);
  const std::string bad = PackedText("bad", DecodedOf(Kind::BadSum), 100, "head");
  ExpectScan(dir_, {"plain", "bad"}, "plain: not packed\n" + bad, 0);
  const std::string found = ScanOutput(dir_, {"--packed-only", "plain", "tagged", "bad"}, 0);
  EXPECT_EQ(0u, found.find("tagged: tampered (header magic overwritten with \"OPS!\")"));
  EXPECT_EQ(found.size() - bad.size(), found.find(bad));
  ExpectScan(dir_, {"p", "absent"}, p + "absent: error: no such file or directory\n", 2);
  ExpectScan(dir_, {"--packed-only", "plain", "p", "tiny"}, p, 0);
  ExpectScan(dir_, {"--packed-only", "plain", "tiny"}, "", 1);
  // An error hidden by --packed-only is still told, on standard error.
  const ProcessResult hidden = RunScan(dir_, {"--packed-only", "absent", "p"});
  ASSERT_TRUE(Finished(hidden));
  EXPECT_EQ(p, hidden.out);
  EXPECT_EQ(2, hidden.exitCode);
  EXPECT_NE(std::string::npos, hidden.err.find("absent")) << hidden.err;
  ExpectScan(dir_, {"--packed-only", "--format", "csv", "plain"}, kCsvHeader, 1);
  ExpectScan(dir_, {"--packed-only", "--format", "json", "plain", "p"},
             PackedJson("p", 4096, DecodedOf(Kind::Good), 100, "head"), 0);
}

// ---- The summary --------------------------------------------------------------------------

// Five files with a header of three formats, methods and versions (one tampered, one damaged
// by its checksum), one not packed, one too small, one missing, and a FIFO and a link skipped
// in the walk. Ties sort by name bytewise and versions numerically: 9 before 10.
class Summary : public Scan {
 protected:
  void SetUp() override {
    if (e2e::WindowsPaths()) {
      GTEST_SKIP() << "the tree holds a FIFO and a symbolic link, both skipped on POSIX; Windows "
                      "has no FIFOs and Wine shows a POSIX link as what it points to";
    }
    Scan::SetUp();
    MakeDirectory("s");
    LayPacked("s/p1");
    fixture::HeaderValues lzma = GoodValues();
    lzma.method = 14;
    LaySparse("s/p2", 4096, {{100, fixture::PackerHeader(lzma)}});
    fixture::HeaderValues amd64 = GoodValues();
    amd64.version = 10;
    amd64.format = 22;
    amd64.method = 8;
    amd64.checksum = 1;
    LaySparse("s/p3", 4096, {{100, fixture::PackerHeader(amd64)}});
    LayPacked("s/p4", Kind::Old);
    Bytes tagged = fixture::SampleWin32Pe();
    fixture::PlaceAt(&tagged, 0x3E0, fixture::AsciiBytes("OPS!"));
    Lay("s/p5", tagged);
    Lay("s/plain", fixture::Filled(100, 0));
    Lay("s/tiny", fixture::Filled(3, 0));
    Fifo("s/fifo");
    Link("p1", "s/link");
  }

  // p1 to p4 lie in files of no known kind: their headers are embedded ones.
  std::string Table() const {
    return Row("files", 8) + Row("packed", 3) + Row("tampered", 1) + Row("damaged", 1) +
           Row("not packed", 1) + Row("too small", 1) + Row("errors", 1) +
           Row("checksum mismatches", 1) + Row("skipped", 2) + Row("embedded", 4) +
           Row("format win32/pe", 3) +
           Row("format linux/amd64", 1) + Row("format linux/i386", 1) + Row("method lzma", 2) +
           Row("method nrv2b/le32", 2) + Row("method nrv2e/le32", 1) + Row("version 13", 3) +
           Row("version 9", 1) + Row("version 10", 1);
  }

  static constexpr char kJson[] =
      "{\"summary\":{\"files\":8,\"packed\":3,\"tampered\":1,\"damaged\":1,\"not_packed\":1,"
      "\"too_small\":1,\"errors\":1,\"checksum_mismatches\":1,\"skipped\":2,\"embedded\":4,"
      "\"formats\":{"
      "\"win32/pe\":3,\"linux/amd64\":1,\"linux/i386\":1},\"methods\":{\"lzma\":2,"
      "\"nrv2b/le32\":2,\"nrv2e/le32\":1},\"versions\":{\"13\":3,\"9\":1,\"10\":1},"
      "\"releases\":{}}}\n";

  std::string Records(const char* format) const {
    const ProcessResult run = RunScan(dir_, {"--format", format, "s", "absent"});
    EXPECT_TRUE(Finished(run));
    EXPECT_EQ(2, run.exitCode);
    EXPECT_EQ(8u, Lines(run.out).size() - (format == std::string("csv") ? 1 : 0));
    return run.out;
  }
};

// After records the table is set apart by an empty line.
TEST_F(Summary, TextAfterTheRecordsOrAlone) {
  ExpectScan(dir_, {"--summary", "s", "absent"}, Records("text") + "\n" + Table(), 2);
  ExpectScan(dir_, {"--summary-only", "s", "absent"}, Table(), 2);
}

TEST_F(Summary, JsonLastLine) {
  ExpectScan(dir_, {"--format", "json", "--summary", "s", "absent"}, Records("json") + kJson,
             2);
  ExpectScan(dir_, {"--format", "json", "--summary-only", "s", "absent"}, kJson, 2);
}

// With --summary the table goes to standard error so that the CSV stays clean; alone, the
// summary is CSV itself, of keys and counts.
TEST_F(Summary, CsvKeepsTheTableOffTheRecords) {
  const ProcessResult run = RunScan(dir_, {"--format", "csv", "--summary", "s", "absent"});
  ASSERT_TRUE(Finished(run));
  EXPECT_EQ(2, run.exitCode);
  EXPECT_EQ(Records("csv"), run.out);
  EXPECT_EQ("\n" + Table(), run.err);
  ExpectScan(dir_, {"--format", "csv", "--summary-only", "s", "absent"},
             "key,count\r\nfiles,8\r\npacked,3\r\ntampered,1\r\ndamaged,1\r\nnot_packed,1\r\n"
             "too_small,1\r\nerrors,1\r\nchecksum_mismatches,1\r\nskipped,2\r\nembedded,4\r\n"
             "format:win32/pe,3\r\nformat:linux/amd64,1\r\nformat:linux/i386,1\r\n"
             "method:lzma,2\r\nmethod:nrv2b/le32,2\r\nmethod:nrv2e/le32,1\r\nversion:13,3\r\n"
             "version:9,1\r\nversion:10,1\r\n",
             2);
}

// With --packed-only and nothing packed no record comes before the table: nothing sets it
// apart.
TEST_F(Scan, SummaryAfterNoRecords) {
  Lay("plain", fixture::Filled(100, 0));
  const ProcessResult run = RunScan(dir_, {"--packed-only", "--summary", "plain"});
  ASSERT_TRUE(Finished(run));
  EXPECT_EQ(1, run.exitCode);
  EXPECT_EQ(0u, run.out.find("files                   1\n")) << run.out;
}

// --packed-only leaves the counts of every file.
TEST_F(Summary, PackedOnlyCountsEveryFile) {
  const ProcessResult run = RunScan(dir_, {"--packed-only", "--summary-only", "s", "absent"});
  ASSERT_TRUE(Finished(run));
  EXPECT_EQ(Table(), run.out);
  EXPECT_EQ(2, run.exitCode);
}

TEST_F(Scan, SummaryOfNothing) {
  MakeDirectory("empty");
  ExpectScan(dir_, {"--summary-only", "empty"},
             Row("files", 0) + Row("packed", 0) + Row("tampered", 0) + Row("damaged", 0) +
                 Row("not packed", 0) + Row("too small", 0) + Row("errors", 0) +
                 Row("checksum mismatches", 0) + Row("skipped", 0) + Row("embedded", 0),
             1);
  ExpectScan(dir_, {"--summary-only", "--format", "json", "empty"},
             "{\"summary\":{\"files\":0,\"packed\":0,\"tampered\":0,\"damaged\":0,"
             "\"not_packed\":0,\"too_small\":0,"
             "\"errors\":0,\"checksum_mismatches\":0,\"skipped\":0,\"embedded\":0,"
             "\"formats\":{},\"methods\":{},\"versions\":{},\"releases\":{}}}\n",
             1);
}

// ---- Progress -----------------------------------------------------------------------------

// Forced on off a terminal, progress goes to standard error only, as plain lines ending in
// a line feed, the last one with the final count; off by default when standard error is not
// a terminal (every other test sees an empty stderr).
TEST_F(Scan, ProgressOnStandardErrorOnly) {
  LayPacked("p");
  const std::string quiet = ScanOutput(dir_, {"--format", "json", "p"}, 0);
  const ProcessResult run = RunScan(dir_, {"--progress", "--format", "json", "p"});
  ASSERT_TRUE(Finished(run));
  EXPECT_EQ(0, run.exitCode);
  EXPECT_EQ(quiet, run.out);
  const std::string last = "1 files, 1 packed, 0 tampered, 0 damaged, ";
  const size_t at = run.err.rfind(last);
  ASSERT_NE(std::string::npos, at) << Visible(run.err);
  EXPECT_TRUE(at == 0 || run.err[at - 1] == '\n') << Visible(run.err);
  const std::string end = " files/s\n";
  ASSERT_GE(run.err.size(), end.size());
  EXPECT_EQ(end, run.err.substr(run.err.size() - end.size())) << Visible(run.err);
  EXPECT_EQ(std::string::npos, run.err.find_first_of("\r\x1B")) << Visible(run.err);
  ExpectScan(dir_, {"--no-progress", "--format", "json", "p"}, quiet, 0);
}

// ---- Standard output that fails -----------------------------------------------------------

// Standard output that fails: the scanner stops with the message and exit 2, whatever is
// left to write.
TEST_F(Scan, WriteErrorsStopTheRun) {
  SKIP_UNDER_WINE();
  LayPacked("p");
  struct Row {
    const char* redirect;
    const char* message;
  };
  for (const Row& row : {Row{">/dev/full", "no space left on device"},
                         Row{">&-", "bad file descriptor"}}) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"p"}, {"--summary-only", "--format", "json", "p"},
          {"--help"}}) {
      SCOPED_TRACE(std::string(row.redirect) + Describe(args));
      const ProcessResult run = RunScanThrough(dir_, std::string("exec \"$0\" \"$@\" ") +
                                                         row.redirect, args);
      ASSERT_TRUE(Finished(run));
      EXPECT_EQ(2, run.exitCode);
      EXPECT_EQ("", run.out);
      EXPECT_EQ(std::string("pakpeek-scan: write error: ") + row.message + "\n", run.err);
    }
  }
}

// ---- The command line ---------------------------------------------------------------------

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
};
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class UsageError : public Scan, public ::testing::WithParamInterface<UsageCase> {};

// A wrong command line: a message on standard error, nothing on standard output, exit 2,
// and no file read.
TEST_P(UsageError, Exit2WithNothingOnStandardOutput) {
  LayPacked("p");
  const ProcessResult run = RunScan(dir_, GetParam().args);
  ASSERT_TRUE(Finished(run));
  EXPECT_EQ(2, run.exitCode);
  EXPECT_EQ("", run.out);
  EXPECT_NE("", run.err);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, UsageError,
    ::testing::Values(UsageCase{"NoPath", {}}, UsageCase{"OptionsButNoPath", {"-j", "2"}},
                      UsageCase{"UnknownOption", {"--bogus", "p"}},
                      UsageCase{"UnknownShortOption", {"-Y", "p"}},
                      UsageCase{"UnknownFormat", {"--format", "xml", "p"}},
                      UsageCase{"UnknownFormatJoined", {"--format=yaml", "p"}},
                      UsageCase{"FormatWithoutValue", {"p", "--format"}},
                      UsageCase{"NoJobs", {"-j", "0", "p"}},
                      UsageCase{"TooManyJobs", {"-j", "1025", "p"}},
                      UsageCase{"JobsNotANumber", {"--jobs", "many", "p"}},
                      UsageCase{"NegativeJobs", {"-j", "-3", "p"}},
                      UsageCase{"WindowAndWhole", {"--window", "--whole", "p"}},
                      UsageCase{"FilesFromWithoutValue", {"--files-from"}},
                      UsageCase{"FilesFromEmptyName", {"--files-from", "", "p"}}),
    CaseName<UsageCase>);

TEST_F(Scan, JobBounds) {
  LayPacked("p");
  const std::string p = PackedText("p", DecodedOf(Kind::Good), 100, "head");
  ExpectScan(dir_, {"-j", "1", "p"}, p, 0);
  ExpectScan(dir_, {"--jobs=1024", "p"}, p, 0);
  ExpectScan(dir_, {"-j8", "p"}, p, 0);
}

// GNU conventions: "--" ends the options, so a name may start with a dash; options may
// follow the PATHs.
TEST_F(Scan, DoubleDashEndsOptions) {
  LayPacked("-j");
  LayPacked("p");
  const Decoded good = DecodedOf(Kind::Good);
  ExpectScan(dir_, {"--", "-j"}, PackedText("-j", good, 100, "head"), 0);
  ExpectScan(dir_, {"p", "--format", "json"}, PackedJson("p", 4096, good, 100, "head"), 0);
}

// Each kind of refusal of the options parser, said in the scanner's own words: an unknown
// option, one without its value, a value of none of the choices, a flag given a value, an
// option given twice, and two that exclude each other; "--name=" is an empty value, never
// the next argument.
TEST_F(Scan, ParserRefusalsInOwnWords) {
  LayPacked("p");
  const struct {
    std::vector<std::string> args;
    const char* said;
  } cases[] = {
      {{"--bogus", "p"}, "unknown option '--bogus'"},
      {{"-y", "p"}, "unknown option '-y'"},
      {{"p", "--bogus", "--other"}, "unknown options '--bogus' and '--other'"},
      {{"p", "-j"}, "-j/--jobs: needs a value (N)"},
      {{"p", "--jobs"}, "-j/--jobs: needs a value (N)"},
      {{"p", "--exclude"}, "--exclude: needs a value (GLOB)"},
      {{"p", "--max-size"}, "--max-size: needs a value (BYTES)"},
      {{"--format", "xml", "p"}, "-f/--format: 'xml' is none of text, json, csv and sum"},
      {{"--format=", "p"}, "-f/--format: '' is none of text, json, csv and sum"},
      {{"--window=maybe", "p"}, "--window: takes no value ('maybe' given)"},
      {{"-j", "2", "-j", "3", "p"}, "-j/--jobs: may be given once, not 2 times"},
      {{"--window", "--whole", "p"}, "--window cannot be given with --whole"},
      {{"--whole", "--window", "p"}, "--window cannot be given with --whole"},
      {{"--deep", "--whole", "p"}, "--whole cannot be given with --deep"},
      {{"-q", "--summary", "p"}, "--summary cannot be given with -q/--quiet"},
      {{"--progress", "--no-progress", "p"}, "--progress cannot be given with --no-progress"},
  };
  for (const auto& c : cases) ExpectRefused(dir_, c.args, c.said);
}

TEST_F(Scan, HelpAndVersion) {
  for (const char* help : {"--help", "-h"}) {
    SCOPED_TRACE(help);
    const ProcessResult run = RunScan(dir_, {help});
    ASSERT_TRUE(Finished(run));
    EXPECT_EQ(0, run.exitCode);
    EXPECT_EQ("", run.err);
    for (const char* option : {"--format", "--jobs", "--window", "--whole", "--files-from",
                               "--null", "--follow", "--packed-only", "--summary-only",
                               "--archives", "--archive-depth", "--password", "--max-expand",
                               "--max-ratio", "--max-memory", "--files-with-matches", "--quiet",
                               "--hash", "--one-file-system", "--exclude", "--include",
                               "--min-size", "--max-size", "--max-depth"}) {
      EXPECT_NE(std::string::npos, run.out.find(option)) << option;
    }
  }
  ExpectScan(dir_, {"--version"}, "pakpeek-scan 1.0.0\n", 0);
  ExpectScan(dir_, {"-V"}, "pakpeek-scan 1.0.0\n", 0);
}

// ---- Numbers of the command line ----------------------------------------------------------

// A negative, overflowing or malformed number is a command-line error in plain words, and no
// file is read.
TEST_F(Scan, BadNumbersAreRefusedInPlainWords) {
  LayPacked("p");
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"-j", "-3"}, "-j/--jobs: '-3' is out of range (1 to 1024)"},
      {{"--jobs=18446744073709551617"},
       "-j/--jobs: '18446744073709551617' is out of range (1 to 1024)"},
      {{"-j", "4x"}, "-j/--jobs: '4x' is not a number"},
      {{"--archive-depth", "0"}, "--archive-depth: '0' is out of range (1 to 64)"},
      {{"--max-expand", "-1"}, "--max-expand: '-1' is negative"},
      {{"--max-expand", "17E"}, "--max-expand: '17E' is too large (at most 16EiB - 1 bytes)"},
      {{"--max-expand", "1.5G"},
       "--max-expand: '1.5G' is not a number of bytes (digits, with K, M, G, T, P or E)"},
      {{"--max-ratio", "-5"}, "--max-ratio: '-5' is out of range (0 or more)"},
      {{"--max-ratio", "99999999999999999999"},
       "--max-ratio: '99999999999999999999' is out of range (0 or more)"},
      {{"--max-depth", "-1"}, "--max-depth: '-1' is out of range (0 or more)"},
      {{"--max-memory", "1e9"},
       "--max-memory: '1e9' is not a number of bytes (digits, with K, M, G, T, P or E)"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("p");
    ExpectRefused(dir_, args, c.message);
  }
  ExpectScan(dir_, {"--max-expand", "4KiB", "--max-ratio", "0", "--archive-depth", "64", "p"},
             PackedText("p", DecodedOf(Kind::Good), 100, "head"), 0);
}

// ---- grep's habits: -l and -q -------------------------------------------------------------

// -l writes the names of packed, tampered and damaged files alone, as the text lines show
// them; a file whose name reads like a verdict is no find. Errors go to standard error.
TEST_F(Scan, FilesWithMatchesListsFindsOnly) {
  MakeDirectory("d");
  LayPacked("d/1 packed");
  Bytes tagged = fixture::SampleWin32Pe();
  fixture::PlaceAt(&tagged, 0x3E0, fixture::AsciiBytes("OPS!"));
  Lay("d/2-tagged", tagged);
  LayPacked("d/3-bad", Kind::BadSum);
  Lay("d/x: packed, win32", fixture::Filled(100, 0x41));
  const ProcessResult run = RunScan(dir_, {"-l", "d", "missing"});
  ASSERT_TRUE(Finished(run));
  EXPECT_EQ("d/1 packed\nd/2-tagged\nd/3-bad\n", run.out);
  EXPECT_EQ("pakpeek-scan: missing: no such file or directory\n", run.err);
  EXPECT_EQ(2, run.exitCode);
  ExpectScan(dir_, {"--files-with-matches", "d/x: packed, win32"}, "", 1);
  const ProcessResult both = RunScan(dir_, {"-l", "--format", "json", "d"});
  ASSERT_TRUE(Finished(both));
  EXPECT_EQ(2, both.exitCode);
  EXPECT_EQ("", both.out);
}

// -l -0: each name as it is, ended by a NUL, so that xargs -0 hands on any name whole.
TEST_F(Scan, FilesWithMatchesNulIntoXargs) {
  SKIP_UNDER_WINE();
  MakeDirectory("d");
  LayPacked("d/line\nfeed");
  LayPacked("d/back\\slash and space");
  Lay("d/plain", fixture::Filled(100, 0x41));
  const ProcessResult run = RunScanThrough(
      dir_, "\"$0\" \"$@\" | xargs -0 -n 1 printf '<%s>'", {"-l", "-0", "d"});
  ASSERT_TRUE(Finished(run));
  EXPECT_EQ(0, run.exitCode);
  EXPECT_EQ("<d/back\\slash and space><d/line\nfeed>", run.out);
  EXPECT_EQ("", run.err);
  // The list in and out both NUL-separated.
  const std::string list("d/plain\0d/line\nfeed\0", 20);
  Lay("list", Bytes(list.begin(), list.end()));
  ExpectScan(dir_, {"-l", "-0", "--files-from", "list"}, std::string("d/line\nfeed\0", 12), 0);
}

// -q writes nothing; the first find ends the run with 0, as grep's does, even after an
// input that could not be read; without a find the exit status is that of a full run.
TEST_F(Scan, QuietSaysItByTheExitStatusAlone) {
  LayPacked("p");
  Lay("plain", fixture::Filled(100, 0x41));
  ExpectScan(dir_, {"-q", "plain", "p"}, "", 0);
  ExpectScan(dir_, {"--quiet", "missing", "p"}, "", 0);
  ExpectScan(dir_, {"-q", "plain"}, "", 1);
  ExpectScan(dir_, {"-q", "plain", "missing"}, "", 2);
  // The walk stops at the find: an endless list of empty names is read no further.
  if (!e2e::WindowsPaths()) ExpectScan(dir_, {"-q", "-0", "p", "--files-from", "/dev/zero"}, "", 0);
  for (const char* other : {"--summary", "--summary-only", "-l"}) {
    const ProcessResult run = RunScan(dir_, {"-q", other, "p"});
    ASSERT_TRUE(Finished(run));
    EXPECT_EQ(2, run.exitCode) << other;
    EXPECT_EQ("", run.out) << other;
  }
}

// ---- Hashes -------------------------------------------------------------------------------

// --hash adds each digest to every record, as sha256sum, sha512sum, sha1sum and md5sum give
// it: after
// the path in text, by its name in JSON, as the last columns of CSV; in every mode, for a file
// too small to judge and an empty one, never for one that cannot be read.
TEST_F(Scan, HashesAsTheSystemToolsGiveThem) {
  LayPacked("p");
  LaySparse("big", 3u << 20, {{(3u << 20) - 9000, HeaderOf(Kind::Good)}, {1234567, {7, 8, 9}}});
  Lay("tiny", fixture::Filled(5, 1));
  Lay("empty", {});
  const std::vector<std::string> names = {"p", "big", "tiny", "empty"};
  const std::vector<std::string> sha256 = DigestsBy("sha256sum", dir_, names);
  const std::vector<std::string> sha1 = DigestsBy("sha1sum", dir_, names);
  const std::vector<std::string> md5 = DigestsBy("md5sum", dir_, names);
  const std::vector<std::string> sha512 = DigestsBy("sha512sum", dir_, names);
  ASSERT_EQ(4u, sha256.size());
  ASSERT_EQ(4u, md5.size());
  ASSERT_EQ(4u, sha512.size());
  for (const char* mode : {"-j4", "--deep", "--window", "--whole"}) {
    std::vector<std::string> args = {"--hash=sha256,md5,sha512", "--format", "json", mode};
    args.insert(args.end(), names.begin(), names.end());
    const std::vector<std::string> lines = Lines(ScanOutput(dir_, args, 0));
    ASSERT_EQ(4u, lines.size()) << mode;
    for (size_t k = 0; k < 4; ++k) {
      EXPECT_EQ("\"" + sha256[k] + "\"", JsonToken(lines[k], "sha256")) << mode << lines[k];
      EXPECT_EQ("\"" + md5[k] + "\"", JsonToken(lines[k], "md5")) << mode << lines[k];
      EXPECT_EQ("\"" + sha512[k] + "\"", JsonToken(lines[k], "sha512")) << mode << lines[k];
    }
  }
  // Without --hash the records are as they were; with it they are the same but the digests.
  const std::string plain = ScanOutput(dir_, {"--format", "json", "p"}, 0);
  EXPECT_EQ(plain.substr(0, plain.find(",\"status\"")) + ",\"sha1\":\"" + sha1[0] + "\"" +
                plain.substr(plain.find(",\"status\"")),
            ScanOutput(dir_, {"--hash", "SHA1", "--format", "json", "p"}, 0));
  ExpectScan(dir_, {"--hash", "sha256,sha1,sha256", "tiny"},
             "tiny sha256=" + sha256[2] + " sha1=" + sha1[2] + ": too small (5 bytes)\n", 1);
  const std::string csv =
      ScanOutput(dir_, {"--hash", "md5,sha512,sha256", "--format", "csv", "p"}, 0);
  EXPECT_EQ(0u,
            csv.find(std::string(kCsvHeader, sizeof kCsvHeader - 3) + ",md5,sha512,sha256\r\n"));
  EXPECT_NE(std::string::npos,
            csv.find("," + md5[0] + "," + sha512[0] + "," + sha256[0] + "\r\n"))
      << csv;
  const ProcessResult missing = RunScan(dir_, {"--hash", "md5", "--format", "json", "missing"});
  EXPECT_EQ("{\"path\":\"missing\",\"size\":null,\"md5\":null,\"status\":\"error\","
            "\"error\":\"no such file or directory\"}\n",
            missing.out);
  const ProcessResult bad = RunScan(dir_, {"--hash", "sha256,crc32", "p"});
  EXPECT_EQ(2, bad.exitCode);
  EXPECT_EQ("pakpeek-scan: --hash: 'crc32' is none of sha256, sha512, sha1 and md5\n"
            "Try 'pakpeek-scan --help' for more information.\n",
            bad.err);
}

// ---- --format sum -------------------------------------------------------------------------

// A system tool run on names in cwd, which must succeed: its standard output.
std::string ToolOutput(const std::string& cwd, const std::vector<std::string>& command) {
  const ProcessResult run = RunProcess(command, cwd, kTimeoutMs);
  EXPECT_TRUE(run.started && !run.timedOut && run.exitCode == 0) << command[0] << ": " << run.err;
  return run.out;
}

// The lines --format sum writes for the found files are byte for byte those sha256sum (and
// its kin) writes for them, in input order, and sha256sum -c checks them; a file not packed,
// too small or missing has no line, the missing one's error goes to standard error.
TEST_F(EachKind, SumLinesAreTheToolsOwn) {
  if (e2e::WindowsPaths()) GTEST_SKIP() << "the tools run on the host, on its own paths";
  const std::vector<std::string> found = {"d/a.exe", "d/tagged.exe", "d/good", "d/bad",
                                          "d/old"};
  for (const char* digest : {"sha256", "sha512", "sha1", "md5"}) {
    std::vector<std::string> args = {"--format", "sum", "--hash", digest};
    args.insert(args.end(), paths_.begin(), paths_.end());
    const ProcessResult run = RunScan(dir_, args);
    ASSERT_TRUE(Finished(run));
    std::vector<std::string> tool = {std::string(digest) + "sum"};
    tool.insert(tool.end(), found.begin(), found.end());
    EXPECT_EQ(ToolOutput(dir_, tool), run.out) << digest;
    EXPECT_EQ("pakpeek-scan: d/missing: no such file or directory\n", run.err) << digest;
    EXPECT_EQ(2, run.exitCode) << digest;
    Lay(std::string("found.") + digest, Bytes(run.out.begin(), run.out.end()));
    ToolOutput(dir_, {tool[0], "-c", "--quiet", std::string("found.") + digest});
  }
  // The directory walked: the same lines, its paths as the walk meets them.
  EXPECT_EQ(ToolOutput(dir_, {"sha256sum", "d/a.exe", "d/bad", "d/good", "d/old",
                              "d/tagged.exe"}),
            ScanOutput(dir_, {"--format=sum", "--hash=sha256", "d"}, 0));
  ExpectScan(dir_, {"-f", "sum", "--hash", "md5", "d/plain", "d/stray.txt", "d/tiny"}, "", 1);
}

// Names escaped as coreutils escapes them: a backslash, a line feed or a carriage return
// anywhere in the name starts the line with a backslash; sha256sum -c reads them back.
TEST_F(Scan, SumLinesEscapeNamesAsTheToolDoes) {
  if (e2e::WindowsPaths()) GTEST_SKIP() << "names Windows cannot hold";
  const std::vector<std::string> names = {"back\\slash", "new\nline", "car\rriage",
                                          "all\\\n\r", "plain name", "\\n"};
  for (const std::string& name : names) LayPacked(name);
  Lay("not\\packed", fixture::Filled(100, 0x41));
  std::vector<std::string> args = {"--format", "sum", "--hash", "sha256"};
  args.insert(args.end(), names.begin(), names.end());
  args.push_back("not\\packed");
  std::vector<std::string> tool = {"sha256sum"};
  tool.insert(tool.end(), names.begin(), names.end());
  const std::string lines = ScanOutput(dir_, args, 0);
  EXPECT_EQ(ToolOutput(dir_, tool), lines);
  EXPECT_EQ(0u, lines.find("\\")) << lines;  // the first name's line, escaped
  Lay("found.sha256", Bytes(lines.begin(), lines.end()));
  ToolOutput(dir_, {"sha256sum", "-c", "--quiet", "found.sha256"});
}

// --format sum takes one digest and writes nothing else; each conflict is a usage error.
TEST_F(Scan, SumFormatRefusals) {
  LayPacked("p");
  const struct {
    std::vector<std::string> args;
    const char* said;
  } cases[] = {
      {{"--format", "sum"},
       "--format sum: needs --hash with one digest (sha256, sha512, sha1 or md5)"},
      {{"--format", "sum", "--hash", "sha256,md5"},
       "--format sum: takes one digest, not 2 (the lines of sha256sum hold one)"},
      {{"-f", "sum", "--hash", "sha1", "-q"},
       "--format sum: writes the digests' lines alone, not with -q/--quiet"},
      {{"-f", "sum", "--hash", "sha1", "--summary"},
       "--format sum: writes the digests' lines alone, not with --summary"},
      {{"--summary-only", "-f", "sum", "--hash", "sha1"},
       "--format sum: writes the digests' lines alone, not with --summary-only"},
      {{"-l", "-f", "sum", "--hash", "sha1"},
       "-f/--format cannot be given with -l/--files-with-matches"},
      {{"-f", "sums", "--hash", "sha1"}, "-f/--format: 'sums' is none of text, json, csv and sum"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("p");
    const ProcessResult run = RunScan(dir_, args);
    ASSERT_TRUE(Finished(run));
    EXPECT_EQ(2, run.exitCode) << Describe(args);
    EXPECT_EQ("", run.out) << Describe(args);
    EXPECT_EQ(std::string("pakpeek-scan: ") + c.said +
                  "\nTry 'pakpeek-scan --help' for more information.\n",
              run.err)
        << Describe(args);
  }
}

// libarchive and libcrypto are loaded only when -z and --hash ask for them: where they cannot
// be loaded (here files of their names that are no libraries, found first), a scan without
// them is as it was, and -z and --hash are refused, saying why, before anything is read.
TEST_F(Scan, ArchiveAndDigestLibrariesLoadedOnlyWhenAskedFor) {
  if (e2e::WindowsPaths()) GTEST_SKIP() << "the Windows builds link both in";
  LayPacked("p");
  MakeDirectory("libs");
  Lay("libs/libarchive.so.13", {});
  Lay("libs/libcrypto.so.3", {});
  const std::string broken = "export LD_LIBRARY_PATH='" + dir_ + "/libs'";
  const ProcessResult plain = RunLimited(dir_, broken, {"--format", "json", "p"});
  EXPECT_EQ(0, plain.exitCode);
  EXPECT_EQ(ScanOutput(dir_, {"--format", "json", "p"}, 0), plain.out);
  EXPECT_EQ("", plain.err);
  const struct {
    const char* option;
    const char* said;
  } cases[] = {
      {"-z", "pakpeek-scan: -z/--archives: cannot load libarchive ("},
      {"--hash=md5", "pakpeek-scan: --hash: cannot load libcrypto ("},
  };
  for (const auto& c : cases) {
    const ProcessResult run = RunLimited(dir_, broken, {c.option, "p"});
    EXPECT_EQ(2, run.exitCode) << c.option;
    EXPECT_EQ("", run.out) << c.option;
    EXPECT_TRUE(StartsWith(run.err, c.said)) << run.err;
    EXPECT_EQ(1u, Lines(run.err).size()) << run.err;
  }
}

// ---- Threads and memory the system will not give (ulimit) ----------------------------------

// Thread stacks larger than the address space left: none can start, and the scan runs in
// one thread. Smaller ones: a few start, and the scan goes on with them. Either is said
// once on standard error; the records are the same.
TEST_F(Scan, ThreadsThatCannotStart) {
  if (e2e::WindowsPaths()) GTEST_SKIP() << "ulimit limits POSIX processes";
  const std::string none = "ulimit -s 1048576 && ulimit -v 262144";
  const std::string few = "ulimit -s 65536 && ulimit -v 262144";
  if (!StartsUnder(dir_, few)) GTEST_SKIP() << "this build does not start in 256 MiB";
  MakeDirectory("t");
  for (int k = 0; k < 600; ++k) LayPacked("t/f" + std::to_string(1000 + k));
  const std::string all = ScanOutput(dir_, {"t"}, 0);
  {
    const ProcessResult run = RunLimited(dir_, none, {"-j", "8", "t"});
    ASSERT_TRUE(Finished(run));
    EXPECT_EQ(0, run.exitCode);
    EXPECT_TRUE(all == run.out);
    EXPECT_TRUE(StartsWith(run.err, "pakpeek-scan: no worker thread could be started (") &&
                run.err.find("); going on in one thread\n") == run.err.size() - 26)
        << run.err;
  }
  for (const char* jobs : {"15", "64", "1024"}) {
    SCOPED_TRACE(jobs);
    const ProcessResult run = RunLimited(dir_, few, {"-j", jobs, "t"});
    ASSERT_TRUE(Finished(run));
    EXPECT_EQ(0, run.exitCode);
    EXPECT_TRUE(all == run.out);
    if (run.err.empty()) continue;
    EXPECT_EQ(1u, Lines(run.err).size()) << run.err;
    const size_t of = run.err.find(std::string(" of ") + jobs + " worker threads started (");
    EXPECT_TRUE(StartsWith(run.err, "pakpeek-scan: ") && of != std::string::npos &&
                run.err.find("); going on with " + run.err.substr(14, of - 14) + "\n") !=
                    std::string::npos)
        << run.err;
  }
}

}  // namespace
}  // namespace scan_e2e
