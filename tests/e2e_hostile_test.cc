// End-to-end runs on hostile input: special files, long and odd paths, and headers cut off by
// the end of the data. Each run has a time bound, so a hang fails instead of stalling.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "fixture.h"
#include "process.h"

namespace {

using namespace e2e;
using fixture::Bytes;

constexpr char kSizeZero[] = "File size:\t\t\t         0 bytes\r\n";

// The UTF-8 form of a name written in code page 1252, the ANSI code page Wine gives the
// Windows build: the name as it lies on the Linux side and as Wine takes an argument.
// Bytes from 0xA0 are the Latin-1 characters of the same number and 0x80 is the euro
// sign; the names here use no other byte from 0x81 to 0x9F.
std::string Utf8FromCodePage1252(const std::string& name) {
  std::string utf8;
  for (unsigned char c : name) {
    const uint32_t code = c == 0x80 ? 0x20AC : c;
    if (code < 0x80) {
      utf8 += static_cast<char>(code);
    } else if (code < 0x800) {
      utf8 += static_cast<char>(0xC0 | code >> 6);
      utf8 += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      utf8 += static_cast<char>(0xE0 | code >> 12);
      utf8 += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      utf8 += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return utf8;
}

// Runs the program with one argument in cwd: exact stdout, exit code, silent stderr.
void ExpectRun(const std::string& cwd, const std::string& argument, const std::string& out,
               int code) {
  SCOPED_TRACE("argument [" + Visible(argument) + "]");
  std::vector<std::string> command = ProgramCommand();
  command.push_back(argument);
  ExpectOutcome(command, cwd, out, code);
}

// A value right-aligned in ten characters.
std::string Field(int64_t value) {
  const std::string digits = std::to_string(value);
  return std::string(digits.size() < 10 ? 10 - digits.size() : 0, ' ') + digits;
}

// A version-13 win32/pe header, lzma level 9, lengths 1000 / 500 / 2000, filter 38/0.
Bytes SmallHeader() {
  fixture::HeaderValues values;
  values.method = 14;
  values.level = 9;
  values.uncompressedLength = 1000;
  values.compressedLength = 500;
  values.originalFileSize = 2000;
  values.filterId = 0x26;
  return fixture::PackerHeader(values);
}

// SmallHeader in a 64-byte file at offset 16, and what the run prints after the "Analyzing"
// lines.
Bytes SmallPacked() {
  Bytes file = fixture::Filled(64, 0x90);
  fixture::PlaceAt(&file, 16, SmallHeader());
  return file;
}

std::string SmallReport() {
  const Bytes header = SmallHeader();
  return "File size:\t\t\t        64 bytes\r\n"
         "UPX header size:\t\t        32 bytes\r\n"
         "UPX header checksum:\t\t" + Field(header[31]) + "\r\n"
         "UPX data format version:\t        13\r\n"
         "Executable format:\t\t         9 (\"win32/pe\")\r\n"
         "Compression method:\t\t        14 (\"lzma\")\r\n"
         "Compression level:\t\t         9\r\n"
         "Uncompressed data length:\t      1000 bytes\r\n"
         "Compressed data length:\t\t       500 bytes\r\n"
         "Original file size:\t\t      2000 bytes\r\n"
         "Filter:\t\t\t\t        38/0\r\n";
}

// A fresh directory of its own for each test, as getcwd reports it, removed afterwards.
class HostileInput : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir("pakpeek-hostile");
    ASSERT_FALSE(dir_.empty()) << "cannot make a temporary directory";
  }
  void TearDown() override {
    if (dir_.empty()) return;
    // A test may have locked a directory; open it again so that it can go.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_, ignored)) {
      if (entry.is_directory(ignored) && !entry.is_symlink(ignored)) {
        chmod(entry.path().c_str(), 0755);
      }
    }
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string Path(const std::string& relative) const { return dir_ + "/" + relative; }
  // The "Analyzing" lines of a run on relative, a name inside the directory.
  std::string AnalyzingIn(const std::string& relative) const {
    return AnalyzingLines(ExpectedPath(Path(relative), ""));
  }
  bool Lay(const std::string& relative, const Bytes& bytes) const {
    return fixture::WriteBytesToFile(Path(relative), bytes);
  }

  std::string dir_;
};

// ---- Special files -------------------------------------------------------------------

TEST_F(HostileInput, FifoWithoutWriter) {
  if (WindowsPaths()) GTEST_SKIP() << "Windows has no FIFOs in its file system";
  ASSERT_EQ(0, mkfifo(Path("fifo").c_str(), 0644));
  ExpectRun(dir_, "fifo", AnalyzingIn("fifo") + kCannotRead, 5);
}

// A writer that holds the FIFO open, with bytes waiting in it, and never closes it: the run
// neither blocks on it nor reads it.
TEST_F(HostileInput, FifoWithIdleWriter) {
  if (WindowsPaths()) GTEST_SKIP() << "Windows has no FIFOs in its file system";
  ASSERT_EQ(0, mkfifo(Path("fifo").c_str(), 0644));
  const int fd = open(Path("fifo").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  const Bytes packed = SmallPacked();
  ASSERT_EQ(static_cast<ssize_t>(packed.size()), write(fd, packed.data(), packed.size()));
  ExpectRun(dir_, "fifo", AnalyzingIn("fifo") + kCannotRead, 5);
  close(fd);
}

TEST_F(HostileInput, NullDeviceIsEmpty) {
  if (WindowsPaths()) GTEST_SKIP() << "Windows has no /dev/null";
  ExpectRun(dir_, "/dev/null", AnalyzingLines("/dev/null") + kSizeZero + kTooSmall, 5);
}

// A device that never ends: only the window is read, and it holds no magic. The device
// reports no size.
TEST_F(HostileInput, ZeroDeviceReadOnlyAsFarAsTheWindow) {
  if (WindowsPaths()) GTEST_SKIP() << "Windows has no /dev/zero";
  ExpectRun(dir_, "/dev/zero", AnalyzingLines("/dev/zero") + kSizeZero + kNotPacked, 4);
}

// A directory is not a file to open, with or without a final separator.
TEST_F(HostileInput, DirectoryNotFound) {
  ASSERT_EQ(0, mkdir(Path("dir").c_str(), 0755));
  for (const char* name : {"dir", "dir/"}) {
    ExpectRun(dir_, name, AnalyzingIn(name) + kNotFound, 3);
  }
}

// Links that lead nowhere, to themselves, or to a directory open nothing that is a file.
TEST_F(HostileInput, LinksThatOpenNoFile) {
  if (WindowsPaths()) GTEST_SKIP() << "symbolic links of the Linux side are not Windows links";
  ASSERT_EQ(0, mkdir(Path("dir").c_str(), 0755));
  ASSERT_EQ(0, symlink("absent.bin", Path("dangling").c_str()));
  ASSERT_EQ(0, symlink("loop", Path("loop").c_str()));
  ASSERT_EQ(0, symlink("dir", Path("to-dir").c_str()));
  for (const char* name : {"dangling", "loop", "to-dir", "dangling/x"}) {
    ExpectRun(dir_, name, AnalyzingIn(name) + kNotFound, 3);
  }
}

// A Unix-domain socket in the file system cannot be opened as a file.
TEST_F(HostileInput, SocketNotFound) {
  if (WindowsPaths()) GTEST_SKIP() << "Windows has no Unix-domain sockets in its file system";
  const std::string path = Path("socket");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof(address.sun_path));
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(0, bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)));
  ExpectRun(dir_, "socket", AnalyzingIn("socket") + kNotFound, 3);
  close(fd);
}

// A symbolic link to a packed file is followed; the name shown is the link's.
TEST_F(HostileInput, LinkToPackedFileFollowed) {
  if (WindowsPaths()) GTEST_SKIP() << "symbolic links of the Linux side are not Windows links";
  ASSERT_TRUE(Lay("packed.bin", SmallPacked()));
  ASSERT_EQ(0, symlink("packed.bin", Path("link").c_str()));
  ExpectRun(dir_, "link", AnalyzingIn("link") + SmallReport(), 0);
}

TEST_F(HostileInput, NoPermission) {
  if (WindowsPaths()) GTEST_SKIP() << "Windows has no POSIX permission bits";
  if (geteuid() == 0) GTEST_SKIP() << "running as root, whom file permissions do not stop";
  ASSERT_TRUE(Lay("locked.bin", SmallPacked()));
  ASSERT_EQ(0, chmod(Path("locked.bin").c_str(), 0));
  ASSERT_EQ(0, mkdir(Path("closed").c_str(), 0755));
  ASSERT_TRUE(Lay("closed/inside.bin", SmallPacked()));
  ASSERT_EQ(0, chmod(Path("closed").c_str(), 0));
  ExpectRun(dir_, "locked.bin", AnalyzingIn("locked.bin") + kNotFound, 3);
  ExpectRun(dir_, "closed/inside.bin", AnalyzingIn("closed/inside.bin") + kNotFound,
            3);
}

// ---- A report that cannot be written ---------------------------------------------------

// Standard output on a full disk or closed: the report is lost, so the run ends with the
// run-time failure's code 203 whatever it found (a packed file's 0, a missing one's 3), and
// still says nothing on standard error. A shell runs the program with the redirection and
// prints its exit code.
TEST_F(HostileInput, LostReportEndsWith203) {
  ASSERT_TRUE(Lay("packed.bin", SmallPacked()));
  struct Case {
    const char* redirection;
    const char* argument;
  };
  const Case cases[] = {
      {">/dev/full", "packed.bin"},
      {">/dev/full", "missing.bin"},
      {">&-", "packed.bin"},
      {">&-", "missing.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.redirection) + " " + c.argument);
    std::vector<std::string> command = {"sh", "-c",
                                        std::string("\"$@\" ") + c.redirection + "; echo $?",
                                        "sh"};
    for (const std::string& word : ProgramCommand()) command.push_back(word);
    command.push_back(c.argument);
    ExpectOutcome(command, dir_, "203\n", 0);
  }
}

// ---- Long and odd paths ----------------------------------------------------------------

// A packed file whose absolute path is shown in exactly 255 characters, in directories of at
// most 100, is opened. Arguments of 256 and 4096 characters that start with that path show
// it cut to 255 and never open it: it is another file.
TEST_F(HostileInput, PathOf255CharactersOpenedLongerArgumentsNot) {
  // The Windows form puts "Z:" in front.
  const size_t length = 255 - ExpectedPath("", "").size();
  std::string path = dir_;
  if (path.size() > 200) GTEST_SKIP() << "the temporary directory's path is too long";
  while (length - path.size() > 101) {
    path += "/" + std::string(100, 'd');
    ASSERT_EQ(0, mkdir(path.c_str(), 0755));
  }
  path += "/" + std::string(length - path.size() - 1, 'f');
  ASSERT_EQ(255u, ExpectedPath(path, "").size());
  ASSERT_TRUE(fixture::WriteBytesToFile(path, SmallPacked()));

  const std::string shown = AnalyzingLines(ExpectedPath(path, ""));
  ExpectRun(dir_, path, shown + SmallReport(), 0);
  ExpectRun(dir_, path + "x", shown + kNotFound, 3);
  ExpectRun(dir_, path + std::string(4096 - 256, 'y') + "z", shown + kNotFound, 3);
}

// A 4096-character argument that names nothing: shown as its first 255, not found.
TEST_F(HostileInput, Argument4096CharactersOfNothing) {
  const std::string argument = "/" + std::string(4095, 'q');
  ExpectRun(dir_, argument,
            AnalyzingLines(ExpectedPath(argument, "").substr(0, 255)) + kNotFound, 3);
}

// bytes is the name as the program gets and shows it. notOnWindows says why Windows can
// have no such name; where it can, the Windows build gets the same bytes in code page 1252.
struct OddName {
  const char* name;
  std::string bytes;
  const char* notOnWindows;
};
void PrintTo(const OddName& c, std::ostream* os) { *os << c.name; }

std::string OddNameOf(const ::testing::TestParamInfo<OddName>& param) {
  return param.param.name;
}

class OddPathBytes : public HostileInput, public ::testing::WithParamInterface<OddName> {};

// The name is written back byte for byte in the "Analyzing" line, whether the file is
// there (a full report) or not.
TEST_P(OddPathBytes, WrittenBackByteForByte) {
  const OddName& c = GetParam();
  if (WindowsPaths() && c.notOnWindows != nullptr) GTEST_SKIP() << c.notOnWindows;
  const std::string& name = c.bytes;
  const std::string outside = WindowsPaths() ? Utf8FromCodePage1252(name) : name;
  ASSERT_TRUE(Lay(outside, SmallPacked()));
  ExpectRun(dir_, outside, AnalyzingIn(name) + SmallReport(), 0);
  ExpectRun(dir_, outside + "-absent", AnalyzingIn(name + "-absent") + kNotFound, 3);
}

constexpr char kForbiddenOnWindows[] =
    "Windows forbids control characters and '\"' in file names";

INSTANTIATE_TEST_SUITE_P(
    NonAsciiAndControl, OddPathBytes,
    ::testing::Values(
        OddName{"Utf8", "caf\xC3\xA9-\xE2\x82\xAC-\xF0\x9F\x93\xA6",
                "code page 1252 has no form of the parcel sign in this name"},
        OddName{"NotUtf8", "\x80\xFF\xFE\xC0\xAF", nullptr},
        OddName{"Latin1", "na\xEFve-\xE9t\xE9", nullptr},
        OddName{"ControlBytes", "\x01\x02\x07\x08\x1B[31m\x7F", kForbiddenOnWindows},
        OddName{"TabCrLf", "a\tb\rc\nd", kForbiddenOnWindows},
        OddName{"LeadingDashAndSpaces", "- x  y -", nullptr},
        OddName{"QuotesAndGrave", "`'\"$(x)", kForbiddenOnWindows}),
    OddNameOf);

// ---- Headers cut off by the end of the data --------------------------------------------

// A version-13 win32/pe header whose every byte is non-zero, so that each byte lost shows.
Bytes CutHeader() {
  fixture::HeaderValues values;
  values.method = 8;
  values.level = 0x2A;
  values.uncompressedLength = 0x01A2B3C4;
  values.compressedLength = 0x02030405;
  values.originalFileSize = 0x03F4E5D6;
  values.filterId = 0x26;
  values.filterParameter = 0x11;
  values.fill = 0x5A;
  return fixture::PackerHeader(values);
}

// The report of CutHeader when only its first kept bytes were read: every byte after them
// reads as 0. With 4 bytes the version is 0 (24 bytes, no checksum line); with 5 the format
// is 0, which has no name, and so on. The stored checksum at offset 31 is always missing.
std::string CutReport(size_t kept) {
  const Bytes full = CutHeader();
  auto at = [&](size_t i) -> uint32_t { return i < kept ? full[i] : 0u; };
  auto le32 = [&](size_t i) -> int64_t {
    return static_cast<int32_t>(at(i) | at(i + 1) << 8 | at(i + 2) << 16 | at(i + 3) << 24);
  };
  const uint32_t version = at(4);
  uint32_t sum = 0;
  for (size_t i = 4; i <= 30; ++i) sum += at(i);
  std::string report = "UPX header size:\t\t" + Field(version == 0 ? 24 : 32) + " bytes\r\n";
  if (version >= 10) {
    report += "UPX header checksum:\t\t" + Field(0);
    if (sum % 251 != 0) {
      report += " (Warning! Checksum mismatch. Expected: " + std::to_string(sum % 251) + ")";
    }
    report += "\r\n";
  }
  report += "UPX data format version:\t" + Field(version) + "\r\n";
  report += "Executable format:\t\t" + Field(at(5)) +
            (at(5) == 9 ? " (\"win32/pe\")\r\n" : " (\"?\")\r\n");
  report += "Compression method:\t\t" + Field(at(6)) +
            (at(6) == 8 ? " (\"nrv2e/le32\")\r\n" : " (\"?\")\r\n");
  report += "Compression level:\t\t" + Field(at(7) & 0x0F) + "\r\n";
  report += "Uncompressed data length:\t" + Field(le32(16)) + " bytes\r\n";
  report += "Compressed data length:\t\t" + Field(le32(20)) + " bytes\r\n";
  report += "Original file size:\t\t" + Field(le32(24)) + " bytes\r\n";
  report += "Filter:\t\t\t\t" + Field(at(28)) + "/" + std::to_string(at(29)) + "\r\n";
  return report;
}

class CutOffHeader : public HostileInput, public ::testing::WithParamInterface<int> {};

// The header's first kept bytes end the file, behind 24 bytes of something else.
TEST_P(CutOffHeader, AtEndOfFile) {
  const size_t kept = static_cast<size_t>(GetParam());
  const Bytes header = CutHeader();
  Bytes file = fixture::Filled(24, 0x90);
  fixture::PlaceAt(&file, 24, Bytes(header.begin(), header.begin() + kept));
  ASSERT_TRUE(Lay("cut.bin", file));
  ExpectRun(dir_, "cut.bin",
            AnalyzingIn("cut.bin") + "File size:\t\t\t" + Field(24 + kept) +
                " bytes\r\n" + CutReport(kept),
            0);
}

// The whole header lies in a 70000-byte file, but only its first kept bytes inside the
// 65528-byte window: the rest is in the file and still reads as 0.
TEST_P(CutOffHeader, AtEndOfWindow) {
  const size_t kept = static_cast<size_t>(GetParam());
  Bytes file = fixture::Filled(70000, 0x90);
  fixture::PlaceAt(&file, 65528 - kept, CutHeader());
  ASSERT_TRUE(Lay("window.bin", file));
  ExpectRun(dir_, "window.bin",
            AnalyzingIn("window.bin") + "File size:\t\t\t     70000 bytes\r\n" +
                CutReport(kept),
            0);
}

std::string KeptName(const ::testing::TestParamInfo<int>& param) {
  return "Kept" + std::to_string(param.param);
}

INSTANTIATE_TEST_SUITE_P(KeptBytes, CutOffHeader, ::testing::Range(4, 32), KeptName);

// Fewer than four bytes of the magic inside the window: no header at all.
TEST_F(HostileInput, MagicCutByWindowEnd) {
  for (size_t kept = 1; kept <= 3; ++kept) {
    Bytes file = fixture::Filled(70000, 0x90);
    fixture::PlaceAt(&file, 65528 - kept, CutHeader());
    ASSERT_TRUE(Lay("window.bin", file));
    ExpectRun(dir_, "window.bin",
              AnalyzingIn("window.bin") + "File size:\t\t\t     70000 bytes\r\n" +
                  kNotPacked,
              4);
  }
}

}  // namespace
