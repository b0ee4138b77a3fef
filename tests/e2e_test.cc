// End-to-end runs of the built program, in a fresh directory, on files the fixture writer lays.
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "fixture.h"
#include "process.h"

namespace {

using namespace e2e;
using fixture::Bytes;
using fixture::PackerHeaderOf;

// Printed alone, with no "Analyzing" line before it. The comparison is byte for byte, so the
// carriage returns count as much as the words.
constexpr char kUsage[] =
    "PAKPEEK Version 19-NOV-2017\r\n"
    "Inspects the packer header of an executable compressed by UPX.\r\n"
    "Reads the first 65528 bytes of the file and changes nothing.\r\n"
    "\r\n"
    "Usage: pakpeek <input file>\r\n";

constexpr char kTooManyOptions[] = "PAKPEEK Error: Too many options.\r\n";

// The report of StandardHeader(9): version 13, nrv2b/le32 level 7, filter 38/1.
constexpr char kStandardReport[] =
    "UPX header size:\t\t        32 bytes\r\n"
    "UPX header checksum:\t\t       137\r\n"
    "UPX data format version:\t        13\r\n"
    "Executable format:\t\t         9 (\"win32/pe\")\r\n"
    "Compression method:\t\t         2 (\"nrv2b/le32\")\r\n"
    "Compression level:\t\t         7\r\n"
    "Uncompressed data length:\t     73728 bytes\r\n"
    "Compressed data length:\t\t     34661 bytes\r\n"
    "Original file size:\t\t     77824 bytes\r\n"
    "Filter:\t\t\t\t        38/1\r\n";

// The same header in a file that carries "32STUB" at offset 512.
constexpr char kStandardReportRtm32[] =
    "UPX header size:\t\t        32 bytes\r\n"
    "UPX header checksum:\t\t       137\r\n"
    "UPX data format version:\t        13\r\n"
    "Executable format:\t\t         9 (\"rtm32/pe\")\r\n"
    "Compression method:\t\t         2 (\"nrv2b/le32\")\r\n"
    "Compression level:\t\t         7\r\n"
    "Uncompressed data length:\t     73728 bytes\r\n"
    "Compressed data length:\t\t     34661 bytes\r\n"
    "Original file size:\t\t     77824 bytes\r\n"
    "Filter:\t\t\t\t        38/1\r\n";

// The report of a magic with nothing but zeros after it: version 0, format 0, 24 bytes.
constexpr char kZeroHeaderReport[] =
    "UPX header size:\t\t        24 bytes\r\n"
    "UPX data format version:\t         0\r\n"
    "Executable format:\t\t         0 (\"?\")\r\n"
    "Compression method:\t\t         0 (\"?\")\r\n"
    "Compression level:\t\t         0\r\n"
    "Uncompressed data length:\t         0 bytes\r\n"
    "Compressed data length:\t\t         0 bytes\r\n"
    "Original file size:\t\t         0 bytes\r\n"
    "Filter:\t\t\t\t         0/0\r\n";

// Printable form of an argument list for failure messages.
std::string Describe(const std::vector<std::string>& args) {
  // An empty list and a list of one empty string are told apart: the second gives " []", while the
  // first leaves text empty and is put in words.
  std::string text;
  for (const std::string& arg : args) text += " [" + arg + "]";
  return text.empty() ? " (no arguments)" : text;
}

// Runs the program in cwd and checks its stdout bytes, its exit code and a silent stderr.
void ExpectRun(const std::string& cwd, const std::vector<std::string>& args,
               const std::string& expectedOut, int expectedCode) {
  // The checks sit in ExpectOutcome, where a failure reports the same source line whoever called;
  // the trace adds which directory and arguments were at work.
  SCOPED_TRACE("in " + cwd + " with" + Describe(args));
  std::vector<std::string> command = ProgramCommand();
  // Each argument stays an element of its own and is not joined into one command line, so an empty
  // argument, the final blank of "-h " or a backslash goes on unchanged.
  command.insert(command.end(), args.begin(), args.end());
  ExpectOutcome(command, cwd, expectedOut, expectedCode);
}

// A file image: size bytes of filler with bytes laid at offset (growing it if they reach past).
Bytes FileOf(size_t size, uint8_t filler, size_t offset, const Bytes& bytes) {
  Bytes file = fixture::Filled(size, filler);
  fixture::PlaceAt(&file, offset, bytes);
  return file;
}

// A version-13 Little32 header: nrv2b/le32, level 7, lengths 73728 / 34661 / 77824, 38/1.
Bytes StandardHeader(uint8_t format) {
  // The checksum 137 in kStandardReport can be traced from these values for format 9. Bytes 4 to 7
  // give 13 + 9 + 2 + 7 = 31, the bytes of 0x12000 give 33, those of 0x8765 give 236, those of
  // 0x13000 give 49, and the filter pair gives 38 + 1. That is 388, and 388 - 251 = 137. Changing
  // a field here changes the checksum line of each report built on this header.
  fixture::HeaderValues values;
  values.version = 13;
  values.format = format;
  values.method = 2;
  values.level = 7;
  values.uncompressedLength = 0x12000;
  values.compressedLength = 0x8765;
  values.originalFileSize = 0x13000;
  values.filterId = 0x26;
  values.filterParameter = 1;
  return fixture::PackerHeader(values);
}

// A 256-byte file: 64 bytes of 0x90, the header, then 0xC3 to the end, so that a field read
// from a wrong offset shows a byte the header does not hold.
Bytes InPaddedFile(const Bytes& header) {
  // The whole file is filled with 0xC3 first and the front is overwritten afterwards. The loop
  // stops at 64, where the header starts, so the header stays intact. At 256 bytes the file ends
  // before offset 512, so the "32STUB" marker can play no part in the cases that use this layout.
  Bytes file = FileOf(256, 0xC3, 64, header);
  for (size_t i = 0; i < 64; ++i) file[i] = 0x90;
  return file;
}

// The first count bytes of bytes.
Bytes Prefix(const Bytes& bytes, size_t count) {
  // count must not exceed bytes.size(), or the end iterator runs past the data. The truncation
  // cases take 22 of 32 bytes and 21 of 22.
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
}

// bytes followed by more.
Bytes Joined(Bytes bytes, const Bytes& more) {
  // bytes came in by value, so the caller's own header stays as it was. The result is as long as
  // both parts together: 32 and 992 bytes make the 1024-byte files of MarkerCases.
  bytes.insert(bytes.end(), more.begin(), more.end());
  return bytes;
}

// Binary mode and stream-buffer iterators keep every byte, white space and line ends included, as
// a comparison with the bytes laid earlier needs. False means that the file did not open; into is
// then left alone.
bool ReadWholeFile(const std::string& path, Bytes* into) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  into->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Each test gets a fresh directory of its own, removed afterwards.
class EndToEnd : public ::testing::Test {
 protected:
  // A failed assertion in SetUp keeps googletest from running the test body. No test therefore
  // writes with an empty dir_, which would turn Path("x") into "/x" in the root directory.
  void SetUp() override {
    dir_ = MakeTempDir("pakpeek-e2e");
    ASSERT_FALSE(dir_.empty()) << "cannot make a temporary directory";
  }
  void TearDown() override {
    // dir_ is empty when MakeTempDir failed, or when WindowsOnly skipped before a directory was
    // made. googletest calls TearDown in both cases.
    if (dir_.empty()) return;
    std::error_code ignored;
    // The overload with an error code stores a failure there instead of throwing, so a directory
    // that cannot be removed does not fail a test that has passed.
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string Path(const std::string& relative) const { return dir_ + "/" + relative; }
  bool Lay(const std::string& relative, const Bytes& bytes) const {
    return fixture::WriteBytesToFile(Path(relative), bytes);
  }
  // mkdir makes one level and fails on a name that exists, so a test makes "sub" before
  // "sub/deeper", and each of them once.
  bool MakeDirectory(const std::string& relative) const {
    return mkdir(Path(relative).c_str(), 0755) == 0;
  }

  // Absolute, with links resolved and no final separator: tests append "/name" to it and compare
  // the result with the path the program prints.
  std::string dir_;
};

// googletest builds the test's name from this, so the rows of one instantiation need different
// names made of letters, digits and underscores. A blank or a dash in a name stops the test
// program before any test runs.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

// Failure messages name a table row instead of dumping its bytes.
template <typename Case>
void PrintCase(const Case& c, std::ostream* os) {
  *os << c.name;
}

// ---- The command line -----------------------------------------------------------------

struct ArgumentsCase {
  const char* name;
  // What follows the program's name, in order; an empty list runs the program bare.
  std::vector<std::string> args;
};
// googletest finds PrintTo by argument-dependent lookup, so the overload has to live in the
// namespace of its type. Each case type needs its own, because PrintCase is not a name googletest
// looks for.
void PrintTo(const ArgumentsCase& c, std::ostream* os) { PrintCase(c, os); }

class UsageText : public EndToEnd, public ::testing::WithParamInterface<ArgumentsCase> {};

// Files named like the dash options lie in the directory, so a help option that were taken
// for a file name would print a report instead.
TEST_P(UsageText, ShownWithExitZero) {
  for (const char* name : {"-?", "-h", "-H"}) ASSERT_TRUE(Lay(name, StandardHeader(9)));
  ExpectRun(dir_, GetParam().args, kUsage, 0);
}

// The first argument decides before the arguments are counted: "/H" with two more still shows the
// usage, and so does "-?" followed by an empty string. Without any argument the usage appears as
// well, and the exit code is 0 in each row. Both prefixes and both cases of the letter count.
INSTANTIATE_TEST_SUITE_P(
    HelpOptions, UsageText,
    ::testing::Values(ArgumentsCase{"NoArgument", {}},
                      ArgumentsCase{"SlashQuestion", {"/?"}},
                      ArgumentsCase{"DashQuestion", {"-?"}},
                      ArgumentsCase{"SlashLowerH", {"/h"}},
                      ArgumentsCase{"DashLowerH", {"-h"}},
                      ArgumentsCase{"SlashUpperH", {"/H"}},
                      ArgumentsCase{"DashUpperH", {"-H"}},
                      ArgumentsCase{"SlashUpperHThenTwoMore", {"/H", "first", "second"}},
                      ArgumentsCase{"DashQuestionThenEmpty", {"-?", ""}}),
    CaseName<ArgumentsCase>);

class TooManyOptions : public EndToEnd, public ::testing::WithParamInterface<ArgumentsCase> {};

// Nothing comes before the error line, not even for a first argument that names a good file.
TEST_P(TooManyOptions, RefusedWithExitOne) {
  // The sample is there for the rows that name it. If the program opened its first argument before
  // counting, GoodFileThenAnother would print an "Analyzing" line ahead of the error.
  ASSERT_TRUE(Lay("sample.exe", fixture::SampleWin32Pe()));
  ExpectRun(dir_, GetParam().args, kTooManyOptions, 1);
}

// A help option counts only in first place, so HelpOptionSecond is refused. "/help" merely begins
// like "/h" and is no help option, so with a second argument it is one too many; alone it is a
// path, as SlashHelpIsAName shows. Empty strings count as arguments too, which is why TwoEmpty
// fails here while a single empty argument is expanded as a path.
INSTANTIATE_TEST_SUITE_P(
    ExtraArguments, TooManyOptions,
    ::testing::Values(ArgumentsCase{"TwoNames", {"a.bin", "b.bin"}},
                      ArgumentsCase{"GoodFileThenAnother", {"sample.exe", "sample.exe"}},
                      ArgumentsCase{"NameSplitAtSpace", {"my", "sample.exe"}},
                      ArgumentsCase{"HelpOptionSecond", {"sample.exe", "/?"}},
                      ArgumentsCase{"HelpLookAlikeFirst", {"/help", "-h"}},
                      ArgumentsCase{"TwoEmpty", {"", ""}},
                      ArgumentsCase{"ThreeNames", {"a", "b", "c"}}),
    CaseName<ArgumentsCase>);

// ---- Path expansion and opening, inside the temporary directory -------------------------

// The argument may hold "<dir>" (the temporary directory) or "<dir\>" (the same with every
// '/' written as '\'); shownTail is what follows the directory in the "Analyzing" line.
struct PathCase {
  const char* name;
  // Appended to dir_ to give the directory the program starts in; empty for dir_ itself.
  const char* cwdTail;
  const char* argument;
  // Empty or starting with '/', and written with '/' for both platforms, since ExpectedPath makes
  // the Windows form from it.
  const char* shownTail;
  const char* rest;
  int exitCode;
};
void PrintTo(const PathCase& c, std::ostream* os) { PrintCase(c, os); }

// Files this small are enough to tell opened from not opened. 21 bytes is one short of the 22 from
// which a file is searched for a header, so a file that opens ends with its size line, the "too
// small" error and exit code 5, while a path that opens nothing prints no size and ends with 3.
constexpr char kOpened21[] =
    "File size:\t\t\t        21 bytes\r\nPAKPEEK Error: Input file too small.\r\n";
constexpr char kOpened20[] =
    "File size:\t\t\t        20 bytes\r\nPAKPEEK Error: Input file too small.\r\n";
constexpr char kOpened19[] =
    "File size:\t\t\t        19 bytes\r\nPAKPEEK Error: Input file too small.\r\n";

// For a directory "/tmp/t", "<dir>\sub\file.bin" becomes "/tmp/t\sub\file.bin", which mixes both
// separators, and "<dir\>\file.bin" becomes "\tmp\t\file.bin", which has only backslashes. Text
// without a placeholder comes back unchanged, so each row can pass through here.
std::string Substituted(std::string text, const std::string& dir) {
  std::string backslashed = dir;
  for (char& c : backslashed) {
    if (c == '/') c = '\\';
  }
  // The backslash before '>' keeps the two placeholders apart, so neither search can match the
  // other's text. The lengths 6 and 5 are those of the placeholders and must change with them.
  for (size_t at; (at = text.find("<dir\\>")) != std::string::npos;) {
    text.replace(at, 6, backslashed);
  }
  for (size_t at; (at = text.find("<dir>")) != std::string::npos;) text.replace(at, 5, dir);
  return text;
}

class PathExpansion : public EndToEnd, public ::testing::WithParamInterface<PathCase> {};

// Each file has its own size, so the size line tells which one was opened.
TEST_P(PathExpansion, OpensAndShowsExpandedPath) {
  const PathCase& c = GetParam();
  // On Windows "c:" names drive C; the Windows drive cases below cover it.
  if (WindowsPaths() && std::string(c.argument) == "c:file.bin") {
    GTEST_SKIP() << "a drive letter on Windows";
  }
  // The directories exist before any file is laid in them, because writing "sub/file.bin" needs
  // its parent. The colon in "c:file.bin" is an ordinary character in a POSIX name.
  ASSERT_TRUE(MakeDirectory("sub"));
  ASSERT_TRUE(MakeDirectory("sub/deeper"));
  ASSERT_TRUE(Lay("file.bin", fixture::Filled(21, 0x90)));
  ASSERT_TRUE(Lay("sub/file.bin", fixture::Filled(20, 0x90)));
  ASSERT_TRUE(Lay("c:file.bin", fixture::Filled(19, 0x90)));
  // The program gets the raw argument and has to join it with its start directory, while the
  // expected path is built from dir_ and shownTail alone. For DotDotClimbsTwo the program starts
  // in dir_/sub/deeper, gets "..\..\file.bin" and must show dir_/file.bin.
  ExpectRun(dir_ + c.cwdTail, {Substituted(c.argument, dir_)},
            AnalyzingLines(ExpectedPath(dir_, c.shownTail)) + c.rest, c.exitCode);
}

// Dots are taken out of the text of the path before anything is opened. So "missing/../file.bin"
// opens although "missing" does not exist, and "file.bin/." opens a file as if the dot were not
// there. A final separator is kept and then no file opens: "file.bin/" gives exit code 3. "./"
// leaves the separator, while "." alone and "sub/.." leave the bare directory. An empty argument
// shows the start directory with a separator after it.
INSTANTIATE_TEST_SUITE_P(
    RelativeAndAbsolute, PathExpansion,
    ::testing::Values(
        PathCase{"PlainName", "", "file.bin", "/file.bin", kOpened21, 5},
        PathCase{"BackslashSeparator", "", "sub\\file.bin", "/sub/file.bin", kOpened20, 5},
        PathCase{"DotDotClimbsTwo", "/sub/deeper", "..\\..\\file.bin", "/file.bin", kOpened21, 5},
        PathCase{"DotComponentsRemoved", "", "./sub/./file.bin", "/sub/file.bin", kOpened20, 5},
        PathCase{"DotsAndBothSeparators", "/sub/deeper", "..\\./../sub/file.bin",
                 "/sub/file.bin", kOpened20, 5},
        PathCase{"DotDotAfterMissingDirectory", "", "missing/../file.bin", "/file.bin",
                 kOpened21, 5},
        PathCase{"DotAfterFileName", "", "file.bin/.", "/file.bin", kOpened21, 5},
        PathCase{"DriveLetterNameIsRelative", "", "c:file.bin", "/c:file.bin", kOpened19, 5},
        PathCase{"AbsoluteWithBackslashes", "/sub", "<dir>\\sub\\file.bin", "/sub/file.bin",
                 kOpened20, 5},
        PathCase{"AbsoluteAllBackslashes", "/sub", "<dir\\>\\file.bin", "/file.bin", kOpened21,
                 5},
        PathCase{"LoneDotDot", "/sub", "..", "", kNotFound, 3},
        PathCase{"FinalDotDotRemovesName", "", "sub/..", "", kNotFound, 3},
        PathCase{"LoneDot", "", ".", "", kNotFound, 3},
        PathCase{"DotThenSeparatorKeepsSeparator", "", "./", "/", kNotFound, 3},
        PathCase{"FinalSeparatorKept", "", "sub/", "/sub/", kNotFound, 3},
        PathCase{"FinalBackslashKept", "", "sub\\", "/sub/", kNotFound, 3},
        PathCase{"FinalSeparatorAfterFileName", "", "file.bin/", "/file.bin/", kNotFound, 3},
        PathCase{"EmptyArgument", "", "", "/", kNotFound, 3},
        PathCase{"EmptyArgumentInSubdirectory", "/sub/deeper", "", "/sub/deeper/", kNotFound,
                 3},
        PathCase{"MissingFile", "", "absent.bin", "/absent.bin", kNotFound, 3},
        PathCase{"MissingDirectory", "", "missing/absent.bin", "/missing/absent.bin",
                 kNotFound, 3},
        PathCase{"Directory", "", "sub", "/sub", kNotFound, 3},
        PathCase{"DashDashHelpIsAName", "", "--help", "/--help", kNotFound, 3},
        PathCase{"DashUpperHQuestionIsAName", "", "-H?", "/-H?", kNotFound, 3},
        PathCase{"DashLowerHBlankIsAName", "", "-h ", "/-h ", kNotFound, 3}),
    CaseName<PathCase>);

// ---- Paths longer than 255 characters --------------------------------------------------
// A path that had to be cut to 255 characters would name another file: it is shown cut and
// never opened, also when a file sits at the shortened path.

// A name in the temporary directory whose expanded path has exactly length characters.
std::string NameOfPathLength(const std::string& dir, size_t length) {
  // The directory, the separator and, on Windows, the "Z:" in front all count towards length. With
  // a directory of 23 characters the POSIX form leaves 255 - 24 = 231 letters, and the Windows
  // form 229. The directory with its separator must be shorter than length, since the subtraction
  // is unsigned and would wrap round to a huge count.
  return std::string(length - ExpectedPath(dir, "/").size(), 'a');
}

TEST_F(EndToEnd, PathOf255IsOpened) {
  // The limit is tested from both sides: 255 characters is the longest path that still opens, and
  // PathOf256NotFoundBesideTheShortenedOne adds a single letter to it. The size line in kOpened21
  // proves that the file was really opened, not just named.
  const std::string name = NameOfPathLength(dir_, 255);
  ASSERT_TRUE(Lay(name, fixture::Filled(21, 0x90)));
  const std::string shown = AnalyzingLines(ExpectedPath(dir_, "/" + name));
  ExpectRun(dir_, {name}, shown + kOpened21, 5);
  // From "/" the argument is the full path itself, so the length of the argument is tested here,
  // where the run before tested the length of the join.
  ExpectRun("/", {dir_ + "/" + name}, shown + kOpened21, 5);
}

TEST_F(EndToEnd, PathOf256NotFoundBesideTheShortenedOne) {
  const std::string shortened = NameOfPathLength(dir_, 255);
  // The file sits exactly where the cut path points. A program that cut the path and then opened
  // it would print the 21-byte size line, so the expected "not found" proves that it noticed the
  // cut.
  ASSERT_TRUE(Lay(shortened, fixture::Filled(21, 0x90)));
  const std::string shown = AnalyzingLines(ExpectedPath(dir_, "/" + shortened));
  // The join with the current directory is too long, then the absolute argument itself.
  ExpectRun(dir_, {shortened + "b"}, shown + kNotFound, 3);
  ExpectRun("/", {dir_ + "/" + shortened + "b"}, shown + kNotFound, 3);
}

// An argument of 300 characters, itself longer than 255.
TEST_F(EndToEnd, LongArgumentNotFound) {
  const std::string shortened = NameOfPathLength(dir_, 255);
  ASSERT_TRUE(Lay(shortened, fixture::Filled(21, 0x90)));
  // The name alone is over the limit before the directory is joined. Joined and cut, it shows the
  // directory followed by as many letters as fit, which is the path of the file just laid, and
  // that file must stay closed.
  ExpectRun(dir_, {std::string(300, 'a')},
            AnalyzingLines(ExpectedPath(dir_, "/" + shortened)) + kNotFound, 3);
  // An absolute argument is cut without the start directory having a part in it. On Windows the
  // "Z:" takes two of the 255 characters, so substr is applied after ExpectedPath has added it.
  const std::string absolute = "/" + std::string(299, 'b');
  ExpectRun(dir_, {absolute},
            AnalyzingLines(ExpectedPath("", absolute).substr(0, 255)) + kNotFound, 3);
}

// The cut comes before the dot handling, so a ".." past it never climbs: the path shown
// keeps the characters that fitted into 255 before the ".." went, and a file there is not
// opened.
TEST_F(EndToEnd, LongArgumentCutBeforeDotDotNotFound) {
  ASSERT_TRUE(MakeDirectory("sub"));
  // The join "<dir>/sub/../aaa..." is cut while the ".." is still in it, so kept is what 255
  // leaves after "<dir>/sub/../". With a POSIX directory of 23 characters that is 255 - 31 = 224
  // letters. Removing "sub/../" then shortens the path by 7, and 23 + 1 + 224 = 248 characters are
  // shown. The result is within the limit and names a file that exists, yet it must not open,
  // because letters were lost.
  const size_t kept = 255 - ExpectedPath(dir_, "/sub/../").size();
  const std::string shown = ExpectedPath(dir_, "/" + std::string(kept, 'a'));
  ASSERT_TRUE(Lay(std::string(kept, 'a'), fixture::Filled(21, 0x90)));
  ExpectRun(dir_ + "/sub", {"../" + std::string(297, 'a')}, AnalyzingLines(shown) + kNotFound,
            3);
}

TEST_F(EndToEnd, FifoWithoutWriterCannotBeRead) {
  if (WindowsPaths()) GTEST_SKIP() << "Windows has no FIFOs in its file system";
  // Opening a FIFO for reading normally waits for a writer, and none ever comes here. A program
  // that waited would run into the time limit of ExpectOutcome; the expected answer is an error
  // with exit code 5.
  ASSERT_EQ(0, mkfifo(Path("fifo").c_str(), 0644));
  ExpectRun(dir_, {"fifo"}, AnalyzingLines(ExpectedPath(dir_, "/fifo")) + kCannotRead, 5);
}

TEST_F(EndToEnd, UnreadableFileNotFound) {
  if (WindowsPaths()) GTEST_SKIP() << "Windows has no POSIX permission bits";
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
  ASSERT_TRUE(Lay("locked.bin", StandardHeader(9)));
  // With mode 0 the file is there but cannot be opened, and the program reports that as it reports
  // a missing file, with exit code 3. The FIFO above gets exit code 5 and another message.
  ASSERT_EQ(0, chmod(Path("locked.bin").c_str(), 0));
  ExpectRun(dir_, {"locked.bin"}, AnalyzingLines(ExpectedPath(dir_, "/locked.bin")) + kNotFound,
            3);
}

// ---- Paths that leave the temporary directory (POSIX forms) ---------------------------

struct RootedCase {
  const char* name;
  bool inRoot;  // run in "/" instead of the temporary directory's sub/deeper
  const char* argument;
  // The whole path with '/' separators, because ExpectedPath gets an empty directory here. On
  // Windows a leading "//" keeps its form and any other path gets "Z:" in front.
  const char* shown;
  const char* rest;
  int exitCode;
};
void PrintTo(const RootedCase& c, std::ostream* os) { PrintCase(c, os); }

class RootedPath : public EndToEnd, public ::testing::WithParamInterface<RootedCase> {};

TEST_P(RootedPath, ShowsPathFromRoot) {
  const RootedCase& c = GetParam();
  // Windows has no /dev; what Wine makes of Z:\dev\stdin or Z:\dev\null is Wine's own.
  if (WindowsPaths() && std::string(c.argument).compare(0, 5, "/dev/") == 0) {
    GTEST_SKIP() << "Windows has no " << c.argument;
  }
  ASSERT_TRUE(MakeDirectory("sub"));
  ASSERT_TRUE(MakeDirectory("sub/deeper"));
  // Starting two levels below dir_ makes the relative row climb through dir_ and on to the root,
  // and gives an absolute argument a start directory that it has to ignore.
  ExpectRun(c.inRoot ? std::string("/") : dir_ + "/sub/deeper", {c.argument},
            AnalyzingLines(ExpectedPath("", c.shown)) + c.rest, c.exitCode);
}

// The device opens, so the size line appears, and it is the size of 0 that ends the run with exit
// code 5.
constexpr char kNullDevice[] =
    "File size:\t\t\t         0 bytes\r\nPAKPEEK Error: Input file too small.\r\n";

// Climbing stops at the root, so surplus ".." components are dropped; the first row needs more of
// them than the start directory has levels. In the network form server and share together are the
// root: the two ".." of "//server/share/../../file.bin" remove neither. Starting in "/", the join
// must not double the separator, as "//pakpeek-absent.bin" would read as a network path. "\?" is a
// path from the root, since the help options begin with '/' or '-'.
INSTANTIATE_TEST_SUITE_P(
    PosixForms, RootedPath,
    ::testing::Values(
        RootedCase{"ClimbAboveRootDropped", false,
                   "../../../../../../../../../../../../../../../../../../pakpeek-absent.bin",
                   "/pakpeek-absent.bin", kNotFound, 3},
        RootedCase{"SlashHelpIsAName", false, "/help", "/help", kNotFound, 3},
        RootedCase{"SlashLowerHBlankIsAName", false, "/h ", "/h ", kNotFound, 3},
        RootedCase{"BackslashQuestionIsAName", false, "\\?", "/?", kNotFound, 3},
        RootedCase{"RootDirectoryNoDoubledSeparator", true, "pakpeek-absent.bin",
                   "/pakpeek-absent.bin", kNotFound, 3},
        RootedCase{"RootDirectoryEmptyArgument", true, "", "/", kNotFound, 3},
        RootedCase{"RootDirectoryDotDot", true, "..", "/", kNotFound, 3},
        RootedCase{"NetworkFormKept", false, "\\\\server\\share\\dir\\..\\file.bin",
                   "//server/share/file.bin", kNotFound, 3},
        RootedCase{"NetworkShareIsTheRoot", false, "//server/share/../../file.bin",
                   "//server/share/file.bin", kNotFound, 3},
        RootedCase{"NetworkServerAloneGetsSeparator", false, "//server", "//server/",
                   kNotFound, 3},
        RootedCase{"NullDeviceIsEmpty", false, "/dev/null", "/dev/null", kNullDevice, 5},
        RootedCase{"StdinPipeCannotBeRead", false, "/dev/stdin", "/dev/stdin", kCannotRead,
                   5}),
    CaseName<RootedCase>);

// ---- Files: window, search, marker, layouts --------------------------------------------

// One file laid as input.bin; rest is what follows the "Analyzing" lines.
struct FileCase {
  const char* name;
  // The file's raw bytes. An empty value still lays a file, one of 0 bytes, so the run ends at the
  // size check and not at the open.
  Bytes content;
  std::string rest;
  int exitCode;
};
void PrintTo(const FileCase& c, std::ostream* os) { PrintCase(c, os); }

class FileReport : public EndToEnd, public ::testing::WithParamInterface<FileCase> {};

TEST_P(FileReport, PrintsExactly) {
  const FileCase& c = GetParam();
  // One name serves all rows, because each test has a directory of its own. A failed write stops
  // the test here; the run would otherwise only report a missing file.
  ASSERT_TRUE(Lay("input.bin", c.content));
  ExpectRun(dir_, {"input.bin"}, AnalyzingLines(ExpectedPath(dir_, "/input.bin")) + c.rest,
            c.exitCode);
}

std::vector<FileCase> WindowCases() {
  const std::string size70000 = "File size:\t\t\t     70000 bytes\r\n";
  // Only the four magic bytes change. The 28 bytes behind them still form a complete header, so a
  // search that ignored case would print a full report instead of the error.
  Bytes lowercase = StandardHeader(9);
  fixture::PlaceAt(&lowercase, 0, fixture::AsciiBytes("upx!"));
  // The first header fills offsets 13 to 44 and the second starts at 300, so both are complete.
  // The second has format 20 and the lengths 1, 2 and 3, so a search that kept the last match
  // would print values quite unlike those of kStandardReport.
  Bytes twoMagics = FileOf(400, 0x90, 13, StandardHeader(9));
  fixture::PlaceAt(&twoMagics, 300, PackerHeaderOf(13, 20, 8, 9, 1, 2, 3, 0, 0, -1, 0));
  // The size is checked before the search: 21 bytes are too few even with the magic in front. In
  // 22 bytes a magic at 18 just fits, since 18 + 4 = 22, and everything behind it counts as zero.
  // The window has the same edge: a magic at 65524 ends at 65528 and is found, while one at 65525
  // loses its last byte and is not. In "UPXUP" followed by a header the magic starts at 5, so the
  // search has to go on correctly after two partial matches.
  return {
      {"EmptyFile", {}, std::string("File size:\t\t\t         0 bytes\r\n") + kTooSmall, 5},
      {"TwentyOneBytes", fixture::Filled(21, 0x90),
       std::string("File size:\t\t\t        21 bytes\r\n") + kTooSmall, 5},
      {"TwentyOneBytesHoldingMagic", FileOf(21, 0, 0, fixture::AsciiBytes("UPX!")),
       std::string("File size:\t\t\t        21 bytes\r\n") + kTooSmall, 5},
      {"TwentyTwoBytesEndingInPartMagic", FileOf(22, 0x90, 19, fixture::AsciiBytes("UPX")),
       std::string("File size:\t\t\t        22 bytes\r\n") + kNotPacked, 4},
      {"TwentyTwoBytesMagicAt18", FileOf(22, 0x90, 18, fixture::AsciiBytes("UPX!")),
       std::string("File size:\t\t\t        22 bytes\r\n") + kZeroHeaderReport, 0},
      {"HeaderFillsWholeFile", StandardHeader(9),
       std::string("File size:\t\t\t        32 bytes\r\n") + kStandardReport, 0},
      // The header's other bytes lie in the file but past the 65528 read, so they count as 0.
      {"MagicInLastFourBytes", FileOf(70000, 0x90, 65524, StandardHeader(9)),
       size70000 + kZeroHeaderReport, 0},
      {"MagicOneBytePastWindow", FileOf(70000, 0x90, 65525, StandardHeader(9)),
       size70000 + kNotPacked, 4},
      {"LowerOffsetMagicWins", twoMagics,
       std::string("File size:\t\t\t       400 bytes\r\n") + kStandardReport, 0},
      {"MagicAfterPartialMagics", Joined(fixture::AsciiBytes("UPXUP"), StandardHeader(9)),
       std::string("File size:\t\t\t        37 bytes\r\n") + kStandardReport, 0},
      {"LowercaseMagicIgnored", FileOf(100, 0x90, 10, lowercase),
       std::string("File size:\t\t\t       100 bytes\r\n") + kNotPacked, 4},
  };
}

// Several instantiations share FileReport, so each has a prefix of its own that keeps the test
// names apart, and a filter on the prefix runs one group alone.
INSTANTIATE_TEST_SUITE_P(WindowAndSearch, FileReport, ::testing::ValuesIn(WindowCases()),
                         CaseName<FileCase>);

std::vector<FileCase> MarkerCases() {
  const fixture::Bytes stub = fixture::AsciiBytes("32STUB");
  const std::string size1024 = "File size:\t\t\t      1024 bytes\r\n";
  // Here the header starts at 600, behind the marker, where the other cases have it at 0. The
  // marker's offset is therefore counted from the start of the file and not from the header.
  Bytes headerAfterStub = FileOf(1024, 0, 600, StandardHeader(9));
  fixture::PlaceAt(&headerAfterStub, 512, stub);
  // The file ends after 517 bytes, so offsets 512 to 516 hold five of the marker's six letters. A
  // comparison that stopped at the end of the data would accept them and name the format rtm32/pe.
  Bytes cutStub = FileOf(517, 0, 0, StandardHeader(9));
  fixture::PlaceAt(&cutStub, 512, fixture::AsciiBytes("32STU"));
  // The 32-byte header and a 992-byte tail make 1024 bytes. Offset 480 in the tail is 32 + 480 =
  // 512 in the file, and 481 is 513, where the marker no longer counts. In the last row the marker
  // is in place, but format 36 keeps its name: only win32/pe changes. Its checksum is 164, because
  // format 36 in place of 9 adds 27 to the 137 of the standard header.
  return {
      {"StubMarkerAt512NamesRtm32", Joined(StandardHeader(9), FileOf(992, 0, 480, stub)),
       size1024 + kStandardReportRtm32, 0},
      {"StubMarkerBeforeHeader", headerAfterStub, size1024 + kStandardReportRtm32, 0},
      {"StubMarkerAt513", Joined(StandardHeader(9), FileOf(992, 0, 481, stub)),
       size1024 + kStandardReport, 0},
      {"StubMarkerCutByFileEnd", cutStub,
       std::string("File size:\t\t\t       517 bytes\r\n") + kStandardReport, 0},
      {"StubMarkerLeavesWin64", Joined(StandardHeader(36), FileOf(992, 0, 480, stub)),
       size1024 +
           "UPX header size:\t\t        32 bytes\r\n"
           "UPX header checksum:\t\t       164\r\n"
           "UPX data format version:\t        13\r\n"
           "Executable format:\t\t        36 (\"win64/pe\")\r\n"
           "Compression method:\t\t         2 (\"nrv2b/le32\")\r\n"
           "Compression level:\t\t         7\r\n"
           "Uncompressed data length:\t     73728 bytes\r\n"
           "Compressed data length:\t\t     34661 bytes\r\n"
           "Original file size:\t\t     77824 bytes\r\n"
           "Filter:\t\t\t\t        38/1\r\n",
       0},
  };
}

INSTANTIATE_TEST_SUITE_P(StubMarker, FileReport, ::testing::ValuesIn(MarkerCases()),
                         CaseName<FileCase>);

// Every header sits at offset 64 of a 256-byte file; the bytes that no field names hold
// 0xEE (or another fill), so a field read from the wrong place shows.
std::vector<FileCase> LayoutCases() {
  // The expected checksums can be traced by hand. For Com16Version13, bytes 4 to 7 give 13 + 1 + 4
  // + 10 = 28, the eight bytes of 0xEE give 1904, 0xFEDC gives 254 + 220 = 474, 0x8001 gives 129
  // and the filter gives 6. The sum is 2541, and 2541 - 10 * 251 = 31. The fill bytes are part of
  // the sum, so another fill value needs new checksums in the reports.
  const std::string size256 = "File size:\t\t\t       256 bytes\r\n";
  // The format selects the layout and the version its size. Formats 1 and 2 have 16-bit lengths
  // and no original size, so the report repeats the uncompressed length. Formats 3 and 7 have
  // 24-bit lengths. The others here have 32-bit lengths, little-endian up to 127 and big-endian
  // from 128. Version 13 headers take 22, 27 or 32 bytes and version 9 headers 20, 25 or 28,
  // without a checksum line; version 3 takes 24. The level is the low four bits of its byte: 0x8A
  // gives 10.
  return {
      {"Com16Version13", InPaddedFile(PackerHeaderOf(13, 1, 4, 0x0A, 0xFEDC, 0x8001, 0, 6, 0, -1, 0xEE)),
       size256 +
           "UPX header size:\t\t        22 bytes\r\n"
           "UPX header checksum:\t\t        31\r\n"
           "UPX data format version:\t        13\r\n"
           "Executable format:\t\t         1 (\"dos/com\")\r\n"
           "Compression method:\t\t         4 (\"nrv2b/le16\")\r\n"
           "Compression level:\t\t        10\r\n"
           "Uncompressed data length:\t     65244 bytes\r\n"
           "Compressed data length:\t\t     32769 bytes\r\n"
           "Original file size:\t\t     65244 bytes\r\n"
           "Filter:\t\t\t\t         6/0\r\n",
       0},
      // Below version 10 the filter comes from bit 7 of the level byte: 6 for Com16.
      {"Com16Version9", InPaddedFile(PackerHeaderOf(9, 1, 3, 0x8A, 0x1234, 0x0ABC, 0, 0, 0, -1, 0xEE)),
       size256 +
           "UPX header size:\t\t        20 bytes\r\n"
           "UPX data format version:\t         9\r\n"
           "Executable format:\t\t         1 (\"dos/com\")\r\n"
           "Compression method:\t\t         3 (\"nrv2b/8\")\r\n"
           "Compression level:\t\t        10\r\n"
           "Uncompressed data length:\t      4660 bytes\r\n"
           "Compressed data length:\t\t      2748 bytes\r\n"
           "Original file size:\t\t      4660 bytes\r\n"
           "Filter:\t\t\t\t         6/0\r\n",
       0},
      {"Com16Version3", InPaddedFile(PackerHeaderOf(3, 2, 2, 0x05, 0x0102, 0x0201, 0, 0, 0, -1, 0xEE)),
       size256 +
           "UPX header size:\t\t        24 bytes\r\n"
           "UPX data format version:\t         3\r\n"
           "Executable format:\t\t         2 (\"dos/sys\")\r\n"
           "Compression method:\t\t         2 (\"nrv2b/le32\")\r\n"
           "Compression level:\t\t         5\r\n"
           "Uncompressed data length:\t       258 bytes\r\n"
           "Compressed data length:\t\t       513 bytes\r\n"
           "Original file size:\t\t       258 bytes\r\n"
           "Filter:\t\t\t\t         0/0\r\n",
       0},
      {"Exe24Version13",
       InPaddedFile(PackerHeaderOf(13, 3, 3, 0x07, 0xABCDEF, 0x800001, 0x123456, 0x16, 0, -1, 0xEE)),
       size256 +
           "UPX header size:\t\t        27 bytes\r\n"
           "UPX header checksum:\t\t        91\r\n"
           "UPX data format version:\t        13\r\n"
           "Executable format:\t\t         3 (\"dos/exe\")\r\n"
           "Compression method:\t\t         3 (\"nrv2b/8\")\r\n"
           "Compression level:\t\t         7\r\n"
           "Uncompressed data length:\t  11259375 bytes\r\n"
           "Compressed data length:\t\t   8388609 bytes\r\n"
           "Original file size:\t\t   1193046 bytes\r\n"
           "Filter:\t\t\t\t        22/0\r\n",
       0},
      {"Exe24Version9",
       InPaddedFile(PackerHeaderOf(9, 7, 5, 0x85, 0x010203, 0x00FFFF, 0xFFFFFF, 0, 0, -1, 0xEE)),
       size256 +
           "UPX header size:\t\t        25 bytes\r\n"
           "UPX data format version:\t         9\r\n"
           "Executable format:\t\t         7 (\"dos/exe#obsolete\")\r\n"
           "Compression method:\t\t         5 (\"nrv2d/le32\")\r\n"
           "Compression level:\t\t         5\r\n"
           "Uncompressed data length:\t     66051 bytes\r\n"
           "Compressed data length:\t\t     65535 bytes\r\n"
           "Original file size:\t\t  16777215 bytes\r\n"
           "Filter:\t\t\t\t        38/0\r\n",
       0},
      // From version 10 the filter is byte 28 and bit 7 of the level byte means nothing.
      {"Little32Version13",
       InPaddedFile(PackerHeaderOf(13, 20, 8, 0x88, 0x00010000, 0x12345678, 0x7FFFFFFF, 0x49, 7, -1,
                             0xEE)),
       size256 +
           "UPX header size:\t\t        32 bytes\r\n"
           "UPX header checksum:\t\t        54\r\n"
           "UPX data format version:\t        13\r\n"
           "Executable format:\t\t        20 (\"linux/elfi386\")\r\n"
           "Compression method:\t\t         8 (\"nrv2e/le32\")\r\n"
           "Compression level:\t\t         8\r\n"
           "Uncompressed data length:\t     65536 bytes\r\n"
           "Compressed data length:\t\t 305419896 bytes\r\n"
           "Original file size:\t\t2147483647 bytes\r\n"
           "Filter:\t\t\t\t        73/7\r\n",
       0},
      // The filter parameter is byte 29 in every version, even past a 28-byte header.
      {"Little32Version9",
       InPaddedFile(PackerHeaderOf(9, 9, 2, 0x88, 100000, 50000, 120000, 0, 3, -1, 0xEE)),
       size256 +
           "UPX header size:\t\t        28 bytes\r\n"
           "UPX data format version:\t         9\r\n"
           "Executable format:\t\t         9 (\"win32/pe\")\r\n"
           "Compression method:\t\t         2 (\"nrv2b/le32\")\r\n"
           "Compression level:\t\t         8\r\n"
           "Uncompressed data length:\t    100000 bytes\r\n"
           "Compressed data length:\t\t     50000 bytes\r\n"
           "Original file size:\t\t    120000 bytes\r\n"
           "Filter:\t\t\t\t        38/3\r\n",
       0},
      {"Little32Version4FilterBitClear",
       InPaddedFile(PackerHeaderOf(4, 0, 7, 0x08, 1, 2, 3, 0, 0, -1, 0xEE)),
       size256 +
           "UPX header size:\t\t        28 bytes\r\n"
           "UPX data format version:\t         4\r\n"
           "Executable format:\t\t         0 (\"?\")\r\n"
           "Compression method:\t\t         7 (\"nrv2d/le16\")\r\n"
           "Compression level:\t\t         8\r\n"
           "Uncompressed data length:\t         1 bytes\r\n"
           "Compressed data length:\t\t         2 bytes\r\n"
           "Original file size:\t\t         3 bytes\r\n"
           "Filter:\t\t\t\t         0/0\r\n",
       0},
      {"Big32Version13",
       InPaddedFile(PackerHeaderOf(13, 132, 5, 0x0A, 0x00000100, 0x00012345, 0x00054321, 0x2E, 4, -1,
                             0xEE)),
       size256 +
           "UPX header size:\t\t        32 bytes\r\n"
           "UPX header checksum:\t\t        53\r\n"
           "UPX data format version:\t        13\r\n"
           "Executable format:\t\t       132 (\"linux/ppc32\")\r\n"
           "Compression method:\t\t         5 (\"nrv2d/le32\")\r\n"
           "Compression level:\t\t        10\r\n"
           "Uncompressed data length:\t       256 bytes\r\n"
           "Compressed data length:\t\t     74565 bytes\r\n"
           "Original file size:\t\t    344865 bytes\r\n"
           "Filter:\t\t\t\t        46/4\r\n",
       0},
      // Below version 10 every format other than Com16 gets filter 38, Big32 included.
      {"Big32Version9",
       InPaddedFile(PackerHeaderOf(9, 200, 6, 0x89, 0x01020304, 0x0000FFFF, 0x7F000000, 0, 2, -1,
                             0xEE)),
       size256 +
           "UPX header size:\t\t        28 bytes\r\n"
           "UPX data format version:\t         9\r\n"
           "Executable format:\t\t       200 (\"?\")\r\n"
           "Compression method:\t\t         6 (\"nrv2d/8\")\r\n"
           "Compression level:\t\t         9\r\n"
           "Uncompressed data length:\t  16909060 bytes\r\n"
           "Compressed data length:\t\t     65535 bytes\r\n"
           "Original file size:\t\t2130706432 bytes\r\n"
           "Filter:\t\t\t\t        38/2\r\n",
       0},
      {"Format127IsLittle32",
       InPaddedFile(PackerHeaderOf(13, 127, 9, 6, 0x01000000, 1, 0x100, 0, 0, -1, 0xEE)),
       size256 +
           "UPX header size:\t\t        32 bytes\r\n"
           "UPX header checksum:\t\t        41\r\n"
           "UPX data format version:\t        13\r\n"
           "Executable format:\t\t       127 (\"?\")\r\n"
           "Compression method:\t\t         9 (\"nrv2e/8\")\r\n"
           "Compression level:\t\t         6\r\n"
           "Uncompressed data length:\t  16777216 bytes\r\n"
           "Compressed data length:\t\t         1 bytes\r\n"
           "Original file size:\t\t       256 bytes\r\n"
           "Filter:\t\t\t\t         0/0\r\n",
       0},
      {"Format128IsBig32",
       InPaddedFile(PackerHeaderOf(13, 128, 9, 6, 0x01000000, 1, 0x100, 0, 0, -1, 0xEE)),
       size256 +
           "UPX header size:\t\t        32 bytes\r\n"
           "UPX header checksum:\t\t        42\r\n"
           "UPX data format version:\t        13\r\n"
           "Executable format:\t\t       128 (\"?\")\r\n"
           "Compression method:\t\t         9 (\"nrv2e/8\")\r\n"
           "Compression level:\t\t         6\r\n"
           "Uncompressed data length:\t  16777216 bytes\r\n"
           "Compressed data length:\t\t         1 bytes\r\n"
           "Original file size:\t\t       256 bytes\r\n"
           "Filter:\t\t\t\t         0/0\r\n",
       0},
      {"EveryCodeByteAtMaximum",
       InPaddedFile(PackerHeaderOf(255, 255, 255, 0xFF, 0xFFFFFFFF, 0x7FFFFFFF, 0x80000000, 0xFF, 0xFF,
                             -1, 0xFF)),
       size256 +
           "UPX header size:\t\t        32 bytes\r\n"
           "UPX header checksum:\t\t        92\r\n"
           "UPX data format version:\t       255\r\n"
           "Executable format:\t\t       255 (\"?\")\r\n"
           "Compression method:\t\t       255 (\"?\")\r\n"
           "Compression level:\t\t        15\r\n"
           "Uncompressed data length:\t        -1 bytes\r\n"
           "Compressed data length:\t\t2147483647 bytes\r\n"
           "Original file size:\t\t-2147483648 bytes\r\n"
           "Filter:\t\t\t\t       255/255\r\n",
       0},
      // An eleven-character value is written whole and pushes " bytes" right.
      {"Little32LengthsTopBitSet",
       InPaddedFile(PackerHeaderOf(13, 9, 2, 8, 0xFFFFFFFF, 0x80000000, 0xFFFFFFFE, 0x26, 0, -1, 0)),
       size256 +
           "UPX header size:\t\t        32 bytes\r\n"
           "UPX header checksum:\t\t       229\r\n"
           "UPX data format version:\t        13\r\n"
           "Executable format:\t\t         9 (\"win32/pe\")\r\n"
           "Compression method:\t\t         2 (\"nrv2b/le32\")\r\n"
           "Compression level:\t\t         8\r\n"
           "Uncompressed data length:\t        -1 bytes\r\n"
           "Compressed data length:\t\t-2147483648 bytes\r\n"
           "Original file size:\t\t        -2 bytes\r\n"
           "Filter:\t\t\t\t        38/0\r\n",
       0},
      {"Big32LengthsTopBitSet",
       InPaddedFile(PackerHeaderOf(10, 131, 14, 9, 0x80000000, 0xFFFFFFFF, 0x80000001, 0x26, 0, -1, 0)),
       size256 +
           "UPX header size:\t\t        32 bytes\r\n"
           "UPX header checksum:\t\t       224\r\n"
           "UPX data format version:\t        10\r\n"
           "Executable format:\t\t       131 (\"macho/ppc32\")\r\n"
           "Compression method:\t\t        14 (\"lzma\")\r\n"
           "Compression level:\t\t         9\r\n"
           "Uncompressed data length:\t-2147483648 bytes\r\n"
           "Compressed data length:\t\t        -1 bytes\r\n"
           "Original file size:\t\t-2147483647 bytes\r\n"
           "Filter:\t\t\t\t        38/0\r\n",
       0},
  };
}

// These rows also fix the sign of the lengths. Four-byte values are printed as signed numbers, so
// 0xFFFFFFFF shows as -1 and 0x80000000 as -2147483648. Shorter ones have no sign: 0xFEDC shows as
// 65244 and 0x800001 as 8388609.
INSTANTIATE_TEST_SUITE_P(Layouts, FileReport, ::testing::ValuesIn(LayoutCases()),
                         CaseName<FileCase>);

// Stored checksums that differ from the sum of bytes 4 to headerSize - 2, modulo 251.
std::vector<FileCase> ChecksumCases() {
  // The tenth argument of PackerHeaderOf is the checksum to store. The layout cases pass -1 and
  // get a matching one; these rows pass 7, 255 and 73. The checksum is the last byte of the
  // header, at offset 31, 21 or 26 depending on the layout, and is not part of its own sum.
  const std::string size256 = "File size:\t\t\t       256 bytes\r\n";
  // In the first row the codes give 26, the nine fill bytes of 0x29 give 369 and the lengths give
  // 16 + 8 + 32 = 56. The sum is 451, and 451 - 251 = 200. A stored 255 can match no header at
  // all, since a remainder modulo 251 is at most 250. The third row is off by just one, 73 against
  // 72. A mismatch only adds a warning to its line: the rest of the report follows and the exit
  // code stays 0.
  return {
      {"Little32Stored7Computed200",
       InPaddedFile(PackerHeaderOf(10, 9, 2, 5, 4096, 2048, 8192, 0, 0, 7, 0x29)),
       size256 +
           "UPX header size:\t\t        32 bytes\r\n"
           "UPX header checksum:\t\t         7 (Warning! Checksum mismatch. Expected: 200)\r\n"
           "UPX data format version:\t        10\r\n"
           "Executable format:\t\t         9 (\"win32/pe\")\r\n"
           "Compression method:\t\t         2 (\"nrv2b/le32\")\r\n"
           "Compression level:\t\t         5\r\n"
           "Uncompressed data length:\t      4096 bytes\r\n"
           "Compressed data length:\t\t      2048 bytes\r\n"
           "Original file size:\t\t      8192 bytes\r\n"
           "Filter:\t\t\t\t         0/0\r\n",
       0},
      {"Com16Stored255", InPaddedFile(PackerHeaderOf(13, 1, 2, 3, 500, 400, 0, 6, 0, 255, 0x11)),
       size256 +
           "UPX header size:\t\t        22 bytes\r\n"
           "UPX header checksum:\t\t       255 (Warning! Checksum mismatch. Expected: 49)\r\n"
           "UPX data format version:\t        13\r\n"
           "Executable format:\t\t         1 (\"dos/com\")\r\n"
           "Compression method:\t\t         2 (\"nrv2b/le32\")\r\n"
           "Compression level:\t\t         3\r\n"
           "Uncompressed data length:\t       500 bytes\r\n"
           "Compressed data length:\t\t       400 bytes\r\n"
           "Original file size:\t\t       500 bytes\r\n"
           "Filter:\t\t\t\t         6/0\r\n",
       0},
      {"Exe24StoredOneTooHigh",
       InPaddedFile(PackerHeaderOf(11, 3, 3, 1, 70000, 30000, 90000, 0, 0, 73, 0x22)),
       size256 +
           "UPX header size:\t\t        27 bytes\r\n"
           "UPX header checksum:\t\t        73 (Warning! Checksum mismatch. Expected: 72)\r\n"
           "UPX data format version:\t        11\r\n"
           "Executable format:\t\t         3 (\"dos/exe\")\r\n"
           "Compression method:\t\t         3 (\"nrv2b/8\")\r\n"
           "Compression level:\t\t         1\r\n"
           "Uncompressed data length:\t     70000 bytes\r\n"
           "Compressed data length:\t\t     30000 bytes\r\n"
           "Original file size:\t\t     90000 bytes\r\n"
           "Filter:\t\t\t\t         0/0\r\n",
       0},
  };
}

INSTANTIATE_TEST_SUITE_P(ChecksumMismatch, FileReport, ::testing::ValuesIn(ChecksumCases()),
                         CaseName<FileCase>);

// Headers cut off by the end of the file: the missing bytes read as zero.
std::vector<FileCase> TruncatedCases() {
  // The third byte of the compressed length is 0xAB so that its loss shows. The whole field would
  // print 11241317; cut after 22 bytes it keeps only 0x8765 and prints 34661.
  const Bytes little32 = PackerHeaderOf(13, 9, 2, 7, 0x12000, 0x00AB8765, 0x13000, 0x26, 1, -1, 0);
  // Fields and fill are those of Com16Version13, whose checksum is 31, so the cut copy differs
  // from that case in nothing but its missing last byte.
  const Bytes com16 = PackerHeaderOf(13, 1, 4, 0x0A, 0xFEDC, 0x8001, 0, 6, 0, -1, 0xEE);
  // The expected checksum is computed over what is left. In the first row that is 31 for the
  // codes, 33 for the uncompressed length and 101 + 135 for the two remaining bytes, together 300,
  // or 49 modulo 251. In the second row only the stored checksum at offset 21 is lost, so the sum
  // is still the full header's 31 while the stored value reads as 0. The sizes are 100 + 22 = 122
  // and 30 + 21 = 51.
  return {
      // Bytes 22 to 31 are missing: the top of the compressed length, the original size,
      // the filter pair and the stored checksum.
      {"Little32CutAfter22Bytes", Joined(fixture::Filled(100, 0x90), Prefix(little32, 22)),
       "File size:\t\t\t       122 bytes\r\n"
       "UPX header size:\t\t        32 bytes\r\n"
       "UPX header checksum:\t\t         0 (Warning! Checksum mismatch. Expected: 49)\r\n"
       "UPX data format version:\t        13\r\n"
       "Executable format:\t\t         9 (\"win32/pe\")\r\n"
       "Compression method:\t\t         2 (\"nrv2b/le32\")\r\n"
       "Compression level:\t\t         7\r\n"
       "Uncompressed data length:\t     73728 bytes\r\n"
       "Compressed data length:\t\t     34661 bytes\r\n"
       "Original file size:\t\t         0 bytes\r\n"
       "Filter:\t\t\t\t         0/0\r\n",
       0},
      {"Com16CutBeforeChecksum", Joined(fixture::Filled(30, 0x90), Prefix(com16, 21)),
       "File size:\t\t\t        51 bytes\r\n"
       "UPX header size:\t\t        22 bytes\r\n"
       "UPX header checksum:\t\t         0 (Warning! Checksum mismatch. Expected: 31)\r\n"
       "UPX data format version:\t        13\r\n"
       "Executable format:\t\t         1 (\"dos/com\")\r\n"
       "Compression method:\t\t         4 (\"nrv2b/le16\")\r\n"
       "Compression level:\t\t        10\r\n"
       "Uncompressed data length:\t     65244 bytes\r\n"
       "Compressed data length:\t\t     32769 bytes\r\n"
       "Original file size:\t\t     65244 bytes\r\n"
       "Filter:\t\t\t\t         6/0\r\n",
       0},
  };
}

INSTANTIATE_TEST_SUITE_P(TruncatedHeader, FileReport, ::testing::ValuesIn(TruncatedCases()),
                         CaseName<FileCase>);

// ---- Large sparse files ----------------------------------------------------------------

struct SparseCase {
  const char* name;
  // In bytes and 64 bits wide, because both sizes in use exceed what 32 bits can hold.
  int64_t size;
  const char* sizeLine;
};
void PrintTo(const SparseCase& c, std::ostream* os) { PrintCase(c, os); }

class SparseFile : public EndToEnd, public ::testing::WithParamInterface<SparseCase> {};

// The size is shown in full 64 bits; the header at the start is still found.
TEST_P(SparseFile, FullSizeShown) {
  const SparseCase& c = GetParam();
  // The header has to be laid first: truncate works on an existing file and keeps the bytes
  // already in front.
  ASSERT_TRUE(Lay("big.bin", StandardHeader(9)));
  // Lengthening the file adds a hole that reads as zeros, so on a file system with sparse files
  // the test writes hardly anything. One with a lower size limit refuses the call, which says
  // nothing about the program, so the test is skipped and not failed.
  if (truncate(Path("big.bin").c_str(), static_cast<off_t>(c.size)) != 0) {
    GTEST_SKIP() << "this file system cannot hold a sparse file of " << c.size << " bytes";
  }
  ExpectRun(dir_, {"big.bin"},
            AnalyzingLines(ExpectedPath(dir_, "/big.bin")) + c.sizeLine + kStandardReport, 0);
}

// A size cut to 32 bits would be noticed: 5368709120 is 5 GiB and would shrink to 1073741824. It
// has ten digits and just fills the ten-character field. 12345678901 has eleven, so it is written
// whole and moves " bytes" one place to the right.
INSTANTIATE_TEST_SUITE_P(
    Beyond4GiB, SparseFile,
    ::testing::Values(
        SparseCase{"FiveGiB", 5368709120, "File size:\t\t\t5368709120 bytes\r\n"},
        SparseCase{"ElevenDigits", 12345678901, "File size:\t\t\t12345678901 bytes\r\n"}),
    CaseName<SparseCase>);

// ---- Out of memory ---------------------------------------------------------------------

#ifndef PAKPEEK_DEFAULT_LIBC
#error "PAKPEEK_DEFAULT_LIBC must name the C library of the built program"
#endif

// The program's entire output in this case. No "Analyzing" line stands before it, so the memory
// for the window is requested before anything is printed.
constexpr char kOutOfMemory[] = "Runtime error 203: not enough memory for the read window.\r\n";

// Under the lowest address-space limit at which the program starts at all, its start-up has
// what it needs but the 65528-byte read window does not fit: the runtime-error line and
// exit code 203, before the file is touched. Half a MiB more and the same run reports.
TEST_F(EndToEnd, LowestStartingLimitRunsOutOfMemory) {
  if (std::getenv("PAKPEEK_COMMAND") != nullptr) {
    GTEST_SKIP() << "PAKPEEK_COMMAND runs a program whose C library this runner does not know";
  }
  // The search below relies on a start-up that needs less memory than the window. With a C library
  // that needs more, the first limit at which the program starts would not be one at which the
  // window fails to fit.
  if (std::string(PAKPEEK_DEFAULT_LIBC) != "musl") {
    GTEST_SKIP() << "the built program is linked against " << PAKPEEK_DEFAULT_LIBC
                 << ", whose start-up dies under a low address-space limit before main runs";
  }
  ASSERT_TRUE(Lay("packed.bin", StandardHeader(9)));
  std::vector<std::string> command = ProgramCommand();
  command.push_back("packed.bin");
  // The limit rises by 4096 bytes at a time, so the first start that succeeds has less than one
  // step to spare, far too little for a window of 65528 bytes. A coarse step such as 128 KiB could
  // jump over the range in which the program starts but the window does not fit. Up to 16 MiB the
  // loop makes at most 4096 runs.
  constexpr uint64_t kStep = 4096;
  constexpr uint64_t kHighest = 16u << 20;
  uint64_t limit = kStep;
  ProcessResult run;
  for (; limit <= kHighest; limit += kStep) {
    // Below the limit it needs, the exec fails or the start-up is killed by a signal.
    run = RunProcess(command, dir_, kTimeoutMs, limit);
    ASSERT_FALSE(run.timedOut) << "still running after " << kTimeoutMs << " ms";
    // The first run that started and ended without a signal is the one to check, whatever its exit
    // code. run and limit keep their values after the break and are used by the checks below.
    if (run.started && run.signal == 0) break;
  }
  // If no run succeeded, the loop leaves limit one step above kHighest, and run holds the result
  // of a failed start that is not worth comparing.
  ASSERT_LE(limit, kHighest) << "the program did not start under any limit up to " << kHighest;
  SCOPED_TRACE("RLIMIT_AS " + std::to_string(limit));
  // Exact equality also shows that no report was begun. The visible form is added because the
  // expected text ends in control characters.
  EXPECT_EQ(kOutOfMemory, run.out) << Visible(run.out);
  EXPECT_EQ(203, run.exitCode);
  EXPECT_EQ("", run.err);

  // The second run proves that only memory was missing: same command, same file, 524288 bytes
  // more. That is about eight times the window, so small differences between two starts do not
  // matter.
  const ProcessResult roomy = RunProcess(command, dir_, kTimeoutMs, limit + (512u << 10));
  EXPECT_EQ(0, roomy.exitCode) << Visible(roomy.out);
  EXPECT_EQ(AnalyzingLines(ExpectedPath(dir_, "/packed.bin")) +
                "File size:\t\t\t        32 bytes\r\n" + kStandardReport,
            roomy.out);
}

// ---- The bundled sample ----------------------------------------------------------------

// The sample that `make run` shows, reported in full; the run leaves the directory as it was.
TEST_F(EndToEnd, BundledSampleFullReport) {
  // The bytes are kept in a variable because they are needed twice, once to lay the file and once
  // to compare it after the run.
  const Bytes sample = fixture::SampleWin32Pe();
  ASSERT_TRUE(Lay("sample.exe", sample));
  ExpectRun(dir_, {"sample.exe"},
            AnalyzingLines(ExpectedPath(dir_, "/sample.exe")) +
                "File size:\t\t\t     16384 bytes\r\n"
                "UPX header size:\t\t        32 bytes\r\n"
                "UPX header checksum:\t\t        98\r\n"
                "UPX data format version:\t        13\r\n"
                "Executable format:\t\t         9 (\"win32/pe\")\r\n"
                "Compression method:\t\t        14 (\"lzma\")\r\n"
                "Compression level:\t\t         9\r\n"
                "Uncompressed data length:\t     38912 bytes\r\n"
                "Compressed data length:\t\t     14563 bytes\r\n"
                "Original file size:\t\t     41984 bytes\r\n"
                "Filter:\t\t\t\t        38/0\r\n",
            0);
  Bytes after;
  // Without this check an unreadable file would leave after empty, and the failure would read as
  // if the program had changed the sample.
  ASSERT_TRUE(ReadWholeFile(Path("sample.exe"), &after));
  EXPECT_TRUE(after == sample) << "the sample changed";
  size_t entries = 0;
  // The loop catches a file the program might leave behind, and the count after it catches a
  // sample that has gone: an empty directory would pass through the loop without a single check.
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    EXPECT_EQ("sample.exe", entry.path().filename().string());
    ++entries;
  }
  EXPECT_EQ(1u, entries);
}

// ---- Windows only: drives, rooted paths, sharing ----------------------------------------
// These run against the Windows build (PAKPEEK_PATH_STYLE=windows). PAKPEEK_WIN32_HELPER is
// the command of the suite's Windows helper (tests/win32_helper.cc), which holds files open
// and starts the program with a chosen current directory on another drive. The network forms
// and the rooted forms inside the temporary directory are the POSIX cases above, which check
// the Windows form of every path there.

std::vector<std::string> HelperCommand() {
  // An empty result stands for "no helper". WindowsOnly::SetUp checks it and skips, so a test that
  // runs can rely on a command with at least one word.
  const char* setting = std::getenv("PAKPEEK_WIN32_HELPER");
  return setting != nullptr ? SplitWords(setting) : std::vector<std::string>();
}

// Runs command in cwd and checks its stdout bytes, exit code and silent stderr.
void ExpectCommand(const std::vector<std::string>& command, const std::string& cwd,
                   const std::string& expectedOut, int expectedCode) {
  // The command is complete here, starting with the helper, so ProgramCommand has no part in it.
  // The helper's output and exit code are compared as if they were the program's, so it has to
  // pass both on unchanged.
  SCOPED_TRACE("in " + cwd + ":" + Describe(command));
  ExpectOutcome(command, cwd, expectedOut, expectedCode);
}

class WindowsOnly : public EndToEnd {
 protected:
  // Both skips come before the directory is made. GTEST_SKIP returns from SetUp and the test body
  // does not run; dir_ is still empty then, and the inherited TearDown has nothing to remove.
  void SetUp() override {
    if (!WindowsPaths()) GTEST_SKIP() << "needs the Windows build";
    if (HelperCommand().empty()) GTEST_SKIP() << "PAKPEEK_WIN32_HELPER is not set";
    EndToEnd::SetUp();
  }
};

// shown may hold "<Z>", the temporary directory as drive Z: shows it.
struct DriveCase {
  const char* name;
  const char* argument;
  // A backslash path, compared as it stands except for the placeholder: it does not go through
  // ExpectedPath, because the rows for C: and Q: lie outside the temporary directory.
  const char* shown;
  std::string rest;
  int exitCode;
};
void PrintTo(const DriveCase& c, std::ostream* os) { PrintCase(c, os); }

std::string StandardRun() {
  // The size line belongs to a file that holds StandardHeader(9) and nothing else, so tests that
  // expect this text lay exactly those 32 bytes.
  return std::string("File size:\t\t\t        32 bytes\r\n") + kStandardReport;
}

class WindowsDrive : public WindowsOnly, public ::testing::WithParamInterface<DriveCase> {};

// The program starts in C:\ with the temporary directory as drive Z:'s current directory, the
// way a command prompt passes on each drive's own. Drive Q: has nothing behind it.
TEST_P(WindowsDrive, ExpandsAgainstThatDrive) {
  const DriveCase& c = GetParam();
  ASSERT_TRUE(MakeDirectory("sub"));
  ASSERT_TRUE(Lay("sample.bin", StandardHeader(9)));
  ASSERT_TRUE(Lay("sub/file.bin", fixture::Filled(20, 0x90)));
  std::string shown = c.shown;
  const size_t at = shown.find("<Z>");
  // The directory is not known when the table is built, so it is put in here. The 3 is the length
  // of "<Z>", and a row without the placeholder stays as it is.
  if (at != std::string::npos) shown.replace(at, 3, ExpectedPath(dir_, ""));
  std::vector<std::string> command = HelperCommand();
  // The order is the helper's: the word "drive", the letter, that drive's current directory in
  // Windows form, and last the program's argument. dir_ given to ExpectCommand is only where the
  // helper itself starts.
  command.insert(command.end(), {"drive", "Z", ExpectedPath(dir_, ""), c.argument});
  ExpectCommand(command, dir_, AnalyzingLines(shown) + c.rest, c.exitCode);
}

// The letter is shown as a capital, whichever way it was typed. A drive with a current directory
// is expanded against it, so "z:sample.bin" opens the file in the temporary directory; Q: has none
// and falls back to its root. "Z:" alone gives the directory itself, which is not a file. A path
// that begins with a separator takes the current drive C:, and a ".." in it is still removed.
INSTANTIATE_TEST_SUITE_P(
    OtherDrives, WindowsDrive,
    ::testing::Values(
        DriveCase{"OtherDriveRelative", "z:sample.bin", "<Z>\\sample.bin", StandardRun(), 0},
        DriveCase{"OtherDriveForwardSlashes", "z:sub/file.bin", "<Z>\\sub\\file.bin", kOpened20,
                  5},
        DriveCase{"OtherDriveAlone", "Z:", "<Z>", kNotFound, 3},
        DriveCase{"DriveWithNothingBehind", "q:file.bin", "Q:\\file.bin", kNotFound, 3},
        DriveCase{"DriveWithNothingBehindAlone", "q:", "Q:\\", kNotFound, 3},
        DriveCase{"CurrentDriveAtItsRoot", "c:pakpeek-absent.bin", "C:\\pakpeek-absent.bin",
                  kNotFound, 3},
        DriveCase{"RootedTakesCurrentDrive", "\\pakpeek-absent.bin", "C:\\pakpeek-absent.bin",
                  kNotFound, 3},
        DriveCase{"RootedForwardSlashTakesCurrentDrive", "/sub/../pakpeek-absent.bin",
                  "C:\\pakpeek-absent.bin", kNotFound, 3}),
    CaseName<DriveCase>);

// Run straight in the temporary directory, which is on drive Z:.
TEST_F(WindowsOnly, CurrentDriveRelative) {
  ASSERT_TRUE(Lay("sample.bin", StandardHeader(9)));
  // No helper is needed to start the program here. The named drive is the current one, so the
  // result must be the same as for the plain name "sample.bin".
  ExpectRun(dir_, {"z:sample.bin"}, AnalyzingLines(ExpectedPath(dir_, "/sample.bin")) +
                                        StandardRun(), 0);
}

TEST_F(WindowsOnly, DriveAbsoluteWithForwardSlashes) {
  ASSERT_TRUE(MakeDirectory("sub"));
  ASSERT_TRUE(Lay("sub/file.bin", fixture::Filled(20, 0x90)));
  // dir_ starts with '/', so this gives an absolute path such as "Z:/tmp/t/sub/./file.bin". It
  // must come out with backslashes, without the dot and without a second "Z:".
  ExpectRun(dir_, {"Z:" + dir_ + "/sub/./file.bin"},
            AnalyzingLines(ExpectedPath(dir_, "/sub/file.bin")) + kOpened20, 5);
}

// Runs the program on sample.bin while the helper holds it open in the given mode.
void ExpectRunWhileHeld(const std::string& dir, const std::string& mode,
                        const std::string& expectedOut, int expectedCode) {
  const std::string ready = dir + "/held.ready";
  std::vector<std::string> command = HelperCommand();
  command.insert(command.end(), {"hold", mode, "sample.bin", "held.ready"});
  ProcessResult holder;
  std::atomic<bool> holderDone(false);
  std::thread holding([&] {
    holder = RunProcess(command, dir, kTimeoutMs);
    holderDone = true;
  });
  // Until the helper has taken the file, or has ended without (its run has the hang guard).
  bool held = false;
  while (!holderDone) {
    if (access(ready.c_str(), F_OK) == 0) {
      held = true;
      break;
    }
    usleep(10000);
  }
  if (held) ExpectRun(dir, {"sample.bin"}, expectedOut, expectedCode);
  unlink(ready.c_str());
  holding.join();
  ASSERT_TRUE(held) << "the helper did not take the file: " << holder.problem << holder.out;
  EXPECT_EQ(0, holder.exitCode);
}

// Another process writing the file refuses the read-sharing open, even one that lets others
// read; once it lets go, the file opens.
TEST_F(WindowsOnly, HeldOpenForWritingNotFound) {
  ASSERT_TRUE(Lay("sample.bin", StandardHeader(9)));
  const std::string analyzing = AnalyzingLines(ExpectedPath(dir_, "/sample.bin"));
  // Both modes must give the same result. Letting others read does not help, because the program's
  // open in turn refuses to share the file with a writer.
  for (const char* mode : {"write", "write-share-read"}) {
    SCOPED_TRACE(mode);
    ExpectRunWhileHeld(dir_, mode, analyzing + kNotFound, 3);
  }
  // The same file and argument succeed once both helpers have ended, so the refusals came from the
  // open handles and not from the path or the file.
  ExpectRun(dir_, {"sample.bin"}, analyzing + StandardRun(), 0);
}

// Another process reading the file, sharing reads only, does not stop the open: it asks for
// nothing but reading.
TEST_F(WindowsOnly, HeldOpenForReadingStillReads) {
  ASSERT_TRUE(Lay("sample.bin", StandardHeader(9)));
  // The counterpart to the test above: each side only reads and allows the other to read, so the
  // full report is expected while the helper still has the file open.
  ExpectRunWhileHeld(dir_, "read",
                     AnalyzingLines(ExpectedPath(dir_, "/sample.bin")) + StandardRun(), 0);
}

}  // namespace
