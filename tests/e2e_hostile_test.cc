// End-to-end runs on hostile input: special files, long and odd paths, and headers cut off by
// the end of the data. Each run has a time bound, so a hang fails instead of stalling.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"
#include "process.h"

#ifndef PAKPEEK_DEFAULT_COMMAND
#error "PAKPEEK_DEFAULT_COMMAND must hold the path of the built program"
#endif

namespace {

using fixture::Bytes;

// A run that takes longer than this has hung (or blocked on a special file).
constexpr int kTimeoutMs = 10000;

constexpr char kNotFound[] = "PAKPEEK Error: Input file not found.\r\n";
constexpr char kTooSmall[] = "PAKPEEK Error: Input file too small.\r\n";
constexpr char kNotPacked[] = "PAKPEEK Error: Not packed by UPX.\r\n";
constexpr char kCannotRead[] = "PAKPEEK Error: Input file cannot be read.\r\n";
constexpr char kSizeZero[] = "File size:\t\t\t         0 bytes\r\n";

// The words of the command under test: PAKPEEK_COMMAND when set, else the built program.
std::vector<std::string> ProgramCommand() {
  const char* setting = std::getenv("PAKPEEK_COMMAND");
  if (setting != nullptr && !SplitWords(setting).empty()) return SplitWords(setting);
  return SplitWords(PAKPEEK_DEFAULT_COMMAND);
}

std::string AnalyzingLines(const std::string& shown) {
  return "Analyzing `" + shown + "'...\r\n\r\n";
}

// The bytes of text with control and non-ASCII bytes as \xNN, for failure messages.
std::string Visible(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string shown;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F) {
      shown += static_cast<char>(c);
    } else {
      shown += std::string("\\x") + kHex[c >> 4] + kHex[c & 15];
    }
  }
  return shown;
}

// Runs the program with one argument in cwd: exact stdout, exit code, silent stderr.
void ExpectRun(const std::string& cwd, const std::string& argument, const std::string& out,
               int code) {
  SCOPED_TRACE("argument [" + Visible(argument) + "]");
  std::vector<std::string> command = ProgramCommand();
  command.push_back(argument);
  const ProcessResult run = RunProcess(command, cwd, kTimeoutMs);
  ASSERT_TRUE(run.started) << run.problem;
  ASSERT_FALSE(run.timedOut) << "still running after " << kTimeoutMs << " ms";
  EXPECT_EQ(0, run.signal);
  EXPECT_EQ(out, run.out);
  EXPECT_EQ(code, run.exitCode);
  EXPECT_EQ("", run.err);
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
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                          "/pakpeek-hostile-XXXXXX";
    char resolved[PATH_MAX];
    ASSERT_NE(nullptr, mkdtemp(&pattern[0])) << "cannot make a temporary directory";
    ASSERT_NE(nullptr, realpath(pattern.c_str(), resolved));
    dir_ = resolved;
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
  bool Lay(const std::string& relative, const Bytes& bytes) const {
    return fixture::WriteBytesToFile(Path(relative), bytes);
  }

  std::string dir_;
};

// ---- Special files -------------------------------------------------------------------

TEST_F(HostileInput, FifoWithoutWriter) {
  ASSERT_EQ(0, mkfifo(Path("fifo").c_str(), 0644));
  ExpectRun(dir_, "fifo", AnalyzingLines(Path("fifo")) + kCannotRead, 5);
}

// A writer that holds the FIFO open, with bytes waiting in it, and never closes it: the run
// neither blocks on it nor reads it.
TEST_F(HostileInput, FifoWithIdleWriter) {
  ASSERT_EQ(0, mkfifo(Path("fifo").c_str(), 0644));
  const int fd = open(Path("fifo").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  const Bytes packed = SmallPacked();
  ASSERT_EQ(static_cast<ssize_t>(packed.size()), write(fd, packed.data(), packed.size()));
  ExpectRun(dir_, "fifo", AnalyzingLines(Path("fifo")) + kCannotRead, 5);
  close(fd);
}

TEST_F(HostileInput, NullDeviceIsEmpty) {
  ExpectRun(dir_, "/dev/null", AnalyzingLines("/dev/null") + kSizeZero + kTooSmall, 5);
}

// A device that never ends: only the window is read, and it holds no magic. The device
// reports no size.
TEST_F(HostileInput, ZeroDeviceReadOnlyAsFarAsTheWindow) {
  ExpectRun(dir_, "/dev/zero", AnalyzingLines("/dev/zero") + kSizeZero + kNotPacked, 4);
}

// Names that open nothing, or nothing that is a file.
TEST_F(HostileInput, NamesThatOpenNoFile) {
  ASSERT_EQ(0, mkdir(Path("dir").c_str(), 0755));
  ASSERT_EQ(0, symlink("absent.bin", Path("dangling").c_str()));
  ASSERT_EQ(0, symlink("loop", Path("loop").c_str()));
  ASSERT_EQ(0, symlink("dir", Path("to-dir").c_str()));
  for (const char* name : {"dir", "dir/", "dangling", "loop", "to-dir", "dangling/x"}) {
    const std::string shown = Path(name);
    ExpectRun(dir_, name, AnalyzingLines(shown) + kNotFound, 3);
  }
}

// A Unix-domain socket in the file system cannot be opened as a file.
TEST_F(HostileInput, SocketNotFound) {
  const std::string path = Path("socket");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof(address.sun_path));
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(0, bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)));
  ExpectRun(dir_, "socket", AnalyzingLines(path) + kNotFound, 3);
  close(fd);
}

// A symbolic link to a packed file is followed; the name shown is the link's.
TEST_F(HostileInput, LinkToPackedFileFollowed) {
  ASSERT_TRUE(Lay("packed.bin", SmallPacked()));
  ASSERT_EQ(0, symlink("packed.bin", Path("link").c_str()));
  ExpectRun(dir_, "link", AnalyzingLines(Path("link")) + SmallReport(), 0);
}

TEST_F(HostileInput, NoPermission) {
  if (geteuid() == 0) GTEST_SKIP() << "running as root, whom file permissions do not stop";
  ASSERT_TRUE(Lay("locked.bin", SmallPacked()));
  ASSERT_EQ(0, chmod(Path("locked.bin").c_str(), 0));
  ASSERT_EQ(0, mkdir(Path("closed").c_str(), 0755));
  ASSERT_TRUE(Lay("closed/inside.bin", SmallPacked()));
  ASSERT_EQ(0, chmod(Path("closed").c_str(), 0));
  ExpectRun(dir_, "locked.bin", AnalyzingLines(Path("locked.bin")) + kNotFound, 3);
  ExpectRun(dir_, "closed/inside.bin", AnalyzingLines(Path("closed/inside.bin")) + kNotFound,
            3);
}

// ---- Long and odd paths ----------------------------------------------------------------

// A packed file whose absolute path is exactly 255 characters, in directories of at most 100.
// Arguments of 255, 256 and 4096 characters that start with that path all show it and open
// it: the cut comes before anything else.
TEST_F(HostileInput, PathOf255CharactersAndLongerArgumentsCutToIt) {
  std::string path = dir_;
  if (path.size() > 200) GTEST_SKIP() << "the temporary directory's path is too long";
  while (255 - path.size() > 101) {
    path += "/" + std::string(100, 'd');
    ASSERT_EQ(0, mkdir(path.c_str(), 0755));
  }
  path += "/" + std::string(255 - path.size() - 1, 'f');
  ASSERT_EQ(255u, path.size());
  ASSERT_TRUE(fixture::WriteBytesToFile(path, SmallPacked()));

  const std::string expected = AnalyzingLines(path) + SmallReport();
  ExpectRun(dir_, path, expected, 0);
  ExpectRun(dir_, path + "x", expected, 0);
  ExpectRun(dir_, path + std::string(4096 - 256, 'y') + "z", expected, 0);
}

// A 4096-character argument that names nothing: shown and opened as its first 255.
TEST_F(HostileInput, Argument4096CharactersOfNothing) {
  const std::string argument = "/" + std::string(4095, 'q');
  ExpectRun(dir_, argument, AnalyzingLines(argument.substr(0, 255)) + kNotFound, 3);
}

struct OddName {
  const char* name;
  std::string bytes;
};
void PrintTo(const OddName& c, std::ostream* os) { *os << c.name; }

std::string OddNameOf(const ::testing::TestParamInfo<OddName>& param) {
  return param.param.name;
}

class OddPathBytes : public HostileInput, public ::testing::WithParamInterface<OddName> {};

// The name is written back byte for byte in the "Analyzing" line, whether the file is
// there (a full report) or not.
TEST_P(OddPathBytes, WrittenBackByteForByte) {
  const std::string& name = GetParam().bytes;
  ASSERT_TRUE(Lay(name, SmallPacked()));
  ExpectRun(dir_, name, AnalyzingLines(Path(name)) + SmallReport(), 0);
  ExpectRun(dir_, name + "-absent", AnalyzingLines(Path(name + "-absent")) + kNotFound, 3);
}

INSTANTIATE_TEST_SUITE_P(
    NonAsciiAndControl, OddPathBytes,
    ::testing::Values(OddName{"Utf8", "caf\xC3\xA9-\xE2\x82\xAC-\xF0\x9F\x93\xA6"},
                      OddName{"NotUtf8", "\x80\xFF\xFE\xC0\xAF"},
                      OddName{"Latin1", "na\xEFve-\xE9t\xE9"},
                      OddName{"ControlBytes", "\x01\x02\x07\x08\x1B[31m\x7F"},
                      OddName{"TabCrLf", "a\tb\rc\nd"},
                      OddName{"LeadingDashAndSpaces", "- x  y -"},
                      OddName{"QuotesAndGrave", "`'\"$(x)"}),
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
            AnalyzingLines(Path("cut.bin")) + "File size:\t\t\t" + Field(24 + kept) +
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
            AnalyzingLines(Path("window.bin")) + "File size:\t\t\t     70000 bytes\r\n" +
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
              AnalyzingLines(Path("window.bin")) + "File size:\t\t\t     70000 bytes\r\n" +
                  kNotPacked,
              4);
  }
}

}  // namespace
