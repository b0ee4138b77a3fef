// End-to-end runs of the built scanner, pakpeek-scan, on files laid in a fresh directory: the
// choice of header over the two windows, --window against pakpeek, --whole over chunk
// boundaries, the walk and its order, bad input, the three formats, the summary and the
// command line. Every run has a time bound, so a blocking read fails instead of stalling.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "fixture.h"
#include "process.h"

#ifndef PAKPEEK_SCAN_DEFAULT_COMMAND
#error "PAKPEEK_SCAN_DEFAULT_COMMAND must hold the path of the built scanner"
#endif

namespace {

using e2e::kTimeoutMs;
using e2e::Visible;
using fixture::Bytes;
using fixture::PackerHeaderOf;

constexpr uint64_t kWindow = 65528;
constexpr char kCsvHeader[] =
    "path,size,status,error,offset,where,version,format,format_name,method,method_name,level,"
    "header_size,checksum_stored,checksum_computed,checksum_ok,uncompressed_length,"
    "compressed_length,original_size,filter,filter_parameter,rtm32_stub,magic,tamper,damage,"
    "magic_only,embedded,release\r\n";

// ---- Running the scanner ------------------------------------------------------------------

// The words of the scanner command: PAKPEEK_SCAN_COMMAND when set, else the built program.
std::vector<std::string> ScanCommand() {
  const char* setting = std::getenv("PAKPEEK_SCAN_COMMAND");
  if (setting != nullptr && !SplitWords(setting).empty()) return SplitWords(setting);
  return SplitWords(PAKPEEK_SCAN_DEFAULT_COMMAND);
}

std::string Describe(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) text += " [" + Visible(arg) + "]";
  return text.empty() ? " (no arguments)" : text;
}

// PAKPEEK_PATH_STYLE=windows: the scanner under test is a Windows build run under Wine, whose
// walk joins a directory and a name with '\\' (as it is in text and CSV, "\\\\" in a JSON
// line). Its output is read back with each of them as '/', so that the expectations here hold
// for both builds; the Windows build's own cases, separators included, are
// scan_e2e_win32_test.cc. Windows names hold no control characters: the only text escape that
// can come is \xHH (of a C1 control), which stays. In text, what follows "\!" on a line is
// member names, escaped alike on both systems: it stays too.
std::string WithSlashes(const std::string& out) {
  const auto isHex = [&out](size_t at) {
    return at < out.size() && out[at] != '\0' &&
           std::strchr("0123456789abcdef", out[at]) != nullptr;
  };
  std::string read;
  bool json = true;      // whether the line being read is a JSON line
  bool members = false;  // past a text line's "\!"
  for (size_t at = 0; at < out.size(); ++at) {
    if (at == 0 || out[at - 1] == '\n') {
      json = out[at] == '{';
      members = false;
    }
    if (!json && out[at] == '\\' && at + 1 < out.size() && out[at + 1] == '!') members = true;
    const bool separator =
        !members && out[at] == '\\' &&
        (json ? at + 1 < out.size() && out[at + 1] == '\\'
              : !(out[at + 1] == 'x' && isHex(at + 2) && isHex(at + 3)));
    if (!separator) {
      read.push_back(out[at]);
      continue;
    }
    if (json) ++at;
    read.push_back('/');
  }
  return read;
}

// Why a Windows build cannot be given a file of this name, or nullptr when it can.
const char* WindowsCannotName(const std::string& name) {
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) return "Windows names hold no control characters";
    if (c == '\\') return "'\\' separates names on Windows";
    if (std::strchr("\"*:<>?|", c) != nullptr) return "Windows names hold none of \"*:<>?|";
  }
  for (size_t at = 0; at < name.size();) {
    const unsigned char c = static_cast<unsigned char>(name[at]);
    const size_t length = c < 0x80 ? 1 : c >= 0xC2 && c < 0xE0 ? 2 : c >= 0xE0 && c < 0xF0 ? 3
                          : c >= 0xF0 && c < 0xF5 ? 4 : 0;
    bool valid = length > 0 && at + length <= name.size();
    for (size_t k = 1; valid && k < length; ++k) valid = (name[at + k] & 0xC0) == 0x80;
    if (valid && c == 0xE0) valid = static_cast<unsigned char>(name[at + 1]) >= 0xA0;
    if (valid && c == 0xED) valid = static_cast<unsigned char>(name[at + 1]) < 0xA0;
    if (!valid) {
      return "a POSIX name outside UTF-8 has no UTF-16 form for Wine to give a Windows program";
    }
    at += length;
  }
  return nullptr;
}

// One run of prefix + the scanner + args in cwd, with inputPath (if any) as standard input.
// Wine is given longer to start a program.
ProcessResult RunScanAs(const std::vector<std::string>& prefix, const std::string& cwd,
                        const std::vector<std::string>& args,
                        const std::string& inputPath = "") {
  std::vector<std::string> command = prefix;
  for (const std::string& word : ScanCommand()) command.push_back(word);
  command.insert(command.end(), args.begin(), args.end());
  if (!e2e::WindowsPaths()) return RunProcessWithInput(command, cwd, inputPath, kTimeoutMs);
  ProcessResult run = RunProcessWithInput(command, cwd, inputPath, 3 * kTimeoutMs);
  run.out = WithSlashes(run.out);
  run.err = WithSlashes(run.err);
  return run;
}

ProcessResult RunScan(const std::string& cwd, const std::vector<std::string>& args,
                      const std::string& inputPath = "") {
  return RunScanAs({}, cwd, args, inputPath);
}

// The run ended by itself, in time, without a signal.
::testing::AssertionResult Finished(const ProcessResult& run) {
  if (!run.started) return ::testing::AssertionFailure() << run.problem;
  if (run.timedOut) {
    return ::testing::AssertionFailure() << "still running after " << kTimeoutMs << " ms";
  }
  if (run.signal != 0) return ::testing::AssertionFailure() << "signal " << run.signal;
  return ::testing::AssertionSuccess();
}

// Runs the scanner and checks exactly its standard output, its exit code and a silent
// standard error.
void ExpectScan(const std::string& cwd, const std::vector<std::string>& args,
                const std::string& out, int code, const std::string& inputPath = "") {
  SCOPED_TRACE("pakpeek-scan" + Describe(args));
  const ProcessResult run = RunScan(cwd, args, inputPath);
  ASSERT_TRUE(Finished(run));
  EXPECT_EQ(out, run.out) << "visible: " << Visible(run.out);
  EXPECT_EQ(code, run.exitCode);
  EXPECT_EQ("", run.err);
}

// Standard output of a run that must succeed with code, any code when it is -1 (stderr
// silent).
std::string ScanOutput(const std::string& cwd, const std::vector<std::string>& args, int code) {
  const ProcessResult run = RunScan(cwd, args);
  EXPECT_TRUE(Finished(run)) << Describe(args);
  if (code >= 0) {
    EXPECT_EQ(code, run.exitCode) << Describe(args);
  }
  EXPECT_EQ("", run.err) << Describe(args);
  return run.out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// ---- Reading a record back ----------------------------------------------------------------

// The raw token after "key": in a JSON line (a quoted string keeps its quotes); "" when the
// key is missing. Keys are unique within the records this looks into.
std::string JsonToken(const std::string& line, const std::string& key) {
  const std::string marker = "\"" + key + "\":";
  const size_t at = line.find(marker);
  if (at == std::string::npos) return "";
  size_t i = at + marker.size();
  const size_t start = i;
  if (i < line.size() && line[i] == '"') {
    for (++i; i < line.size() && line[i] != '"'; ++i) {
      if (line[i] == '\\') ++i;
    }
    return line.substr(start, i + 1 - start);
  }
  while (i < line.size() && line[i] != ',' && line[i] != '}') ++i;
  return line.substr(start, i - start);
}

void AppendUtf8(uint32_t code, std::string* into) {
  if (code < 0x80) {
    *into += static_cast<char>(code);
  } else if (code < 0x800) {
    *into += static_cast<char>(0xC0 | code >> 6);
    *into += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    *into += static_cast<char>(0xE0 | code >> 12);
    *into += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    *into += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    *into += static_cast<char>(0xF0 | code >> 18);
    *into += static_cast<char>(0x80 | (code >> 12 & 0x3F));
    *into += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    *into += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Decodes the JSON string that opens at text[*at] (a quote) into UTF-8 bytes and moves *at
// past its closing quote; false when it is not a well-formed JSON string.
bool DecodeJsonString(const std::string& text, size_t* at, std::string* into) {
  size_t i = *at;
  if (i >= text.size() || text[i] != '"') return false;
  for (++i; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"') {
      *at = i + 1;
      return true;
    }
    if (c < 0x20) return false;  // a raw control byte is not valid JSON
    if (c != '\\') {
      *into += static_cast<char>(c);
      continue;
    }
    if (++i >= text.size()) return false;
    static const char kEscapes[] = "\"\\/bfnrt";
    static const char kMeanings[] = "\"\\/\b\f\n\r\t";
    const char escape = text[i];
    const char* simple = escape == '\0' ? nullptr : std::strchr(kEscapes, escape);
    if (simple != nullptr) {
      *into += kMeanings[simple - kEscapes];
      continue;
    }
    if (escape != 'u' || i + 4 >= text.size()) return false;
    uint32_t code = static_cast<uint32_t>(std::stoul(text.substr(i + 1, 4), nullptr, 16));
    i += 4;
    if (code >= 0xD800 && code < 0xDC00 && i + 6 < text.size() && text[i + 1] == '\\' &&
        text[i + 2] == 'u') {
      const uint32_t low =
          static_cast<uint32_t>(std::stoul(text.substr(i + 3, 4), nullptr, 16));
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
      i += 6;
    }
    AppendUtf8(code, into);
  }
  return false;
}

// ---- The headers laid ---------------------------------------------------------------------

// A version-13 win32/pe header: nrv2b/le32 level 7, lengths 7372 / 3466 / 7782 (they fit a
// file of 4096 bytes), filter 38/1; its sound checksum is 83.
fixture::HeaderValues GoodValues() {
  fixture::HeaderValues values;
  values.version = 13;
  values.format = 9;
  values.method = 2;
  values.level = 7;
  values.uncompressedLength = 7372;
  values.compressedLength = 3466;
  values.originalFileSize = 7782;
  values.filterId = 38;
  values.filterParameter = 1;
  return values;
}

// The kinds of header laid: sound, the same with stored checksum 12, and a version-9 one
// (linux/i386, no checksum) with the same lengths.
enum class Kind { Good, BadSum, Old };

Bytes HeaderOf(Kind kind) {
  fixture::HeaderValues values = GoodValues();
  if (kind == Kind::BadSum) values.checksum = 12;
  if (kind == Kind::Old) {
    values.version = 9;
    values.format = 12;
    values.filterId = 0;
    values.filterParameter = 0;
  }
  return fixture::PackerHeader(values);
}

// What a header decodes to, as the records show it.
struct Decoded {
  int version;
  int format;
  const char* formatName;
  int method;
  const char* methodName;
  int level;
  int headerSize;
  int stored;  // -1: no checksum (below version 10)
  int computed;
  int64_t uncompressed;
  int64_t compressed;
  int64_t original;
  int filter;
  int parameter;
};

Decoded DecodedOf(Kind kind) {
  switch (kind) {
    case Kind::Good:
      return {13, 9, "win32/pe", 2, "nrv2b/le32", 7, 32, 83, 83, 7372, 3466, 7782, 38, 1};
    case Kind::BadSum:
      return {13, 9, "win32/pe", 2, "nrv2b/le32", 7, 32, 12, 83, 7372, 3466, 7782, 38, 1};
    case Kind::Old:
      break;
  }
  return {9, 12, "linux/i386", 2, "nrv2b/le32", 7, 28, -1, -1, 7372, 3466, 7782, 0, 0};
}

std::string N(int64_t value) { return std::to_string(value); }
std::string N(uint64_t value) { return std::to_string(value); }
std::string N(int value) { return std::to_string(value); }

std::string Bool(bool value) { return value ? "true" : "false"; }

// Whether a decoded header's stored checksum was compared and differs: such a header, its
// lengths fitting, is damaged outside --window.
bool Mismatch(const Decoded& d) { return d.stored >= 0 && d.stored != d.computed; }

// The JSON "header" object of a record with a header.
std::string HeaderJson(const Decoded& d, uint64_t offset, const char* where, bool rtm32,
                       const char* magic = "55505821") {
  const std::string checksum =
      d.stored < 0 ? "null"
                   : "{\"stored\":" + N(d.stored) + ",\"computed\":" + N(d.computed) +
                         ",\"ok\":" + Bool(d.stored == d.computed) + "}";
  return "{\"offset\":" + N(offset) + ",\"where\":\"" + where + "\",\"magic\":\"" +
         magic + "\",\"version\":" +
         N(d.version) + ",\"format\":" + N(d.format) + ",\"format_name\":\"" + d.formatName +
         "\",\"method\":" + N(d.method) + ",\"method_name\":\"" + d.methodName +
         "\",\"level\":" + N(d.level) + ",\"header_size\":" + N(d.headerSize) +
         ",\"checksum\":" + checksum + ",\"uncompressed_length\":" + N(d.uncompressed) +
         ",\"compressed_length\":" + N(d.compressed) + ",\"original_size\":" + N(d.original) +
         ",\"filter\":" + N(d.filter) + ",\"filter_parameter\":" + N(d.parameter) +
         ",\"rtm32_stub\":" + Bool(rtm32) + "}";
}

// A whole JSON line of a file with a header whose path needs no escaping: packed, or damaged
// by its checksum (judged, outside --window); candidates is the inside of the --whole list,
// or "" without it.
std::string PackedJson(const std::string& path, uint64_t size, const Decoded& d,
                       uint64_t offset, const char* where, bool rtm32 = false,
                       const std::string& candidates = "", bool judged = true) {
  const bool damaged = judged && Mismatch(d);
  return "{\"path\":\"" + path + "\",\"size\":" + N(size) + ",\"status\":\"" +
         (damaged ? "damaged" : "packed") + "\",\"header\":" +
         HeaderJson(d, offset, where, rtm32) + (damaged ? ",\"damage\":\"checksum\"" : "") +
         (candidates.empty() ? "" : ",\"candidates\":[" + candidates + "]") + "}\n";
}

// A record without a header; magics counts the magics that start none.
std::string PlainJson(const std::string& path, uint64_t size, const char* status,
                      uint64_t magics = 0) {
  return "{\"path\":\"" + path + "\",\"size\":" + N(size) + ",\"status\":\"" + status +
         "\"" + (magics > 0 ? ",\"magic_only\":" + N(magics) : "") + "}\n";
}

std::string ErrorJson(const std::string& path, const char* message) {
  return "{\"path\":\"" + path + "\",\"size\":null,\"status\":\"error\",\"error\":\"" +
         message + "\"}\n";
}

std::string CandidateJson(uint64_t offset, Kind kind) {
  const char* ok = kind == Kind::Old ? "null" : kind == Kind::Good ? "true" : "false";
  return "{\"offset\":" + N(offset) + ",\"checksum_ok\":" + ok + "}";
}

// The words of a text line after the status: what the header holds.
std::string FieldsText(const Decoded& d, uint64_t offset, const char* where) {
  std::string checksum = "no checksum";
  if (d.stored >= 0 && d.stored == d.computed) checksum = "checksum ok";
  if (Mismatch(d)) {
    checksum = "checksum mismatch (stored " + N(d.stored) + ", computed " + N(d.computed) + ")";
  }
  const bool firstBlock = std::string(d.formatName).rfind("linux/", 0) == 0;
  return std::string(", ") + d.formatName + ", original size " + N(d.original) + " bytes, " +
         (firstBlock ? "first block " : "") + N(d.uncompressed) + " bytes compressed to " +
         N(d.compressed) + " by " + d.methodName + " level " + N(d.level) +
         ", data format version " + N(d.version) + ", " + checksum + ", header at " + N(offset) +
         " (" + where + ")";
}

// The text line of a packed file (damaged by its checksum when it does not match, judged)
// whose path needs no escaping.
std::string PackedText(const std::string& shown, const Decoded& d, uint64_t offset,
                       const char* where, bool judged = true) {
  const char* status = judged && Mismatch(d) ? "damaged (checksum does not match)" : "packed";
  return shown + ": " + status + FieldsText(d, offset, where) + "\n";
}

// One error record's JSON line where the contract leaves the size open (null, or a number
// when the file was stat'ed): the line must be exactly one of the two.
::testing::AssertionResult IsErrorJson(const std::string& line, const std::string& path,
                                       const char* message) {
  const std::string head = "{\"path\":\"" + path + "\",\"size\":";
  const std::string tail = ",\"status\":\"error\",\"error\":\"" + std::string(message) + "\"}";
  if (line.compare(0, head.size(), head) != 0 || line.size() < head.size() + tail.size() ||
      line.compare(line.size() - tail.size(), tail.size(), tail) != 0) {
    return ::testing::AssertionFailure() << "not an error record of " << path << " ("
                                         << message << "): " << Visible(line);
  }
  const std::string size = line.substr(head.size(), line.size() - head.size() - tail.size());
  if (size != "null" && (size.empty() || size.find_first_not_of("0123456789") !=
                                             std::string::npos)) {
    return ::testing::AssertionFailure() << "size is neither null nor a number: " << line;
  }
  return ::testing::AssertionSuccess();
}

// Test names of table rows.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& row) {
  return row.param.name;
}

// ---- The fixture --------------------------------------------------------------------------

// A fresh directory for each test, as getcwd reports it, removed afterwards.
class Scan : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = e2e::MakeTempDir("pakpeek-scan-e2e");
    ASSERT_FALSE(dir_.empty()) << "cannot make a temporary directory";
  }
  void TearDown() override {
    if (dir_.empty()) return;
    // A test may have locked a directory; open it again so that it can go.
    std::error_code ignored;
    chmod(dir_.c_str(), 0755);
    for (auto it = std::filesystem::recursive_directory_iterator(dir_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
        chmod(it->path().c_str(), 0755);
      }
    }
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string Path(const std::string& relative) const { return dir_ + "/" + relative; }

  void Lay(const std::string& relative, const Bytes& bytes) const {
    ASSERT_TRUE(fixture::WriteBytesToFile(Path(relative), bytes)) << relative;
  }
  void MakeDirectory(const std::string& relative) const {
    ASSERT_EQ(0, mkdir(Path(relative).c_str(), 0755)) << relative;
  }
  void Link(const std::string& target, const std::string& relative) const {
    ASSERT_EQ(0, symlink(target.c_str(), Path(relative).c_str())) << relative;
  }
  void Fifo(const std::string& relative) const {
    ASSERT_EQ(0, mkfifo(Path(relative).c_str(), 0644)) << relative;
  }

  // A file of size bytes, zeros (sparse) except for the bytes laid at their offsets.
  void LaySparse(const std::string& relative, uint64_t size,
                 const std::vector<std::pair<uint64_t, Bytes>>& laid) const {
    const int fd = open(Path(relative).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << relative;
    ASSERT_EQ(0, ftruncate(fd, static_cast<off_t>(size)));
    for (const auto& [offset, bytes] : laid) {
      // A header at the very end is cut by the end of the file.
      const size_t count = static_cast<size_t>(
          std::min<uint64_t>(bytes.size(), offset < size ? size - offset : 0));
      ASSERT_EQ(static_cast<ssize_t>(count),
                pwrite(fd, bytes.data(), count, static_cast<off_t>(offset)));
    }
    ASSERT_EQ(0, close(fd));
  }

  // A Unix-domain socket bound at relative; its descriptor, kept open by the caller.
  int Socket(const std::string& relative) const {
    const std::string path = Path(relative);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }

  // A 4096-byte file with a header of kind at offset 100.
  void LayPacked(const std::string& relative, Kind kind = Kind::Good) const {
    LaySparse(relative, 4096, {{100, HeaderOf(kind)}});
  }

  std::string dir_;
};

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
             "d/good: packed, win32/pe, original size 7782 bytes, 7372 bytes compressed to 3466 "
             "by nrv2b/le32 level 7, data format version 13, checksum ok, header at 100 (head)\n"
             "d/bad: damaged (checksum does not match), win32/pe, original size 7782 bytes, "
             "7372 bytes compressed to 3466 by nrv2b/le32 level 7, data format version 13, "
             "checksum mismatch (stored 12, computed 83), header at 100 (head)\n"
             "d/old: packed, linux/i386, original size 7782 bytes, first block 7372 bytes "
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
          "\"filter_parameter\":1,\"rtm32_stub\":false}}\n"
          "{\"path\":\"d/bad\",\"size\":4096,\"status\":\"damaged\",\"header\":{\"offset\":100,"
          "\"where\":\"head\",\"magic\":\"55505821\",\"version\":13,\"format\":9,\"format_name\":"
          "\"win32/pe\",\"method\":2,\"method_name\":\"nrv2b/le32\",\"level\":7,\"header_size\":"
          "32,\"checksum\":{\"stored\":12,\"computed\":83,\"ok\":false},\"uncompressed_length\":"
          "7372,\"compressed_length\":3466,\"original_size\":7782,\"filter\":38,"
          "\"filter_parameter\":1,\"rtm32_stub\":false},\"damage\":\"checksum\"}\n"
          "{\"path\":\"d/old\",\"size\":300000,\"status\":\"packed\",\"header\":{\"offset\":"
          "299000,\"where\":\"tail\",\"magic\":\"55505821\",\"version\":9,\"format\":12,"
          "\"format_name\":\"linux/i386\",\"method\":2,\"method_name\":\"nrv2b/le32\",\"level\":"
          "7,\"header_size\":28,\"checksum\":null,\"uncompressed_length\":7372,"
          "\"compressed_length\":3466,\"original_size\":7782,\"filter\":0,\"filter_parameter\":"
          "0,\"rtm32_stub\":false}}\n"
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
                 "7372,3466,7782,38,1,false,55505821,,,,false,\r\n"
                 "d/bad,4096,damaged,,100,head,13,9,win32/pe,2,nrv2b/le32,7,32,12,83,false,"
                 "7372,3466,7782,38,1,false,55505821,,checksum,,false,\r\n"
                 "d/old,300000,packed,,299000,tail,9,12,linux/i386,2,nrv2b/le32,7,28,,,,7372,"
                 "3466,7782,0,0,false,55505821,,,,false,\r\n"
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

constexpr uint64_t kLarge = 300000;  // two reads: more than 131056 bytes
constexpr uint64_t kMid = 100000;    // one read: both windows in one buffer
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
             "small: packed, rtm32/pe, original size 7782 bytes, 7372 bytes compressed to 3466 "
             "by nrv2b/le32 level 7, data format version 13, checksum ok, header at 1000 "
             "(head)\n",
             0);
}

// ---- Overwritten magics in an ELF file, in each mode ---------------------------------------

// An amd64 ELF file of 300000 bytes: its program headers end at 176, its early block (magic,
// length, version 13, format 22, id, original size 400000, block size 400000) lies at 180;
// the linux/amd64 header, when laid, at header.
std::vector<std::pair<uint64_t, Bytes>> ElfLaid(const Bytes& earlyMagic, uint64_t header,
                                               const Bytes& headerMagic) {
  Bytes head(256, 0);
  fixture::PlaceAt(&head, 0, Bytes{0x7F, 'E', 'L', 'F', 2, 1, 1});
  head[18] = 62, head[32] = 64, head[54] = 56, head[56] = 2;
  fixture::PlaceAt(&head, 180, earlyMagic);
  fixture::PlaceAt(&head, 184,
                   Bytes{0x48, 0x0E, 13, 22, 0, 0, 0, 0, 0x80, 0x1A, 6, 0, 0x80, 0x1A, 6, 0});
  std::vector<std::pair<uint64_t, Bytes>> laid = {{0, head}};
  if (header == 0) return laid;
  fixture::HeaderValues values = GoodValues();
  values.format = 22;
  values.originalFileSize = 400000;
  Bytes bytes = fixture::PackerHeader(values);
  fixture::PlaceAt(&bytes, 0, headerMagic);
  laid.push_back({header, bytes});
  return laid;
}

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

// A summary table's row (below).
std::string Row(const char* label, int count, int width);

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

// ---- The walk and its order ---------------------------------------------------------------

// A tree of a few hundred files in names whose bytewise order differs from the order of
// whole paths and from a locale's: a directory "a" comes before the file "a-b" ("a" is a
// prefix of it), though "a/x" sorts after "a-b".
class Tree : public Scan {
 protected:
  void SetUp() override {
    Scan::SetUp();
    MakeDirectory("t");
    const std::vector<std::string> top = {"a", "a-b", "a.txt", "a0", "B", "_u", "\xC3\xA9",
                                          "Z z"};
    for (const std::string& name : top) {
      if (name == "a" || name == "a0" || name == "B") {
        MakeDirectory("t/" + name);
        for (int d = 0; d < 5; ++d) {
          const std::string sub = name + "/s" + std::to_string(d);
          MakeDirectory("t/" + sub);
          for (int f = 0; f < 20; ++f) LayKind(sub + "/f" + std::to_string(f * 7 % 20));
          LayKind(name + "/f" + std::to_string(d));
        }
      } else {
        LayKind(name);
      }
    }
  }

  // Every third file is packed, every third too small, the rest not packed; the expected
  // text line is kept by path.
  void LayKind(const std::string& relative) {
    const std::string path = "t/" + relative;
    switch (count_++ % 3) {
      case 0:
        LayPacked(path);
        lines_[path] = PackedText(path, DecodedOf(Kind::Good), 100, "head");
        break;
      case 1:
        Lay(path, fixture::Filled(10, 1));
        lines_[path] = path + ": too small (10 bytes)\n";
        break;
      default:
        Lay(path, fixture::Filled(300, 2));
        lines_[path] = path + ": not packed\n";
    }
  }

  // The expected text output of a walk of t/prefix, in name order, depth first.
  std::string Walk(const std::string& prefix) const {
    std::map<std::string, std::string> byName;  // name -> what lies under it, in order
    std::vector<std::string> names;
    for (const auto& [path, line] : lines_) {
      if (path.compare(0, prefix.size() + 1, prefix + "/") != 0) continue;
      const std::string rest = path.substr(prefix.size() + 1);
      const std::string name = rest.substr(0, rest.find('/'));
      if (byName.count(name) == 0) {
        byName[name] = rest.find('/') == std::string::npos ? line : Walk(prefix + "/" + name);
      }
    }
    std::string out;
    for (const auto& [name, lines] : byName) out += lines;  // std::map: bytewise order
    return out;
  }

  int count_ = 0;
  std::map<std::string, std::string> lines_;
};

TEST_F(Tree, WalkInBytewiseNameOrderDepthFirst) {
  ASSERT_GT(lines_.size(), 300u);
  const std::string expected = Walk("t");
  ASSERT_EQ(0u, expected.find("t/B/"));  // bytewise: 'B' < 'Z' < '_' < 'a' < 0xC3
  ExpectScan(dir_, {"-j", "1", "t"}, expected, 0);
}

// Records come out in input order, byte-identical for every -j, in each format and mode.
TEST_F(Tree, SameBytesForEveryJobCount) {
  for (const char* format : {"text", "json", "csv"}) {
    for (const char* mode : {"--window", "--whole", "--no-progress"}) {
      SCOPED_TRACE(std::string(format) + " " + mode);
      const std::vector<std::string> args = {"--format", format, mode, "t/a0", "t", "t/a.txt"};
      std::vector<std::string> one = {"-j", "1"};
      one.insert(one.end(), args.begin(), args.end());
      const std::string reference = ScanOutput(dir_, one, 0);
      EXPECT_GT(Lines(reference).size(), 400u);
      for (const char* jobs : {"8", "3", "64"}) {
        std::vector<std::string> many = {"--jobs", jobs};
        many.insert(many.end(), args.begin(), args.end());
        EXPECT_EQ(reference, ScanOutput(dir_, many, 0)) << "-j " << jobs;
      }
    }
  }
  // The default job count too, and the arguments in the order given.
  EXPECT_EQ(Walk("t/a0") + Walk("t") + lines_["t/a.txt"],
            ScanOutput(dir_, {"t/a0", "t", "t/a.txt"}, 0));
}

// Many job counts against each other on a corpus more than twice the ring's
// size, so that the ring wraps and the walk waits for room: in a directory
// walk and from a list that mixes in names that do not exist (records the
// walk settles itself) and directories (walked in their place).
TEST_F(Scan, SameBytesUnderLoadForEveryJobCount) {
  constexpr int kDirectories = 30, kFilesEach = 300;
  std::string list;
  int packed = 0;
  for (int d = 0; d < kDirectories; ++d) {
    const std::string dir = "many/d" + std::to_string(d);
    if (d == 0) MakeDirectory("many");
    MakeDirectory(dir);
    for (int f = 0; f < kFilesEach; ++f) {
      const std::string path = dir + "/f" + std::to_string(f);
      const int kind = (d * kFilesEach + f) % 5;
      if (kind == 0) {
        LayPacked(path);
        ++packed;
      } else {
        Lay(path, fixture::Filled(kind == 1 ? 10 : 200 + 40 * f % 700, static_cast<uint8_t>(f)));
      }
      list += path + "\n";
      if (f % 97 == 0) list += dir + "/absent" + std::to_string(f) + "\n";
    }
    if (d % 10 == 3) list += dir + "\n";
  }
  ASSERT_TRUE(fixture::WriteBytesToFile(Path("list"), Bytes(list.begin(), list.end())));
  const std::vector<std::vector<std::string>> inputs = {{"many"}, {"--files-from", "list"}};
  for (const std::vector<std::string>& input : inputs) {
    SCOPED_TRACE(Describe(input));
    std::vector<std::string> one = {"-j", "1"};
    one.insert(one.end(), input.begin(), input.end());
    const int code = input.size() == 1 ? 0 : 2;
    const std::string reference = ScanOutput(dir_, one, code);
    const std::vector<std::string> lines = Lines(reference);
    ASSERT_GE(lines.size(), static_cast<size_t>(kDirectories * kFilesEach));
    if (input.size() == 1) {
      EXPECT_EQ(packed, std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
                  return line.find(": packed, ") != std::string::npos;
                }));
    }
    // Under Wine a run of these files takes seconds: there a few counts do.
    const std::vector<std::string> counts =
        e2e::WindowsPaths() ? std::vector<std::string>{"3", "64"}
                            : std::vector<std::string>{"2", "3", "4", "7", "16", "31", "64",
                                                       "200", "1024"};
    for (const std::string& jobs : counts) {
      std::vector<std::string> many = {"-j", jobs, "--format", "text"};
      many.insert(many.end(), input.begin(), input.end());
      EXPECT_EQ(reference, ScanOutput(dir_, many, code)) << "-j " << jobs;
    }
  }
}

// How a walk writes its paths: the directory as given, one "/", the names.
TEST_F(Scan, WalkPathsKeepTheDirectoryAsGiven) {
  MakeDirectory("d");
  LayPacked("d/f");
  const std::string line = PackedText("/f", DecodedOf(Kind::Good), 100, "head");
  ExpectScan(dir_, {"d", "d/", "./d", dir_ + "/d", dir_ + "/d/"},
             "d" + line + "d" + line + "./d" + line + Path("d") + line + Path("d") + line, 0);
  // An empty directory yields no record.
  MakeDirectory("empty");
  ExpectScan(dir_, {"empty"}, "", 1);
}

// ---- Bad input ----------------------------------------------------------------------------

// A missing file is a record and the scan goes on; any error makes the exit code 2.
TEST_F(Scan, MissingFileIsARecord) {
  LayPacked("p");
  ExpectScan(dir_, {"absent", "p", "no/such/dir/f"},
             "absent: error: no such file or directory\n" +
                 PackedText("p", DecodedOf(Kind::Good), 100, "head") +
                 "no/such/dir/f: error: no such file or directory\n",
             2);
  ExpectScan(dir_, {"--format", "json", "absent", "p"},
             ErrorJson("absent", "no such file or directory") +
                 PackedJson("p", 4096, DecodedOf(Kind::Good), 100, "head"),
             2);
  // Other failures of the system in its own words, lower-cased; a PATH given twice, or
  // empty, is a record each time.
  const std::string longName(300, 'n');
  ExpectScan(dir_, {"p/", longName, "", "p", "p"},
             "p/: error: not a directory\n" + longName + ": error: file name too long\n" +
                 ": error: no such file or directory\n" +
                 PackedText("p", DecodedOf(Kind::Good), 100, "head") +
                 PackedText("p", DecodedOf(Kind::Good), 100, "head"),
             2);
}

// FIFOs, sockets and devices given as PATHs (or listed) are records "not a regular file",
// never opened: a FIFO without a writer would block an open, one with a writer a read.
TEST_F(Scan, SpecialFilesAsPathsAreNotRegular) {
  if (e2e::WindowsPaths()) {
    GTEST_SKIP() << "Windows has no FIFOs, sockets or /dev (its NUL: scan_e2e_win32_test)";
  }
  Fifo("fifo");
  Fifo("busy");
  const int writer = open(Path("busy").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  const Bytes header = HeaderOf(Kind::Good);
  ASSERT_EQ(static_cast<ssize_t>(header.size()), write(writer, header.data(), header.size()));
  const int sock = Socket("sock");
  ASSERT_GE(sock, 0);
  const std::vector<std::string> paths = {"fifo", "busy", "sock", "/dev/null", "/dev/zero"};
  std::string text;
  for (const std::string& path : paths) text += path + ": error: not a regular file\n";
  std::vector<std::string> args = paths;
  ExpectScan(dir_, args, text, 2);

  args.insert(args.begin(), {"--format", "json"});
  const ProcessResult run = RunScan(dir_, args);
  ASSERT_TRUE(Finished(run));
  EXPECT_EQ(2, run.exitCode);
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(paths.size(), lines.size()) << run.out;
  for (size_t i = 0; i < paths.size(); ++i) {
    EXPECT_TRUE(IsErrorJson(lines[i], paths[i], "not a regular file"));
  }

  const std::string list = Path("list");
  ASSERT_TRUE(fixture::WriteBytesToFile(list, fixture::AsciiBytes("fifo\n/dev/null\n")));
  ExpectScan(dir_, {"--files-from", list},
             "fifo: error: not a regular file\n/dev/null: error: not a regular file\n", 2);
  close(writer);
  close(sock);
}

// In a walk, FIFOs, sockets and links are skipped without a record and counted as skipped.
TEST_F(Scan, SpecialFilesInAWalkAreSkipped) {
  if (e2e::WindowsPaths()) {
    GTEST_SKIP() << "Windows has no FIFOs or sockets, and Wine shows a POSIX link as what it "
                    "points to";
  }
  MakeDirectory("d");
  MakeDirectory("d/sub");
  LayPacked("d/sub/p");
  Lay("d/z", fixture::Filled(100, 0));
  Fifo("d/fifo");
  const int sock = Socket("d/sock");
  ASSERT_GE(sock, 0);
  Link("sub/p", "d/link-file");
  Link("sub", "d/link-dir");
  const std::string records =
      PackedText("d/sub/p", DecodedOf(Kind::Good), 100, "head") + "d/z: not packed\n";
  ExpectScan(dir_, {"d"}, records, 0);
  const ProcessResult run = RunScan(dir_, {"--summary-only", "--format", "json", "d"});
  ASSERT_TRUE(Finished(run));
  EXPECT_EQ("4", JsonToken(run.out, "skipped"));
  EXPECT_EQ("2", JsonToken(run.out, "files"));
  close(sock);
}

// Links given as PATHs are followed and shown by the link's name; one that leads nowhere
// or to itself is an error record.
TEST_F(Scan, LinksGivenAsPathsAreFollowed) {
  MakeDirectory("d");
  LayPacked("d/p");
  Link("d/p", "to-file");
  Link("d", "to-dir");
  Link("absent", "dangling");
  Link("self", "self");
  const Decoded good = DecodedOf(Kind::Good);
  ExpectScan(dir_, {"to-file", "to-dir", "dangling", "self"},
             PackedText("to-file", good, 100, "head") + PackedText("to-dir/p", good, 100, "head") +
                 "dangling: error: no such file or directory\n"
                 "self: error: too many levels of symbolic links\n",
             2);
}

// --follow follows links met in a walk. A link back to a directory being walked is a
// "directory loop" record and the walk ends; a second way into a directory that is not an
// ancestor is no loop and is walked again.
TEST_F(Scan, FollowReportsLoopsAndTerminates) {
  if (e2e::WindowsPaths()) {
    GTEST_SKIP() << "Wine shows a POSIX link as what it points to, so a walk without --follow "
                    "goes into it (a loop with --follow: scan_e2e_win32_test)";
  }
  MakeDirectory("d");
  MakeDirectory("d/a");
  LayPacked("d/a/p");
  Link("a", "d/b");           // a sibling: walked again
  Link("..", "d/a/up");       // d itself: a loop
  Link("../../d", "d/a/top");  // d again, by another path
  Link("nowhere", "d/dangle");
  Link("self", "d/self");
  Link("a/p", "d/file");
  Fifo("d/fifo");
  const Decoded good = DecodedOf(Kind::Good);
  const std::string expected =
      PackedText("d/a/p", good, 100, "head") + "d/a/top: error: directory loop\n" +
      "d/a/up: error: directory loop\n" + PackedText("d/b/p", good, 100, "head") +
      "d/b/top: error: directory loop\n" + "d/b/up: error: directory loop\n" +
      "d/dangle: error: no such file or directory\n" +
      PackedText("d/file", good, 100, "head") +
      "d/self: error: too many levels of symbolic links\n";
  ExpectScan(dir_, {"--follow", "d"}, expected, 2);
  ExpectScan(dir_, {"-L", "-j", "1", "d"}, expected, 2);
  // Without --follow only the real file is met.
  ExpectScan(dir_, {"d"}, PackedText("d/a/p", good, 100, "head"), 0);
}

// Runs the scanner as user nobody when the tests run as root, whom permissions do not stop.
class Permissions : public Scan {
 protected:
  void SetUp() override {
    Scan::SetUp();
    if (geteuid() != 0) return;
    prefix_ = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    ASSERT_EQ(0, chmod(dir_.c_str(), 0755));
    const ProcessResult probe = RunScanAs(prefix_, dir_, {"--version"});
    if (!probe.started || probe.exitCode != 0) {
      GTEST_SKIP() << "running as root, and the scanner cannot be run as user nobody with "
                      "setpriv (whom permissions stop): "
                   << probe.problem << probe.err;
    }
  }
  void ExpectAsUser(const std::vector<std::string>& args, const std::string& out, int code) {
    SCOPED_TRACE("pakpeek-scan" + Describe(args));
    const ProcessResult run = RunScanAs(prefix_, dir_, args);
    ASSERT_TRUE(Finished(run));
    EXPECT_EQ(out, run.out);
    EXPECT_EQ(code, run.exitCode);
    EXPECT_EQ("", run.err);
  }
  std::vector<std::string> prefix_;
};

// A file that cannot be read, a file in a directory that cannot be searched, and a
// directory that cannot be listed (one record) are error records; the rest of the walk goes
// on.
TEST_F(Permissions, NoPermissionIsARecord) {
  MakeDirectory("d");
  LayPacked("d/a");
  LayPacked("d/locked");
  ASSERT_EQ(0, chmod(Path("d/locked").c_str(), 0));
  MakeDirectory("d/m-closed");
  LayPacked("d/m-closed/inside");
  ASSERT_EQ(0, chmod(Path("d/m-closed").c_str(), 0));
  MakeDirectory("d/n-unlisted");  // searchable, not listable
  LayPacked("d/n-unlisted/inside");
  ASSERT_EQ(0, chmod(Path("d/n-unlisted").c_str(), 0311));
  LayPacked("d/z");
  const Decoded good = DecodedOf(Kind::Good);
  ExpectAsUser({"d", "d/m-closed/inside", "d/n-unlisted/inside"},
               PackedText("d/a", good, 100, "head") + "d/locked: error: permission denied\n" +
                   "d/m-closed: error: permission denied\n" +
                   "d/n-unlisted: error: permission denied\n" +
                   PackedText("d/z", good, 100, "head") +
                   "d/m-closed/inside: error: permission denied\n" +
                   PackedText("d/n-unlisted/inside", good, 100, "head"),
               2);
  const ProcessResult run = RunScanAs(prefix_, dir_, {"--format", "json", "d/locked"});
  ASSERT_TRUE(Finished(run));
  EXPECT_EQ(2, run.exitCode);
  EXPECT_TRUE(IsErrorJson(Lines(run.out).at(0), "d/locked", "permission denied"));
}

// A file that yields fewer bytes than its size said, on a file system whose sizes are only
// nominal: a sysfs attribute reports 4096 bytes and holds a short line, the one such file
// that every Linux has. It is judged by what it yields, as a file of that size.
TEST_F(Scan, FileShorterThanItsNominalSize) {
  // Nominal sizes are the Linux kernel's: the Windows scanners see no sysfs of their own.
  if (e2e::WindowsPaths()) GTEST_SKIP() << "sysfs is Linux's";
  std::string found;
  ssize_t got = 0;
  for (const char* candidate :
       {"/sys/kernel/mm/transparent_hugepage/enabled", "/sys/devices/system/cpu/online",
        "/sys/kernel/mm/transparent_hugepage/defrag", "/sys/power/state"}) {
    struct stat info;
    if (stat(candidate, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != 4096) {
      continue;
    }
    const int fd = open(candidate, O_RDONLY);
    if (fd < 0) continue;
    char buffer[4096];
    got = read(fd, buffer, sizeof buffer);
    close(fd);
    if (got > 0 && got < 4096) {
      found = candidate;
      break;
    }
  }
  if (found.empty()) GTEST_SKIP() << "no sysfs attribute of 4096 bytes that reads short here";
  const std::string size = std::to_string(got);
  const bool small = got < 22;
  ExpectScan(dir_, {found},
             found + (small ? ": too small (" + size + " bytes)\n" : ": not packed\n"), 1);
  ExpectScan(dir_, {"--format", "json", found},
             "{\"path\":\"" + found + "\",\"size\":" + size + ",\"status\":\"" +
                 (small ? "too_small" : "not_packed") + "\"}\n",
             1);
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
                 "3466,7782,38,1,false,55505821,,,,false,\r\n",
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
                HeaderJson(good, 100, "head", false) + "}",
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
        OddName{"InvalidBytes", "\x80\xFF", "\\x80\\xff", std::string(kFffd) + kFffd, "ZC+A/w==",
                "\x80\xFF"},
        OddName{"TruncatedSequence", "\xE2\x82x", "\\xe2\\x82x",
                std::string(kFffd) + kFffd + "x", "ZC/igng=", "\xE2\x82x"},
        OddName{"Overlong", "\xC0\xAF", "\\xc0\\xaf", std::string(kFffd) + kFffd, "ZC/Arw==",
                "\xC0\xAF"},
        OddName{"Surrogate", "\xED\xA0\x80", "\\xed\\xa0\\x80",
                std::string(kFffd) + kFffd + kFffd, "ZC/toIA=", "\xED\xA0\x80"}),
    CaseName<OddName>);

// ---- --files-from -------------------------------------------------------------------------

// Names one a line, exact but for the line end: empty lines skipped, spaces and a CR kept,
// a directory walked; PATHs on the command line come first.
TEST_F(Scan, FilesFromLines) {
  MakeDirectory("d");
  LayPacked("d/p");
  LayPacked(" spaced ");
  // A Windows list ends its lines in CR LF, and no Windows name holds a CR: there the CR goes
  // with the LF.
  const bool windows = e2e::WindowsPaths();
  LayPacked(windows ? "cr" : "cr\r");
  Lay("plain", fixture::Filled(100, 0));
  const std::string list = Path("list");
  ASSERT_TRUE(fixture::WriteBytesToFile(
      list, fixture::AsciiBytes("plain\n\n spaced \ncr\r\nd\nabsent\n\nd/p")));
  const Decoded good = DecodedOf(Kind::Good);
  const std::string listed = "plain: not packed\n" + PackedText(" spaced ", good, 100, "head") +
                             PackedText(windows ? "cr" : "cr\\r", good, 100, "head") +
                             PackedText("d/p", good, 100, "head") +
                             "absent: error: no such file or directory\n" +
                             PackedText("d/p", good, 100, "head");
  ExpectScan(dir_, {"--files-from", list}, listed, 2);
  ExpectScan(dir_, {"--files-from", list, "d"}, PackedText("d/p", good, 100, "head") + listed,
             2);
  ExpectScan(dir_, {"--files-from", "-"}, listed, 2, list);
  ExpectScan(dir_, {"--files-from=-", "-j", "8"}, listed, 2, list);
}

// Names in a row inside one directory are looked up inside it once it is held open: each
// is what its whole path says, a link followed, a special file refused unopened, a
// directory walked, a name below a file an error, whatever came before it.
TEST_F(Scan, FilesFromNamesInOneDirectory) {
  if (e2e::WindowsPaths()) GTEST_SKIP() << "Windows has no FIFOs, and its paths go by path";
  MakeDirectory("d");
  MakeDirectory("d/sub");
  LayPacked("d/p");
  LayPacked("d/sub/q");
  Lay("d/plain", fixture::Filled(100, 0));
  Link("p", "d/link");
  Link("absent", "d/dangling");
  Fifo("d/fifo");
  const Decoded good = DecodedOf(Kind::Good);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"d/plain", "d/plain: not packed\n"},
      {"d/p", PackedText("d/p", good, 100, "head")},
      {"d/link", PackedText("d/link", good, 100, "head")},
      {"d/fifo", "d/fifo: error: not a regular file\n"},
      {"d/absent", "d/absent: error: no such file or directory\n"},
      {"d/dangling", "d/dangling: error: no such file or directory\n"},
      {"d/sub", PackedText("d/sub/q", good, 100, "head")},
      {"d/.", PackedText("d/./p", good, 100, "head") + "d/./plain: not packed\n" +
                  PackedText("d/./sub/q", good, 100, "head")},
      {"d/p/x", "d/p/x: error: not a directory\n"},
      {"d/p/y", "d/p/y: error: not a directory\n"},
      {"/dev/null", "/dev/null: error: not a regular file\n"},
      {"/dev/zero", "/dev/zero: error: not a regular file\n"},
      {"d/sub/q", PackedText("d/sub/q", good, 100, "head")},
      {"d/sub/q", PackedText("d/sub/q", good, 100, "head")},
  };
  std::string names, expected;
  for (const auto& [name, record] : cases) {
    names += name + "\n";
    expected += record;
  }
  ASSERT_TRUE(fixture::WriteBytesToFile(Path("list"), Bytes(names.begin(), names.end())));
  for (const char* jobs : {"1", "3"}) {
    ExpectScan(dir_, {"-j", jobs, "--files-from", "list"}, expected, 2);
  }
}

// Rows of names in one directory after another, each directory listed while the row
// before it is read: what each name is shows in its record whatever its row, a row's
// directory that is no directory or is gone included, and a row that comes back.
TEST_F(Scan, FilesFromRowsInManyDirectories) {
  if (e2e::WindowsPaths()) GTEST_SKIP() << "Windows has no FIFOs, and its paths go by path";
  const Decoded good = DecodedOf(Kind::Good);
  std::string names, expected;
  auto add = [&](const std::string& name, const std::string& record) {
    names += name + "\n";
    expected += record;
  };
  for (int row = 0; row < 4; ++row) {
    const std::string dir = "r" + std::to_string(row);
    MakeDirectory(dir);
    for (int k = 0; k < 12; ++k) {
      const std::string name = dir + "/f" + std::to_string(k);
      if (k % 3 == 0) {
        LayPacked(name);
        add(name, PackedText(name, good, 100, "head"));
      } else {
        Lay(name, fixture::Filled(100, 0));
        add(name, name + ": not packed\n");
      }
    }
  }
  MakeDirectory("r1/sub");
  LayPacked("r1/sub/q");
  Fifo("r1/fifo");
  Link("f0", "r1/link");
  add("r1/sub", PackedText("r1/sub/q", good, 100, "head"));
  add("r1/fifo", "r1/fifo: error: not a regular file\n");
  add("r1/link", PackedText("r1/link", good, 100, "head"));
  add("r1/absent", "r1/absent: error: no such file or directory\n");
  Lay("plain", fixture::Filled(100, 0));
  for (int k = 0; k < 10; ++k) {
    add("plain/x" + std::to_string(k), "plain/x" + std::to_string(k) + ": error: not a directory\n");
  }
  for (int k = 0; k < 10; ++k) {
    add("gone/x" + std::to_string(k),
        "gone/x" + std::to_string(k) + ": error: no such file or directory\n");
  }
  for (int k = 11; k >= 0; --k) {
    const std::string name = "r0/f" + std::to_string(k);
    add(name, k % 3 == 0 ? PackedText(name, good, 100, "head") : name + ": not packed\n");
  }
  ASSERT_TRUE(fixture::WriteBytesToFile(Path("list"), Bytes(names.begin(), names.end())));
  for (const char* jobs : {"1", "4"}) {
    ExpectScan(dir_, {"-j", jobs, "--files-from", "list"}, expected, 2);
  }
}

// With -0 the names are NUL-separated and may hold a line feed.
TEST_F(Scan, FilesFromNulSeparated) {
  if (e2e::WindowsPaths()) {
    GTEST_SKIP() << "Windows names hold no line feed (NUL-separated lists: "
                    "scan_e2e_win32_test)";
  }
  LayPacked("two\nlines");
  LayPacked("p");
  const std::string list = Path("list");
  Bytes names = fixture::AsciiBytes("two\nlines");
  for (const char* more : {"", "p", "", "absent"}) {
    names.push_back(0);
    const Bytes tail = fixture::AsciiBytes(more);
    names.insert(names.end(), tail.begin(), tail.end());
  }
  names.push_back(0);
  ASSERT_TRUE(fixture::WriteBytesToFile(list, names));
  const Decoded good = DecodedOf(Kind::Good);
  const std::string expected = PackedText("two\\nlines", good, 100, "head") +
                               PackedText("p", good, 100, "head") +
                               "absent: error: no such file or directory\n";
  ExpectScan(dir_, {"-0", "--files-from", list}, expected, 2);
  ExpectScan(dir_, {"--null", "--files-from", "-"}, expected, 2, list);
  // The same list read by lines: "two", "lines\0p\0..." are other names.
  const ProcessResult run = RunScan(dir_, {"--files-from", list});
  ASSERT_TRUE(Finished(run));
  EXPECT_EQ(2, run.exitCode);
  EXPECT_EQ(0u, run.out.find("two: error: no such file or directory\n")) << Visible(run.out);
}

// A list without names scans nothing: no record, exit 1, as when find found nothing.
TEST_F(Scan, FilesFromEmptyList) {
  const std::string list = Path("list");
  for (const Bytes& names : {Bytes{}, fixture::AsciiBytes("\n\n")}) {
    ASSERT_TRUE(fixture::WriteBytesToFile(list, names));
    ExpectScan(dir_, {"--files-from", list}, "", 1);
    ExpectScan(dir_, {"--files-from", "-"}, "", 1, list);
  }
  ASSERT_TRUE(fixture::WriteBytesToFile(list, Bytes{0, 0}));
  ExpectScan(dir_, {"-0", "--files-from", "-"}, "", 1, list);
}

// A list that cannot be read is an error of the run: exit 2.
TEST_F(Scan, FilesFromMissingList) {
  const ProcessResult run = RunScan(dir_, {"--files-from", "absent-list"});
  ASSERT_TRUE(Finished(run));
  EXPECT_EQ(2, run.exitCode);
}

// ---- Nothing lost, nothing followed ------------------------------------------------------

// POSIX only: the redirections, descriptors and pipes these cases set up have no Windows form.
#define SKIP_UNDER_WINE()                                                      \
  if (e2e::WindowsPaths()) GTEST_SKIP() << "POSIX descriptors and file types"

// A run through sh -c script, the scanner and its arguments as "$0" "$@".
ProcessResult RunScanThrough(const std::string& cwd, const std::string& script,
                             const std::vector<std::string>& args) {
  return RunScanAs({"sh", "-c", script}, cwd, args);
}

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

// A non-blocking pipe (as some callers leave one) with a reader slower than the scanner:
// every record arrives, in order.
TEST_F(Scan, NonBlockingPipeGetsEveryRecord) {
  SKIP_UNDER_WINE();
  Lay("f", fixture::Filled(300, 2));
  std::string list;
  std::string expected;
  for (int k = 0; k < 100000; ++k) {
    list += "./f\n";
    expected += "./f: not packed\n";
  }
  ASSERT_TRUE(fixture::WriteBytesToFile(Path("list"), fixture::AsciiBytes(list.c_str())));
  const std::string reader =
      "import os, sys, time\n"
      "r, w = os.pipe()\n"
      "os.set_blocking(w, False)\n"
      "pid = os.fork()\n"
      "if pid == 0:\n"
      "    os.dup2(w, 1)\n"
      "    os.execvp(sys.argv[1], sys.argv[1:])\n"
      "os.close(w)\n"
      "while True:\n"
      "    time.sleep(0.002)\n"
      "    got = os.read(r, 4096)\n"
      "    if not got: break\n"
      "    os.write(1, got)\n"
      "sys.exit(os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))\n";
  const ProcessResult run =
      RunScanAs({"python3", "-c", reader}, dir_, {"--files-from", "list"});
  ASSERT_TRUE(Finished(run));
  EXPECT_EQ(1, run.exitCode);
  EXPECT_EQ("", run.err);
  EXPECT_EQ(expected.size(), run.out.size());
  EXPECT_TRUE(expected == run.out);
}

// A list of lines with NUL bytes in a name (a NUL-separated list read without -0), and a
// name longer than any the system takes: each is an error record, and the scan goes on.
TEST_F(Scan, ListNamesWithNulOrTooLong) {
  SKIP_UNDER_WINE();
  LayPacked("packed");
  Bytes names = fixture::AsciiBytes("plain");
  names.push_back(0);
  const Bytes packed = fixture::AsciiBytes("packed");
  names.insert(names.end(), packed.begin(), packed.end());
  names.push_back(0);
  const std::string tooLong(5000, 'n');
  const Bytes tail = fixture::AsciiBytes(("\npacked\n" + tooLong + "\npacked\n").c_str());
  names.insert(names.end(), tail.begin(), tail.end());
  ASSERT_TRUE(fixture::WriteBytesToFile(Path("list"), names));
  const std::string p = PackedText("packed", DecodedOf(Kind::Good), 100, "head");
  ExpectScan(dir_, {"--files-from", "list"},
             "plain\\x00packed\\x00: error: file name contains a NUL byte; use -0 with "
             "NUL-separated lists\n" +
                 p + std::string(4096, 'n') + ": error: file name too long\n" + p,
             2);
}

// One endless line: the scanner drops what it cannot use, so its memory stays bounded
// however long the line (a gigabyte here, as the kernel counts the process's peak).
TEST_F(Scan, EndlessListLineInBoundedMemory) {
  SKIP_UNDER_WINE();
  LayPacked("p");
  const ProcessResult run = RunScanThrough(
      dir_, "{ head -c 1000000000 /dev/zero | tr '\\0' a; printf '\\np\\n'; } | "
            "exec \"$0\" \"$@\"",
      {"-j", "2", "--files-from", "-"});
  ASSERT_TRUE(Finished(run));
  EXPECT_EQ(2, run.exitCode);
  EXPECT_EQ(std::string(4096, 'a') + ": error: file name too long\n" +
                PackedText("p", DecodedOf(Kind::Good), 100, "head"),
            run.out);
  EXPECT_LT(run.peakResidentKb, 256 * 1024);
}

// Standard input and standard error closed: no file opened takes their place, so a list
// read from standard input is empty, not the bytes of a scanned file.
TEST_F(Scan, ClosedStandardInputIsNoList) {
  SKIP_UNDER_WINE();
  MakeDirectory("d");
  std::string expected;
  for (int k = 0; k < 200; ++k) {
    const std::string name = "d/f" + std::to_string(1000 + k);
    const std::string bytes = std::string(100, 'x') + "\n../../../etc/passwd\nd/f1000\n";
    Lay(name, fixture::AsciiBytes(bytes.c_str()));
    expected += name + ": not packed\n";
  }
  for (const char* closed : {"<&-", "<&- 2>&-"}) {
    SCOPED_TRACE(closed);
    const ProcessResult run = RunScanThrough(dir_, std::string("exec \"$0\" \"$@\" ") + closed,
                                             {"-j", "8", "d", "--files-from", "-"});
    ASSERT_TRUE(Finished(run));
    EXPECT_EQ(1, run.exitCode);
    EXPECT_EQ(expected, run.out);
  }
}

// A row of the text summary (below).
// A row of the summary table, its count column width wide (4 unless a count needs more).
std::string Row(const char* label, int count, int width = 4);

// The scanner built with its test hooks, for the cases that need one; "" when the scanner
// under test is another build (PAKPEEK_SCAN_COMMAND) without PAKPEEK_SCAN_HOOKED_COMMAND.
std::vector<std::string> HookedScanCommand() {
  const char* hooked = std::getenv("PAKPEEK_SCAN_HOOKED_COMMAND");
  if (hooked != nullptr) return SplitWords(hooked);
  const char* other = std::getenv("PAKPEEK_SCAN_COMMAND");
  if (other != nullptr && !SplitWords(other).empty()) return {};
  return SplitWords(PAKPEEK_SCAN_HOOKED_COMMAND);
}

// Entries swapped between the listing of their directory and their opening (the test hook
// renames them right after the first listing): a directory and files become links to what
// lies outside the walk, a file a FIFO, a directory a regular file. Without --follow
// nothing is followed or read: the links and the FIFO are skipped, the file that stands
// where a directory was listed gets its record, and nothing of outside/ shows.
TEST_F(Scan, EntriesSwappedDuringTheWalkAreNotFollowed) {
  SKIP_UNDER_WINE();
  const std::vector<std::string> hooked = HookedScanCommand();
  if (hooked.empty()) GTEST_SKIP() << "no hooked build of the scanner under test";
  MakeDirectory("outside");
  MakeDirectory("outside/secret-dir");
  LayPacked("outside/secret-dir/s1");
  LayPacked("outside/secret");
  MakeDirectory("t");
  MakeDirectory("t/a-dir");
  LayPacked("t/a-dir/inner");
  LayPacked("t/b-file");
  LayPacked("t/c-file");
  MakeDirectory("t/d-dir");
  LayPacked("t/d-dir/inner");
  Lay("t/e-file", fixture::Filled(300, 2));
  MakeDirectory("moved");
  MakeDirectory("stage");
  Link(Path("outside/secret-dir"), "stage/a-dir");
  Link(Path("outside/secret"), "stage/b-file");
  Fifo("stage/c-file");
  LayPacked("stage/d-dir");
  std::string renames;
  for (const char* name : {"a-dir", "b-file", "c-file", "d-dir"}) {
    renames += Path(std::string("t/") + name) + "\n" + Path(std::string("moved/") + name) + "\n";
    renames += Path(std::string("stage/") + name) + "\n" + Path(std::string("t/") + name) + "\n";
  }
  ASSERT_EQ(0, setenv("PAKPEEK_SCAN_TEST_RENAMES", renames.c_str(), 1));
  for (const char* jobs : {"1", "8"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    // Each run swaps the same entries again: put them back first.
    if (std::string(jobs) == "8") {
      for (const char* name : {"a-dir", "b-file", "c-file", "d-dir"}) {
        ASSERT_EQ(0, rename(Path(std::string("t/") + name).c_str(),
                            Path(std::string("stage/") + name).c_str()));
        ASSERT_EQ(0, rename(Path(std::string("moved/") + name).c_str(),
                            Path(std::string("t/") + name).c_str()));
      }
    }
    std::vector<std::string> command = hooked;
    for (const char* arg : {"-j", jobs, "--summary", "t"}) command.push_back(arg);
    const ProcessResult run = RunProcessWithInput(command, dir_, "", kTimeoutMs);
    ASSERT_TRUE(Finished(run));
    EXPECT_EQ(0, run.exitCode);
    EXPECT_EQ("", run.err);
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_GE(lines.size(), 2u) << run.out;
    EXPECT_EQ(PackedText("t/d-dir", DecodedOf(Kind::Good), 100, "head"), lines[0] + "\n");
    EXPECT_EQ("t/e-file: not packed", lines[1]);
    EXPECT_EQ(std::string::npos, run.out.find("secret")) << run.out;
    EXPECT_NE(std::string::npos, run.out.find(Row("skipped", 3))) << run.out;
  }
  unsetenv("PAKPEEK_SCAN_TEST_RENAMES");
}

// Listed names typed by their directory's listing, then swapped before their opening (the
// hook renames them right after it): each is still what its whole path says, a FIFO refused,
// a link followed, a directory walked.
TEST_F(Scan, ListedNamesSwappedAfterTheirListing) {
  SKIP_UNDER_WINE();
  const std::vector<std::string> hooked = HookedScanCommand();
  if (hooked.empty()) GTEST_SKIP() << "no hooked build of the scanner under test";
  MakeDirectory("t");
  MakeDirectory("moved");
  MakeDirectory("stage");
  std::string names;
  for (int k = 1; k <= 8; ++k) {
    Lay("t/f" + std::to_string(k), fixture::Filled(100, 0));
    names += "t/f" + std::to_string(k) + "\n";
  }
  LayPacked("t/keep");
  std::string renames;
  for (const char* name : {"fifo", "link", "dir"}) {
    LayPacked(std::string("t/") + name);
    names += std::string("t/") + name + "\n";
    renames += Path(std::string("t/") + name) + "\n" + Path(std::string("moved/") + name) + "\n";
    renames += Path(std::string("stage/") + name) + "\n" + Path(std::string("t/") + name) + "\n";
  }
  names += "t/keep\n";
  Fifo("stage/fifo");
  Link(Path("t/keep"), "stage/link");
  MakeDirectory("stage/dir");
  LayPacked("stage/dir/inner");
  ASSERT_TRUE(fixture::WriteBytesToFile(Path("list"), Bytes(names.begin(), names.end())));
  ASSERT_EQ(0, setenv("PAKPEEK_SCAN_TEST_RENAMES", renames.c_str(), 1));
  std::vector<std::string> command = hooked;
  for (const char* arg : {"-j", "3", "--files-from", "list"}) command.push_back(arg);
  const ProcessResult run = RunProcessWithInput(command, dir_, "", kTimeoutMs);
  unsetenv("PAKPEEK_SCAN_TEST_RENAMES");
  ASSERT_TRUE(Finished(run));
  std::string expected;
  for (int k = 1; k <= 8; ++k) expected += "t/f" + std::to_string(k) + ": not packed\n";
  const Decoded good = DecodedOf(Kind::Good);
  expected += "t/fifo: error: not a regular file\n" + PackedText("t/link", good, 100, "head") +
              PackedText("t/dir/inner", good, 100, "head") + PackedText("t/keep", good, 100, "head");
  EXPECT_EQ(expected, run.out);
  EXPECT_EQ(2, run.exitCode);
  EXPECT_EQ("", run.err);
}

// A tree deeper than any path the system takes, a file at every level: every file gets
// its record, under its whole path.
TEST_F(Scan, TreeOfAnyDepth) {
  SKIP_UNDER_WINE();
  constexpr int kDepth = 20000;
  int fd = open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(0, mkdirat(fd, "t", 0755));
  std::string deepest = "t";
  for (int level = 0; level < kDepth; ++level) {
    const int down = openat(fd, level == 0 ? "t" : "d", O_RDONLY | O_DIRECTORY);
    close(fd);
    ASSERT_GE(down, 0) << level;
    fd = down;
    const bool last = level + 1 == kDepth;
    if (!last) {
      ASSERT_EQ(0, mkdirat(fd, "d", 0755)) << level;
    }
    // The deepest file is packed, every other one not.
    const int file = openat(fd, "f", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(file, 0) << level;
    const Bytes bytes = last ? HeaderOf(Kind::Good) : Bytes(300, 1);
    ASSERT_EQ(0, ftruncate(file, last ? 4096 : 0));
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()),
              pwrite(file, bytes.data(), bytes.size(), last ? 100 : 0));
    close(file);
    if (level + 1 < kDepth) deepest += "/d";
  }
  close(fd);
  for (const char* jobs : {"1", "8"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    // A sanitizer's build takes its time over 40,000 paths of up to 40,000 bytes.
    std::vector<std::string> command = ScanCommand();
    for (const char* arg : {"-j", jobs, "--summary", "--packed-only", "t"}) command.push_back(arg);
    const ProcessResult run = RunProcessWithInput(command, dir_, "", 6 * kTimeoutMs);
    ASSERT_TRUE(Finished(run));
    EXPECT_EQ(0, run.exitCode);
    EXPECT_EQ("", run.err);
    const std::string record = PackedText(deepest + "/f", DecodedOf(Kind::Good), 100, "head");
    EXPECT_EQ(record, run.out.substr(0, record.size()));
    EXPECT_NE(std::string::npos, run.out.find(Row("files", kDepth, 5)));
    EXPECT_NE(std::string::npos, run.out.find(Row("errors", 0, 5)));
  }
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
  // The paths in flight are bounded in bytes, not only in count, and a slot lets go of
  // its path: the walk fits in 300,000 KiB of address space (the sanitizers' shadow
  // memory alone does not), where 4,096 paths of up to 40,000 bytes did not.
  const ProcessResult bounded = RunScanThrough(
      dir_, "ulimit -v 300000 && exec \"$0\" \"$@\"", {"-j", "2", "--summary-only", "t"});
  ASSERT_TRUE(Finished(bounded));
  EXPECT_EQ(0, bounded.exitCode);
  EXPECT_EQ("", bounded.err);
  EXPECT_NE(std::string::npos, bounded.out.find(Row("files", kDepth, 5))) << bounded.out;
#endif
  // Too deep for the fixture to remove by paths: the tree is taken apart from the top, its
  // next level moved up each time.
  const int top = open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(top, 0);
  for (int level = 0; level < kDepth; ++level) {
    const int t = openat(top, "t", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(t, 0) << level;
    const bool more = renameat(t, "d", top, "next") == 0;
    EXPECT_EQ(0, unlinkat(t, "f", 0));
    close(t);
    ASSERT_EQ(0, unlinkat(top, "t", AT_REMOVEDIR)) << level;
    if (!more) break;
    ASSERT_EQ(0, renameat(top, "next", top, "t"));
  }
  close(top);
}

// A directory whose names fill more than the walk holds at once (80,000 names of 250 bytes,
// 20 MB) is listed in passes: still every entry once, in bytewise order over the whole.
TEST_F(Scan, HugeDirectoryInNameOrder) {
  SKIP_UNDER_WINE();
  MakeDirectory("big");
  const int fd = open(Path("big").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  std::set<std::string> names;
  uint64_t state = 12345;
  while (names.size() < 80000) {
    const std::string name = e2e::NextLongName(&state);
    if (!names.insert(name).second) continue;
    const int file = openat(fd, name.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(file, 0);
    close(file);
  }
  close(fd);
  const ProcessResult run = RunScan(dir_, {"-j", "4", "big"});
  ASSERT_TRUE(Finished(run));
  EXPECT_EQ(1, run.exitCode);
  // Each line names its file and says it is too small; the names in std::set order.
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(names.size(), lines.size());
  size_t at = 0;
  for (const std::string& name : names) {
    const std::string shown = "big/" + name + ": too small";
    ASSERT_EQ(shown, lines[at].substr(0, shown.size())) << "line " << at;
    ++at;
  }
}

// Under a limit of 20 open files a 100-deep tree yields every record, given or listed, at
// any -j: each thread gives back the directories it holds and tries again.
TEST_F(Scan, FewDescriptorsYieldEveryRecord) {
  SKIP_UNDER_WINE();
  std::string level = "t";
  MakeDirectory(level);
  for (int depth = 0; depth < 100; ++depth) {
    for (const char* name : {"a", "b", "c"}) Lay(level + "/" + name, fixture::Filled(300, 2));
    level += "/d";
    MakeDirectory(level);
  }
  LayPacked(level + "/p");
  ASSERT_TRUE(fixture::WriteBytesToFile(Path("list"), fixture::AsciiBytes("t\nt/a\n")));
  const std::string walked = ScanOutput(dir_, {"t"}, 0);
  ASSERT_EQ(301u, Lines(walked).size());
  const std::string listed = ScanOutput(dir_, {"--files-from", "list"}, 0);
  for (const char* jobs : {"1", "4", "16"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    for (const auto& [args, expected] :
         {std::pair<std::vector<std::string>, std::string>{{"-j", jobs, "t"}, walked},
          {{"-j", jobs, "--files-from", "list"}, listed}}) {
      const ProcessResult run =
          RunScanThrough(dir_, "ulimit -n 20 && exec \"$0\" \"$@\"", args);
      ASSERT_TRUE(Finished(run));
      EXPECT_EQ(0, run.exitCode);
      EXPECT_EQ("", run.err);
      EXPECT_TRUE(expected == run.out) << run.out.substr(0, 2000);
    }
  }
}

// A big directory below a big directory: the one above gives back names it has not walked
// yet (and lists them again later), so that the one below is listed in passes of a quarter
// of the budget at least. The test hook sets the budget to 64 KiB and counts the passes.
TEST_F(Scan, BigDirectoryBelowABigDirectory) {
  SKIP_UNDER_WINE();
  const std::vector<std::string> hooked = HookedScanCommand();
  if (hooked.empty()) GTEST_SKIP() << "no hooked build of the scanner under test";
  const std::string pad(36, 'x');
  MakeDirectory("big");
  MakeDirectory("big/0sub");
  for (int k = 0; k < 1500; ++k) Lay("big/" + std::to_string(10000 + k) + pad, Bytes(30, 1));
  for (int k = 0; k < 6000; ++k) Lay("big/0sub/" + std::to_string(10000 + k) + pad, Bytes(30, 1));
  const std::string expected = ScanOutput(dir_, {"big"}, 1);
  ASSERT_EQ(7500u, Lines(expected).size());
  ASSERT_EQ(0, setenv("PAKPEEK_SCAN_TEST_LISTING_BUDGET", "65536", 1));
  ASSERT_EQ(0, setenv("PAKPEEK_SCAN_TEST_PASSES", "big,0sub", 1));
  for (const char* jobs : {"1", "8"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    std::vector<std::string> command = hooked;
    for (const char* arg : {"-j", jobs, "big"}) command.push_back(arg);
    const ProcessResult run = RunProcessWithInput(command, dir_, "", kTimeoutMs);
    ASSERT_TRUE(Finished(run));
    EXPECT_EQ(1, run.exitCode);
    EXPECT_TRUE(expected == run.out);
    // 40-byte names: 240,000 bytes below in passes of at least 8 KiB kept (half of the
    // quarter), 60,000 above, listed again for the half it gave back.
    unsigned above = 0, below = 0;
    ASSERT_EQ(2, std::sscanf(run.err.c_str(), "big: %u passes\n0sub: %u passes", &above, &below))
        << run.err;
    EXPECT_EQ(2u, above);
    EXPECT_LE(below, 30u);
  }
  unsetenv("PAKPEEK_SCAN_TEST_LISTING_BUDGET");
  unsetenv("PAKPEEK_SCAN_TEST_PASSES");
}

// A directory named in a list is walked as the same directory given as an argument: small
// ones (walked where their names are looked at) and others, with what a walk skips.
TEST_F(Scan, ListedDirectoriesWalkAsGiven) {
  SKIP_UNDER_WINE();
  MakeDirectory("small");
  LayPacked("small/p");
  Lay("small/plain", fixture::Filled(300, 2));
  Fifo("small/fifo");
  Link("p", "small/link");
  MakeDirectory("many");
  for (int k = 0; k < 70; ++k) Lay("many/f" + std::to_string(100 + k), fixture::Filled(300, 2));
  MakeDirectory("nested");
  MakeDirectory("nested/in");
  LayPacked("nested/in/p");
  MakeDirectory("empty");
  const std::vector<std::string> dirs = {"small", "many", "empty", "nested", "small"};
  std::string list;
  for (const std::string& dir : dirs) list += dir + "\n";
  ASSERT_TRUE(fixture::WriteBytesToFile(Path("list"), fixture::AsciiBytes(list.c_str())));
  for (const char* jobs : {"1", "8"}) {
    std::vector<std::string> given = {"-j", jobs, "--summary"};
    given.insert(given.end(), dirs.begin(), dirs.end());
    const std::string expected = ScanOutput(dir_, given, 0);
    EXPECT_NE(std::string::npos, expected.find(Row("skipped", 4))) << expected;
    EXPECT_EQ(expected, ScanOutput(dir_, {"-j", jobs, "--summary", "--files-from", "list"}, 0));
  }
}

// Directories given in a list are walked by the run's one pool, in their places: 10,000 of
// them, one file each, at any -j.
TEST_F(Scan, TenThousandDirectoriesInAList) {
  // Under Wine each directory's open costs some milliseconds: a thousand show the same.
  const int count = e2e::WindowsPaths() ? 1000 : 10000;
  std::string list;
  std::string expected;
  for (int k = 0; k < count; ++k) {
    const std::string name = "d" + std::to_string(10000 + k);
    MakeDirectory(name);
    Lay(name + "/f", fixture::Filled(300, 2));
    list += name + "\n";
    expected += name + "/f: not packed\n";
    if (k % 1000 == 0) {
      list += name + "/f\n";
      expected += name + "/f: not packed\n";
    }
  }
  ASSERT_TRUE(fixture::WriteBytesToFile(Path("list"), fixture::AsciiBytes(list.c_str())));
  for (const char* jobs : {"1", "64"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    const ProcessResult run = RunScan(dir_, {"-j", jobs, "--files-from", "list"});
    ASSERT_TRUE(Finished(run));
    EXPECT_EQ(1, run.exitCode);
    EXPECT_EQ("", run.err);
    EXPECT_TRUE(expected == run.out) << "-j " << jobs;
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

// One row of the summary table: the label left-aligned in 20 columns, the count in 4.
std::string Row(const char* label, int count, int width) {
  char line[64];
  std::snprintf(line, sizeof line, "%-20s %*d\n", label, width, count);
  return line;
}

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

  std::string Table() const {
    return Row("files", 8) + Row("packed", 3) + Row("tampered", 1) + Row("damaged", 1) +
           Row("not packed", 1) + Row("too small", 1) + Row("errors", 1) +
           Row("checksum mismatches", 1) + Row("skipped", 2) + Row("embedded", 0) +
           Row("format win32/pe", 3) +
           Row("format linux/amd64", 1) + Row("format linux/i386", 1) + Row("method lzma", 2) +
           Row("method nrv2b/le32", 2) + Row("method nrv2e/le32", 1) + Row("version 13", 3) +
           Row("version 9", 1) + Row("version 10", 1);
  }

  static constexpr char kJson[] =
      "{\"summary\":{\"files\":8,\"packed\":3,\"tampered\":1,\"damaged\":1,\"not_packed\":1,"
      "\"too_small\":1,\"errors\":1,\"checksum_mismatches\":1,\"skipped\":2,\"embedded\":0,"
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
             "too_small,1\r\nerrors,1\r\nchecksum_mismatches,1\r\nskipped,2\r\nembedded,0\r\n"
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
                               "--hash", "--one-file-system", "--exclude", "--max-depth"}) {
      EXPECT_NE(std::string::npos, run.out.find(option)) << option;
    }
  }
  ExpectScan(dir_, {"--version"}, "pakpeek-scan 1.0.0\n", 0);
  ExpectScan(dir_, {"-V"}, "pakpeek-scan 1.0.0\n", 0);
}


// ---- Threads and memory the system will not give (ulimit) ----------------------------------

// The scanner run by a shell that sets limits (ulimit commands joined by &&) first.
ProcessResult RunLimited(const std::string& cwd, const std::string& limits,
                         const std::vector<std::string>& args) {
  return RunScanAs({"sh", "-c", limits + " && exec \"$0\" \"$@\""}, cwd, args);
}

// Whether this build starts at all under the limits: a sanitizer build reserves far more
// address space than any of them allows.
bool StartsUnder(const std::string& cwd, const std::string& limits) {
  const ProcessResult run = RunLimited(cwd, limits, {"--version"});
  return Finished(run) && run.exitCode == 0;
}

bool StartsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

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

// ---- Archives (-z) ------------------------------------------------------------------------

// Archives are laid by the tools the tests install (bsdtar, zip, gzip, xz) and by Python;
// each member is laid by the fixture writer first. The Windows builds read them too.
class Archives : public Scan {
 protected:
  void SetUp() override {
    Scan::SetUp();
    MakeDirectory("a");
    LayPacked("a/1-packed");
    Bytes tampered = fixture::SampleWin32Pe();
    std::memcpy(tampered.data() + 0x3E0, "OPS!", 4);
    Lay("a/2-tampered", tampered);
    Lay("a/3-plain", fixture::Filled(100, 0x41));
  }

  // Runs a shell command in the test's directory, which must succeed.
  void Shell(const std::string& command) const {
    const ProcessResult run = RunProcess({"sh", "-c", command}, dir_, 60000);
    ASSERT_TRUE(run.started && !run.timedOut && run.exitCode == 0)
        << command << ": " << run.err;
  }

  // The records of the three members of a/ inside the archive shown as shown: the verdicts
  // of the same files on disk, the tampered one's as a scan of it without -z gives it.
  std::string MemberLines(const std::string& shown, const std::string& prefix) const {
    const std::string tampered = OwnLine("a/2-tampered");
    EXPECT_EQ(0u, tampered.find("a/2-tampered: tampered (header magic overwritten with \"OPS!\")"))
        << tampered;
    return PackedText(shown + "\\!" + prefix + "1-packed", DecodedOf(Kind::Good), 100, "head") +
           shown + "\\!" + prefix + tampered.substr(2) + shown + "\\!" + prefix +
           "3-plain: not packed\n";
  }

  // The file's own record, as a scan without -z gives it.
  std::string OwnLine(const std::string& name) const {
    return ScanOutput(dir_, {name}, -1);
  }
};

struct ArchiveKind {
  const char* name;
  const char* command;  // lays the archive `name` from a/
  const char* prefix;   // what the members' names start with
  bool three;           // all three members, or 1-packed alone (a compressed stream)
};

TEST_F(Archives, EachContainerKind) {
  const ArchiveKind kinds[] = {
      {"k.zip", "zip -qrX k.zip a", "a/", true},
      {"k.tar", "bsdtar -cf k.tar a", "a/", true},
      {"k.tar.gz", "bsdtar -czf k.tar.gz a", "a/", true},
      {"k.tar.bz2", "bsdtar -cjf k.tar.bz2 a", "a/", true},
      {"k.tar.xz", "bsdtar -cJf k.tar.xz a", "a/", true},
      {"k.tar.zst", "bsdtar --zstd -cf k.tar.zst a", "a/", true},
      {"k.tar.lz4", "bsdtar --lz4 -cf k.tar.lz4 a", "a/", true},
      {"k.7z", "bsdtar --format 7zip -cf k.7z a", "a/", true},
      {"k.cpio", "bsdtar --format newc -cf k.cpio a", "a/", true},
      {"k.iso", "bsdtar --format iso9660 -cf k.iso a", "a/", true},
      {"k.xar", "bsdtar --format xar -cf k.xar a", "a/", true},
      {"k.a", "cd a && bsdtar --format ar -cf ../k.a 1-packed 2-tampered 3-plain", "", true},
      {"k.gz", "cd a && gzip -c 1-packed > ../k.gz", "", false},
      {"k.xz", "xz -c a/1-packed > k.xz", "", false},
  };
  std::vector<std::string> names;
  std::string all;
  for (const ArchiveKind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    // The Windows builds' libarchive is built without an XML parser, which xar needs.
    if (e2e::WindowsPaths() && std::string(kind.name) == "k.xar") continue;
    Shell(kind.command);
    // A compressed stream has one member, named as the stream's header names it, or "data".
    const std::string members =
        kind.three ? MemberLines(kind.name, kind.prefix)
        : std::string(kind.name) == "k.gz"
            ? PackedText("k.gz\\!1-packed", DecodedOf(Kind::Good), 100, "head")
            : PackedText("k.xz\\!data", DecodedOf(Kind::Good), 100, "head");
    const std::string expected = OwnLine(kind.name) + members;
    ExpectScan(dir_, {"-z", kind.name}, expected, 0);
    names.push_back(kind.name);
    all += expected;
  }
  // The members of a zip and of a tar.gz get the same verdicts whether their windows or all
  // of them are searched.
  for (const char* mode : {"--deep", "--whole"}) {
    ExpectScan(dir_, {"-z", mode, "k.zip"}, OwnLine("k.zip") + MemberLines("k.zip", "a/"), 0);
    ExpectScan(dir_, {"-z", mode, "k.tar.gz"},
               OwnLine("k.tar.gz") + MemberLines("k.tar.gz", "a/"), 0);
  }
  // The same bytes for every number of workers.
  for (const char* jobs : {"-j1", "-j8"}) {
    std::vector<std::string> args = {"-z", jobs};
    args.insert(args.end(), names.begin(), names.end());
    ExpectScan(dir_, args, all, 0);
  }
  // Without -z nothing changes.
  std::string own;
  for (const std::string& name : names) own += OwnLine(name);
  std::vector<std::string> plain = names;
  EXPECT_EQ(own, ScanOutput(dir_, plain, -1));
}

TEST_F(Archives, JsonAndCsvName) {
  Shell("zip -qrX k.zip a");
  const std::string json = ScanOutput(dir_, {"-z", "--format", "json", "k.zip"}, 0);
  const std::vector<std::string> lines = Lines(json);
  ASSERT_EQ(4u, lines.size()) << json;
  EXPECT_EQ(std::string::npos, lines[0].find("\"member\"")) << lines[0];
  EXPECT_NE(std::string::npos, lines[0].find(",\"archive\":true}")) << lines[0];
  EXPECT_EQ("{\"path\":\"k.zip\",\"member\":[\"a/1-packed\"],\"size\":4096,\"status\":\"packed\"",
            lines[1].substr(0, lines[1].find(",\"header\"")));
  EXPECT_EQ(
      "{\"path\":\"k.zip\",\"member\":[\"a/3-plain\"],\"size\":100,\"status\":\"not_packed\"}",
      lines[3]);
  const std::string csv = ScanOutput(dir_, {"-z", "--format", "csv", "k.zip"}, 0);
  const std::vector<std::string> rows = Lines(csv);
  ASSERT_EQ(5u, rows.size()) << csv;
  const std::string header = kCsvHeader;
  EXPECT_EQ(header.substr(0, header.size() - 2) + ",member,archive_error\r", rows[0]);
  // Every column after the status is empty here; then come the member and an empty archive
  // error.
  const size_t columns = std::count(header.begin(), header.end(), ',') + 1;
  EXPECT_EQ("k.zip,100,not_packed" + std::string(columns - 3, ',') + ",a/3-plain,\r", rows[4]);
  // Without -z the columns stay as they are.
  EXPECT_EQ(kCsvHeader, Lines(ScanOutput(dir_, {"--format", "csv", "k.zip"}, 1))[0] + "\n");
}

TEST_F(Archives, NestedToTheDepthLimit) {
  Shell("cd a && zip -qX ../inner.zip 1-packed && cd .. && bsdtar -czf mid.tar.gz inner.zip && "
        "zip -qX outer.zip mid.tar.gz");
  const std::string outer = OwnLine("outer.zip");
  const std::string mid = "outer.zip\\!mid.tar.gz: not packed\n";
  const std::string inner = "outer.zip\\!mid.tar.gz\\!inner.zip: not packed\n";
  const std::string packed =
      PackedText("outer.zip\\!mid.tar.gz\\!inner.zip\\!1-packed", DecodedOf(Kind::Good), 100,
                 "head");
  ExpectScan(dir_, {"-z", "outer.zip"}, outer + mid + inner + packed, 0);
  ExpectScan(dir_, {"-z", "--archive-depth", "3", "outer.zip"}, outer + mid + inner + packed, 0);
  // An archive left unopened says so, and the scan says an input was not read whole.
  const std::string unopened = "; archive error: not opened: depth limit ";
  ExpectScan(dir_, {"-z", "--archive-depth", "2", "outer.zip"},
             outer + mid + inner.substr(0, inner.size() - 1) + unopened + "2\n", 2);
  ExpectScan(dir_, {"-z", "--archive-depth=1", "outer.zip"},
             outer + mid.substr(0, mid.size() - 1) + unopened + "1\n", 2);
  ExpectScan(dir_, {"-z", "--whole", "outer.zip"}, outer + mid + inner + packed, 0);
}

// Members over both windows with a lone early block are searched whole as they stream: a
// packed ELF file with 1 MiB appended (its loader's banner naming the release) and one cut
// short, inside a tar.gz, in the default mode and --deep as in --whole.
TEST_F(Archives, MembersWithDataAppendedOrCutShort) {
  const Bytes magic = fixture::AsciiBytes("UPX!");
  const uint64_t at = kLarge - 48;
  MakeDirectory("e");
  std::vector<std::pair<uint64_t, Bytes>> over = ElfLaid(magic, at, magic);
  over.push_back({1000, fixture::AsciiBytes("$Id: UPX 3.96 Copyright $")});
  LaySparse("e/over", kLarge + (1u << 20), over);
  LaySparse("e/cut", kLarge - 100, ElfLaid(magic, 0, magic));
  Shell("cd e && bsdtar -czf ../elf.tar.gz over cut");
  const std::string lines =
      "elf.tar.gz: not packed\n"
      "elf.tar.gz\\!over: packed, linux/amd64, original size 400000 bytes, first block 7372 "
      "bytes compressed to 3466 by nrv2b/le32 level 7, data format version 13, release 3.96, "
      "checksum ok, header at " + N(at) + " (body)\n"
      "elf.tar.gz\\!cut: damaged (header missing: the file ends before it), linux/amd64, "
      "original size 400000 bytes, data format version 13, early block at 180\n";
  for (const char* mode : {"--no-progress", "--deep", "--whole"}) {
    ExpectScan(dir_, {"-z", mode, "elf.tar.gz"}, lines, 0);
  }
}

// Streams that pass for something else: a compressed disk image whose data opens with zeros
// (tar's end block) is one raw member, on disk and inside a zip, while a compressed stream of
// zeros alone, an empty tar.gz and an empty zip are archives of no members; uuencoded streams
// are read.
TEST_F(Archives, StreamsThatPassForOtherThings) {
  Shell("python3 -c \"\nd = open('a/1-packed', 'rb').read()\n"
        "open('img.bin', 'wb').write(bytes(4096) + d)\n\" && "
        "gzip -k img.bin && xz -k img.bin && zip -qX img.zip img.bin.gz && "
        "head -c 20000 /dev/zero | gzip > zeros.gz && bsdtar -czf empty.tar.gz -T /dev/null && "
        "python3 -c \"import zipfile; zipfile.ZipFile('empty.zip', 'w').close()\" && "
        "bsdtar -cf k.tar.uu --uuencode a && "
        "python3 -c \"\nimport binascii\nd = open('a/1-packed', 'rb').read()\n"
        "u = b'begin 644 p\\n'\n"
        "u += b''.join(binascii.b2a_uu(d[k:k + 45]) for k in range(0, len(d), 45))\n"
        "open('p.uu', 'wb').write(u + b'\\x60\\nend\\n')\n\"");
  const std::string image = PackedText("!img.bin", DecodedOf(Kind::Good), 4096 + 100, "head");
  ExpectScan(dir_, {"-z", "img.bin.gz", "img.bin.xz", "img.zip"},
             OwnLine("img.bin.gz") + "img.bin.gz\\" + image + OwnLine("img.bin.xz") +
                 PackedText("img.bin.xz\\!data", DecodedOf(Kind::Good), 4096 + 100, "head") +
                 OwnLine("img.zip") + "img.zip\\!img.bin.gz: not packed\n" +
                 "img.zip\\!img.bin.gz\\" + image,
             0);
  ExpectScan(dir_, {"-z", "zeros.gz", "empty.tar.gz", "empty.zip"},
             OwnLine("zeros.gz") + OwnLine("empty.tar.gz") + OwnLine("empty.zip"), 1);
  const std::vector<std::string> json =
      Lines(ScanOutput(dir_, {"-z", "-f", "json", "empty.tar.gz", "empty.zip"}, 1));
  ASSERT_EQ(2u, json.size());
  for (const std::string& line : json) {
    EXPECT_NE(std::string::npos, line.find(",\"archive\":true}")) << line;
  }
  const std::string table =
      ScanOutput(dir_, {"-z", "--summary-only", "zeros.gz", "empty.tar.gz", "empty.zip"}, 1);
  EXPECT_NE(std::string::npos, table.find("archives                3\n")) << table;
  ExpectScan(dir_, {"-z", "k.tar.uu", "p.uu"},
             OwnLine("k.tar.uu") + MemberLines("k.tar.uu", "a/") + OwnLine("p.uu") +
                 PackedText("p.uu\\!data", DecodedOf(Kind::Good), 100, "head"),
             0);
}

// A self-extracting 7z: a program with the archive right after its image. libarchive looks
// for it only from 160 KiB to 384 KiB on; here the Windows program is 16 KiB (the signature
// in the head window) and 116 KiB (past it, after the last section's bytes), and the ELF
// program is 7z's own Linux stub (near 500 KiB, the archive after its table of sections).
TEST_F(Archives, SelfExtracting7zAfterASmallStub) {
  Lay("stub.exe", fixture::SampleWin32Pe());
  Shell("bsdtar --format 7zip -cf k.7z a && cat stub.exe k.7z > small.exe && "
        "python3 -c \"\nimport struct\nd = bytearray(open('stub.exe', 'rb').read())\n"
        "pe = struct.unpack_from('<I', d, 0x3C)[0]\n"
        "n, opt = struct.unpack_from('<H', d, pe + 6)[0], struct.unpack_from('<H', d, pe + 20)[0]\n"
        "last = pe + 24 + opt + 40 * (n - 1)\n"
        "size, at = struct.unpack_from('<II', d, last + 16)\n"
        "struct.pack_into('<I', d, last + 16, size + 100 * 1024)\n"
        "d += bytes(at + size + 100 * 1024 - len(d))\n"
        "open('big.exe', 'wb').write(bytes(d) + open('k.7z', 'rb').read())\n\"");
  Shell("7z a -bd -sfx linux.sfx a >/dev/null");
  for (const char* name : {"small.exe", "big.exe", "linux.sfx"}) {
    SCOPED_TRACE(name);
    ExpectScan(dir_, {"-z", name}, OwnLine(name) + MemberLines(name, "a/"), 0);
  }
}

// A sparse member streams its holes as zeros: the header after a leading hole of 3 MiB is in
// the tail window, the one before a trailing hole in the head, and both lengths are whole.
TEST_F(Archives, SparseMembersKeepTheirHoles) {
  MakeDirectory("s");
  LaySparse("s/head-hole", 3u << 20, {{(3u << 20) - 4096 + 100, HeaderOf(Kind::Good)}});
  LaySparse("s/tail-hole", 3u << 20, {{100, HeaderOf(Kind::Good)}});
  Shell("bsdtar --format pax -cf s.tar s/head-hole s/tail-hole");
  const std::string members =
      PackedText("s.tar\\!s/head-hole", DecodedOf(Kind::Good), (3u << 20) - 4096 + 100, "tail") +
      PackedText("s.tar\\!s/tail-hole", DecodedOf(Kind::Good), 100, "head");
  ExpectScan(dir_, {"-z", "s.tar"}, OwnLine("s.tar") + members, 0);
  ExpectScan(dir_, {"-z", "--whole", "s.tar"}, OwnLine("s.tar") + members, 0);
  const std::string json = ScanOutput(dir_, {"-z", "-f", "json", "s.tar"}, 0);
  EXPECT_NE(std::string::npos, json.find("\"member\":[\"s/head-hole\"],\"size\":3145728,"));
}

TEST_F(Archives, PasswordRightWrongAndNone) {
  // The zip's traditional encryption checks a password by one byte of a random header, so a
  // wrong one passes that check for about one member in 256 and only the data then fails. The
  // zip is laid again until "nope" fails the check for both members, so that every case
  // below sees the same archive whatever the header's random bytes were.
  for (int attempt = 0; attempt < 64; ++attempt) {
    Shell("rm -f locked.zip && cd a && zip -qX -P secret ../locked.zip 1-packed 3-plain");
    const ProcessResult probe = RunScan(dir_, {"-z", "--password", "nope", "locked.zip"});
    ASSERT_TRUE(Finished(probe));
    if (probe.out.find("decompression failed") == std::string::npos) break;
  }
  const std::string own = OwnLine("locked.zip");
  const std::string none = "encrypted member: no password given (--password)";
  const std::string wrong =
      "encrypted member: none of the passwords given opens it (Incorrect passphrase)";
  ExpectScan(dir_, {"-z", "locked.zip"},
             own + "locked.zip\\!1-packed: error: " + none + "\nlocked.zip\\!3-plain: error: " +
                 none + "\n",
             2);
  ExpectScan(dir_, {"-z", "--password", "nope", "locked.zip"},
             own + "locked.zip\\!1-packed: error: " + wrong + "\nlocked.zip\\!3-plain: error: " +
                 wrong + "\n",
             2);
  ExpectScan(dir_, {"-z", "--password", "nope", "--password", "secret", "locked.zip"},
             own + PackedText("locked.zip\\!1-packed", DecodedOf(Kind::Good), 100, "head") +
                 "locked.zip\\!3-plain: not packed\n",
             0);
}

// A wrong password given before the right one that passes the one-byte check: the member is
// read again with each password alone. Here each member has its own password, and "other",
// the second's, passes the first's check.
TEST_F(Archives, EachPasswordAloneAfterAWrongOneSeemsToFit) {
  Shell(std::string("python3 ") + PAKPEEK_TESTS_DIR + "/lay_zipcrypto.py two.zip "
        "1-packed=a/1-packed:secret:other 3-plain=a/3-plain:other");
  const std::string both =
      OwnLine("two.zip") + PackedText("two.zip\\!1-packed", DecodedOf(Kind::Good), 100, "head") +
      "two.zip\\!3-plain: not packed\n";
  ExpectScan(dir_, {"-z", "--password", "other", "--password", "secret", "two.zip"}, both, 0);
  ExpectScan(dir_, {"-z", "--password", "secret", "--password", "other", "two.zip"}, both, 0);
  const ProcessResult wrong = RunScan(dir_, {"-z", "--password", "x", "--password", "other",
                                             "two.zip"});
  ASSERT_TRUE(Finished(wrong));
  EXPECT_EQ(2, wrong.exitCode);
  EXPECT_NE(std::string::npos,
            wrong.out.find("two.zip\\!1-packed: error: encrypted member: none of the passwords "
                           "given opens it ("))
      << wrong.out;
}

// An encrypted 7z, its data or its directory too, is what the archive reader cannot open.
TEST_F(Archives, Encrypted7zIsSaidToBeUnsupported) {
  Shell("cd a && 7z a -bd -pinfected ../data.7z 1-packed >/dev/null && "
        "7z a -bd -pinfected -mhe=on ../all.7z 1-packed >/dev/null");
  const std::string unsupported = "7z encryption is not supported by the archive reader";
  for (const std::vector<std::string>& passwords :
       {std::vector<std::string>{}, {"--password", "infected"}}) {
    std::vector<std::string> args = {"-z"};
    args.insert(args.end(), passwords.begin(), passwords.end());
    args.insert(args.end(), {"data.7z", "all.7z"});
    const std::string all = OwnLine("all.7z");
    ExpectScan(dir_, args,
               OwnLine("data.7z") + "data.7z\\!1-packed: error: " + unsupported + "\n" +
                   all.substr(0, all.size() - 1) + "; archive error: " + unsupported + "\n",
               2);
  }
}

// A member of 256 MiB of zeros in a 256 KiB zip, and a zip of zips of 16 MiB each: both are
// cut off at the first limit, quickly, and a later file is still scanned. Expansion is what
// the decompressors make beyond what they read: a plain tar larger than --max-expand is read
// whole, and so is a sparse tar, whose holes count for nothing.
TEST_F(Archives, BombsAreCutOff) {
  Shell("python3 -c \"\nimport io, zipfile\n"
        "with zipfile.ZipFile('bomb.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    with z.open('zeros', 'w', force_zip64=True) as f:\n"
        "        for _ in range(256): f.write(bytes(1 << 20))\n"
        "inner = io.BytesIO()\n"
        "with zipfile.ZipFile(inner, 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    z.writestr('z', bytes(16 << 20))\n"
        "with zipfile.ZipFile('zips.zip', 'w', zipfile.ZIP_STORED) as z:\n"
        "    for k in range(8): z.writestr('i%d.zip' % k, inner.getvalue())\n\"");
  const std::string ratio = "expansion limit: the file expands past 67108864 bytes (--max-ratio)";
  // The file's own record says that a limit stopped its reading, and the summary counts it.
  const auto stopped = [this](const std::string& name, const std::string& why) {
    const std::string own = OwnLine(name);
    return own.substr(0, own.size() - 1) + "; archive error: " + why + "\n";
  };
  ExpectScan(dir_, {"-z", "bomb.zip", "a/1-packed"},
             stopped("bomb.zip", ratio) + "bomb.zip\\!zeros: error: " + ratio + "\n" +
                 OwnLine("a/1-packed"),
             2);
  EXPECT_NE(std::string::npos, ScanOutput(dir_, {"-z", "--summary-only", "bomb.zip"}, 2)
                                   .find("archive errors          1\n"));
  std::string zips = stopped("zips.zip", ratio);
  // Four inner zips expand by 64 MiB less what was read of them: the fifth passes the floor.
  for (int k = 0; k < 5; ++k) {
    const std::string name = "zips.zip\\!i" + N(k) + ".zip";
    if (k < 4) {
      zips += name + ": not packed\n" + name + "\\!z: not packed\n";
    } else {
      zips += name + ": error: " + ratio + "\n" + name + "\\!z: error: " + ratio + "\n";
    }
  }
  ExpectScan(dir_, {"-z", "zips.zip"}, zips, 2);
  // Bounded memory: the scanner's peak resident set on the bombs, as wait4 reports it, stays
  // far below what they expand to. The sanitizers' own memory (ThreadSanitizer's shadow,
  // AddressSanitizer's quarantine of freed blocks) is larger than the bound by itself.
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
  for (const char* bomb : {"bomb.zip", "zips.zip"}) {
    const ProcessResult run = RunScan(dir_, {"-z", bomb});
    ASSERT_TRUE(Finished(run));
    EXPECT_LT(run.peakResidentKb, 128 * 1024) << bomb << ", KiB";
  }
#endif
  const std::string expand = "expansion limit: the file expands past 1048576 bytes (--max-expand)";
  ExpectScan(dir_, {"-z", "--max-expand", "1MiB", "bomb.zip"},
             stopped("bomb.zip", expand) + "bomb.zip\\!zeros: error: " + expand + "\n", 2);
  Shell("head -c 3000000 /dev/urandom > big && bsdtar -cf plain.tar big a/1-packed");
  LaySparse("hole", 8u << 20, {{100, HeaderOf(Kind::Good)}});
  Shell("bsdtar --format pax -cf holes.tar hole a/1-packed");
  for (const char* name : {"plain.tar", "holes.tar"}) {
    SCOPED_TRACE(name);
    const std::string out = ScanOutput(dir_, {"-z", "--max-expand", "1MiB", name}, 0);
    EXPECT_EQ(std::string::npos, out.find("error")) << out;
    EXPECT_NE(std::string::npos, out.find(std::string(name) + "\\!a/1-packed: packed")) << out;
  }
  // Entries without data count too: 4096 empty directories pass 1 MiB at their 2049th.
  Shell("python3 -c \"\nimport tarfile\n"
        "with tarfile.open('dirs.tar.gz', 'w:gz') as t:\n"
        "    for k in range(4096):\n"
        "        i = tarfile.TarInfo('d%d' % k); i.type = tarfile.DIRTYPE; t.addfile(i)\n\"");
  ExpectScan(dir_, {"-z", "--max-expand", "1MiB", "dirs.tar.gz"},
             "dirs.tar.gz: not packed; archive error: " + expand + "\n", 2);
}

TEST_F(Archives, TruncatedCorruptAndNotArchives) {
  Shell("bsdtar -czf k.tar.gz a && head -c 200 k.tar.gz > cut.tar.gz && "
        "zip -qrX k.zip a && head -c 9000 k.zip > cut.zip && "
        "printf 'BZh9 is not a bzip2 stream' > fake.bz2 && cp a/3-plain plain");
  ExpectScan(dir_, {"-z", "cut.tar.gz"},
             "cut.tar.gz: not packed; archive error: truncated gzip input\n", 2);
  // A member whose headers claim 5000 bytes and whose data holds 100000: an error record of
  // its own, and the next member is read.
  Shell("python3 -c \"\nimport struct, zipfile\n"
        "with zipfile.ZipFile('lie.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    z.writestr('a', b'A' * 100000); z.writestr('b', b'B' * 1000)\n"
        "d = bytearray(open('lie.zip', 'rb').read())\n"
        "struct.pack_into('<I', d, d.find(b'PK\\x03\\x04') + 22, 5000)\n"
        "struct.pack_into('<I', d, d.find(b'PK\\x01\\x02') + 24, 5000)\n"
        "open('lie.zip', 'wb').write(d)\n\"");
  ExpectScan(dir_, {"-z", "lie.zip"},
             OwnLine("lie.zip") + "lie.zip\\!a: error: member streams 100000 bytes, its header "
                                  "says 5000\nlie.zip\\!b: not packed\n",
             2);
  ExpectScan(dir_, {"-z", "fake.bz2", "plain", "a/2-tampered"},
             OwnLine("fake.bz2") + OwnLine("plain") + OwnLine("a/2-tampered"), 0);
  // The zip cut in its second member: the first is read, the second fails, the reading ends.
  const ProcessResult run = RunScan(dir_, {"-z", "cut.zip"});
  ASSERT_TRUE(Finished(run));
  EXPECT_EQ(2, run.exitCode);
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(3u, lines.size()) << run.out;
  EXPECT_EQ("cut.zip: not packed; archive error: ", lines[0].substr(0, 36));
  EXPECT_EQ(PackedText("cut.zip\\!a/1-packed", DecodedOf(Kind::Good), 100, "head"),
            lines[1] + "\n");
  EXPECT_EQ("cut.zip\\!a/2-tampered: error: ", lines[2].substr(0, 30));
}

// The two fault inputs kept in tests/data/faults: a cab whose reader fails for good on its
// first member (asking it for anything more read a null pointer) and a xar whose reader then
// hands back empty blocks for ever (its fourth member, read by a fresh reader, does too). A
// failed reader is asked nothing more: the file's archive goes on with a fresh reader at the
// next member; the scan goes on.
TEST_F(Archives, FailedReaderIsAskedNothingMore) {
  Shell(std::string("cp '") + PAKPEEK_TEST_DATA + "/faults/repro-segv.cab' '" +
        PAKPEEK_TEST_DATA + "/faults/repro-hang.xar' . && chmod u+w repro-* && "
        "bsdtar -cf nest.tar repro-hang.xar");
  // The Windows builds' libarchive reads no xar (it has no XML parser): the xar is no archive.
  const bool xar = !e2e::WindowsPaths();
  ExpectScan(dir_, {"-z", "-j", "2", "repro-segv.cab", "repro-hang.xar", "a/1-packed"},
             OwnLine("repro-segv.cab") +
                 "repro-segv.cab\\!rain.exe: error: Invalid CFDATA\n"
                 "repro-segv.cab\\!note.txt: error: Invalid CFDATA\n"
                 "repro-hang.xar: not packed\n" +
                 (xar ? "repro-hang.xar\\!rain.exe: error: Decompressed size error\n"
                        "repro-hang.xar\\!note.txt: error: File decompression failed (-3)\n"
                        "repro-hang.xar\\!empty: too small (0 bytes)\n"
                        "repro-hang.xar\\!inner.zip: error: member data makes no progress\n"
                      : "") +
                 OwnLine("a/1-packed"),
             2);
  if (!xar) return;
  // Nested, the archive cannot be read again: it ends with its reader's failure.
  ExpectScan(dir_, {"-z", "nest.tar"},
             "nest.tar: not packed\n"
             "nest.tar\\!repro-hang.xar: not packed; archive error: Decompressed size error\n"
             "nest.tar\\!repro-hang.xar\\!rain.exe: error: Decompressed size error\n",
             2);
}

// Entries with no file-type bits are regular files: a cpio member of mode 0644 and the
// members GNU ar lays in its default (deterministic) mode, mode 644.
TEST_F(Archives, EntriesWithoutTypeBitsAreFiles) {
  Shell("python3 -c \"\nd = open('a/1-packed', 'rb').read()\n"
        "def newc(name, mode, data):\n"
        "    n = name.encode() + b'\\0'\n"
        "    fields = [1, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(n), 0]\n"
        "    out = b'070701' + b''.join(b'%08X' % v for v in fields) + n\n"
        "    out += b'\\0' * (-len(out) % 4) + data\n"
        "    return out + b'\\0' * (-len(out) % 4)\n"
        "open('m.cpio', 'wb').write(newc('p', 0o644, d) + newc('TRAILER!!!', 0, b''))\n\" && "
        "cp a/1-packed p && ar rcD m.a p");
  const std::string p = PackedText("m.cpio\\!p", DecodedOf(Kind::Good), 100, "head");
  ExpectScan(dir_, {"-z", "m.cpio"}, OwnLine("m.cpio") + p, 0);
  const std::string lines = ScanOutput(dir_, {"-z", "m.a"}, 0);
  EXPECT_NE(std::string::npos,
            lines.find(PackedText("m.a\\!p", DecodedOf(Kind::Good), 100, "head")))
      << lines;
}

// Memory that cannot be had, from the least address space the program starts in upwards:
// no run ends by a signal of the scanner's own, each line written is a whole record of the full run's names in its
// order, and standard error says only that memory or threads ran short.
TEST_F(Archives, MemoryThatCannotBeHad) {
  Shell("bsdtar -cJf k.tar.xz a && bsdtar -cjf k.tar.bz2 a && zip -qrX k.zip a && "
        "bsdtar -cf k.tar k.zip k.tar.xz k.tar.bz2 && head -c 4000000 /dev/zero > zeros && "
        "xz -9 -k zeros && cp -r a b");
  const std::string all = ScanOutput(dir_, {"-z", "."}, 0);
  std::vector<std::string> names;
  for (const std::string& line : Lines(all)) names.push_back(line.substr(0, line.find(": ")));
  uint64_t least = 0;
  for (uint64_t kib = 16384; kib <= 524288 && least == 0; kib += 4096) {
    if (StartsUnder(dir_, "ulimit -v " + std::to_string(kib))) least = kib;
  }
  if (least == 0) GTEST_SKIP() << "this build does not start in 512 MiB";
  for (uint64_t kib = least; kib <= least + 98304; kib += 4096) {
    for (const char* jobs : {"1", "4"}) {
      SCOPED_TRACE(std::to_string(kib) + " KiB, -j " + jobs);
      const ProcessResult run =
          RunLimited(dir_, "ulimit -v " + std::to_string(kib), {"-z", "-j", jobs, "."});
      // libarchive 3.6's xz reader keeps its close routine after its decoder could not be
      // set up for want of memory, and calls it on the state it has freed: that signal is
      // its fault, not the scanner's (it comes now and then with several workers), and what
      // was written before it must still be whole records.
      const bool archiveReaderCrashed = run.signal == SIGSEGV;
      if (archiveReaderCrashed) {
        ASSERT_FALSE(run.timedOut);
      } else {
        ASSERT_TRUE(Finished(run));
      }
      // libarchive ends the process itself, after its own line, when it cannot allocate the
      // text of an error (several workers' readers at once, too): the scanner makes that end
      // exit 2, never 1 ("nothing found") nor a signal.
      if (!archiveReaderCrashed &&
          run.err.find("Fatal Internal Error in libarchive") != std::string::npos) {
        EXPECT_EQ(2, run.exitCode);
        continue;
      }
      if (!archiveReaderCrashed) {
        EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 2) << run.exitCode;
      }
      EXPECT_TRUE(run.out.empty() || run.out.back() == '\n');
      size_t next = 0;
      for (const std::string& line : Lines(run.out)) {
        const std::string name = line.substr(0, line.find(": "));
        while (next < names.size() && names[next] != name) ++next;
        ASSERT_LT(next, names.size()) << "out of order or unknown: " << line;
      }
      // libarchive is loaded when -z asks for it: under the smallest limits it may not fit,
      // which is said before anything is scanned.
      for (const std::string& line : Lines(run.err)) {
        EXPECT_TRUE(line == "pakpeek-scan: not enough memory" ||
                    StartsWith(line, "pakpeek-scan: no worker thread could be started (") ||
                    line.find(" worker threads started (") != std::string::npos ||
                    (StartsWith(line, "pakpeek-scan: -z/--archives: cannot load libarchive (") &&
                     run.out.empty()))
            << line;
      }
    }
  }
}

// An archive's member records wait for its own record, which comes first and says how its
// reading ended; they are kept as they will be written, compressed, not as records: 100000
// members (one in 10000 packed) under an address space that their records alone would
// overflow, alone and inside a zip, the same bytes in every format and at every -j, and -l,
// -q and the summary reading them as they read records.
TEST_F(Archives, ManyMembersKeptSmall) {
  Shell("python3 -c \"\nimport gzip\nd = open('a/1-packed', 'rb').read()\n"
        "def header(name, size):\n"
        "    h = name.encode().ljust(100, b'\\0') + b'0000644\\0' * 3 + b'%011o\\0' % size\n"
        "    h += b'00000000000\\0' + b' ' * 8 + b'0' + b'\\0' * 100 + b'ustar\\x0000'\n"
        "    h = h.ljust(512, b'\\0')\n"
        "    s = b'%06o\\0 ' % sum(h)\n"
        "    return h[:148] + s + h[156:]\n"
        "out = []\n"
        "for k in range(100000):\n"
        "    data = d if k % 10000 == 5 else b''\n"
        "    out += [header('d/%06d' % k, len(data)), data, b'\\0' * (-len(data) % 512)]\n"
        "gzip.open('m.tar.gz', 'wb', 1).write(b''.join(out) + b'\\0' * 1024)\n\" && "
        "cp m.tar.gz n.tar.gz && zip -q0X o.zip m.tar.gz");
  std::string all = "m.tar.gz: not packed\n";
  std::string names;
  for (int k = 0; k < 100000; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "m.tar.gz\\!d/%06d", k);
    if (k % 10000 == 5) {
      all += PackedText(name, DecodedOf(Kind::Good), 100, "head");
      names += std::string(name) + "\n";
    } else {
      all += std::string(name) + ": too small (0 bytes)\n";
    }
  }
  ExpectScan(dir_, {"-z", "-j", "1", "m.tar.gz"}, all, 0);
  std::string both = all;
  std::string bothNames = names;
  for (const std::string* one : {&all, &names}) {
    std::string copy = *one;
    for (size_t at = 0; (at = copy.find("m.tar.gz", at)) != std::string::npos; at += 8) {
      copy[at] = 'n';
    }
    (one == &all ? both : bothNames) += copy;
  }
  ExpectScan(dir_, {"-z", "-j", "4", "m.tar.gz", "n.tar.gz"}, both, 0);
  ExpectScan(dir_, {"-z", "-j", "4", "-l", "m.tar.gz", "n.tar.gz"}, bothNames, 0);
  ExpectScan(dir_, {"-z", "-q", "m.tar.gz", "n.tar.gz"}, "", 0);
  const std::string json = ScanOutput(dir_, {"-z", "-j", "4", "--format", "json", "--summary",
                                             "m.tar.gz", "n.tar.gz"}, 0);
  EXPECT_EQ(200003u, Lines(json).size());
  EXPECT_NE(std::string::npos, json.find("\"archives\":2,\"members\":200000,")) << json.substr(
      json.rfind('\n', json.size() - 2));
  if (e2e::WindowsPaths()) return;
  uint64_t least = 0;
  for (uint64_t kib = 16384; kib <= 524288 && least == 0; kib += 4096) {
    if (StartsUnder(dir_, "ulimit -v " + std::to_string(kib))) least = kib;
  }
  if (least == 0) GTEST_SKIP() << "this build does not start in 512 MiB";
  // The records whole took about 190 MiB more than the program starts in; kept, 24 MiB.
  // One malloc arena: glibc would otherwise try (and fail) to map an arena of 64 MiB for the
  // worker at each allocation, which takes seconds in the kernel under this limit. Nested,
  // the members wait for their archive's record too, kept as well.
  std::string nested = "o.zip: not packed\n";
  for (const std::string& line : Lines(all)) nested += "o.zip\\!" + line + "\n";
  for (const auto& [name, lines] : {std::pair<std::string, const std::string*>{"m.tar.gz", &all},
                                    {"o.zip", &nested}}) {
    SCOPED_TRACE(name);
    const ProcessResult run = RunLimited(
        dir_, "export MALLOC_ARENA_MAX=1 && ulimit -v " + std::to_string(least + 49152),
        {"-z", "-j", "1", name});
    ASSERT_TRUE(Finished(run));
    EXPECT_EQ(0, run.exitCode) << run.err;
    EXPECT_TRUE(run.out == *lines) << run.out.size() << " bytes: " << run.err;
  }
}

// A stream whose decoder would need more than --max-memory is an archive error on its own
// record, read or not (the xz stream's dictionary edited to 1536 MiB, the issue's bomb: its
// header is refused before any of it is decoded); below the bound, all workers' decoders
// share it, waiting their turn, and every record is as without the bound.
TEST_F(Archives, DecoderMemoryIsBounded) {
  Shell("cp a/1-packed m && xz -T1 --lzma2=preset=0,dict=8MiB m && python3 -c \"\n"
        "d = bytearray(open('m.xz', 'rb').read())\n"
        "d[d.find(b'\\x21\\x01', 13) + 2] = 37\n"
        "open('h.xz', 'wb').write(d)\n\" && bsdtar -cf n.tar m.xz h.xz && mkdir many && "
        "for k in 1 2 3 4 5 6 7 8; do cp m.xz many/$k.xz; done");
  const std::string member =
      PackedText("m.xz\\!data", DecodedOf(Kind::Good), 100, "head");
  // Each reader holds 512 KiB beside its dictionary.
  const std::string limit = "archive error: decoder memory limit: the reader needs ";
  ExpectScan(dir_, {"-z", "m.xz", "h.xz"},
             "m.xz: not packed\n" + member + "h.xz: not packed; " + limit +
                 "1611137024 bytes, more than --max-memory (1073741824)\n",
             2);
  ExpectScan(dir_, {"-z", "--max-memory", "4M", "n.tar"},
             "n.tar: not packed\nn.tar\\!m.xz: not packed; " + limit +
                 "8912896 bytes, more than --max-memory (4194304)\nn.tar\\!h.xz: not packed; " +
                 limit + "1611137024 bytes, more than --max-memory (4194304)\n",
             2);
  const std::string all = ScanOutput(dir_, {"-z", "-j", "1", "many"}, 0);
  EXPECT_EQ(16u, Lines(all).size());
  ExpectScan(dir_, {"-z", "-j", "8", "--max-memory", "16M", "many"}, all, 0);
  ExpectScan(dir_, {"-z", "-j", "8", "--max-memory", "9M", "many"}, all, 0);
}

// Nested readers count in the same bound, 512 KiB each: eight files nested eight deep under
// 3 MiB at -j 8 take their turns (the first to come goes on past the bound rather than wait
// for the others), and every record is as without the bound.
TEST_F(Archives, NestedReadersCountInTheBound) {
  Shell("cp a/3-plain l0 && for k in 1 2 3 4 5 6 7 8; do "
        "bsdtar -czf l$k l$((k - 1)) && rm l$((k - 1)); done && mkdir n && "
        "for k in 1 2 3 4 5 6 7 8; do cp l8 n/$k; done");
  const std::string all = ScanOutput(dir_, {"-z", "-j", "1", "--archive-depth", "10", "n"}, 1);
  EXPECT_EQ(72u, Lines(all).size());
  for (const char* jobs : {"1", "8"}) {
    ExpectScan(dir_, {"-z", "-j", jobs, "--archive-depth", "10", "--max-memory", "3M", "n"}, all,
               1);
  }
}

// Under --whole a member's chunk shrinks with its depth (a few KiB from the tenth level on),
// so that a worker's nested chunks stay within its share: a file with a header 300 KiB in,
// packed 20 deep, is judged as it is one level deep, where its chunks are the largest.
TEST_F(Archives, DeepChunksUnderWholeFindTheSame) {
  Shell("head -c 307200 /dev/urandom > p && cat a/1-packed >> p && bsdtar -czf one.tar.gz p && "
        "cp p l0 && for k in $(seq 1 20); do bsdtar -czf l$k l$((k - 1)) && rm l$((k - 1)); "
        "done");
  const auto verdict = [](const std::string& lines) {
    const std::string last = Lines(lines).back();
    return last.substr(last.find(": "));
  };
  const std::string one = ScanOutput(dir_, {"-z", "--whole", "one.tar.gz"}, 0);
  const std::string deep =
      ScanOutput(dir_, {"-z", "--whole", "--archive-depth", "22", "-j", "16", "l20"}, 0);
  EXPECT_EQ(21u, Lines(deep).size());
  EXPECT_EQ(verdict(one), verdict(deep));
  EXPECT_EQ(0u, verdict(one).find(": packed")) << one;
}

// Member records of archives the printer does not wait for yet are bounded in bytes: nine
// archives of 20,000 empty members (about 8 MiB of records each) read at -j 9 wait their
// turns, the one the printer waits for going on, also under a small decoder budget where
// files wait for each other there too; the records are those of -j 1.
TEST_F(Archives, MemberRecordsWaitTheirTurn) {
  Shell("python3 -c \"\nimport tarfile\n"
        "with tarfile.open('m.tar.gz', 'w:gz', compresslevel=1) as t:\n"
        "    for i in range(20000): t.addfile(tarfile.TarInfo('d/%05d' % i))\n\" && "
        "mkdir nine && for k in 1 2 3 4 5 6 7 8 9; do cp m.tar.gz nine/$k.tar.gz; done");
  const std::string all = ScanOutput(dir_, {"-z", "-j", "1", "nine"}, 1);
  EXPECT_EQ(9u * 20001u, Lines(all).size());
  const ProcessResult nine = RunScan(dir_, {"-z", "-j", "9", "nine"});
  ASSERT_TRUE(Finished(nine));
  EXPECT_TRUE(all == nine.out);
  EXPECT_EQ(1, nine.exitCode);
  const ProcessResult tight = RunScan(dir_, {"-z", "-j", "9", "--max-memory", "1M", "nine"});
  ASSERT_TRUE(Finished(tight));
  EXPECT_TRUE(all == tight.out);
  EXPECT_EQ(1, tight.exitCode);
}

TEST_F(Archives, HostileNamesInEachFormat) {
  Shell("python3 -c \"\nimport io, tarfile\n"
        "t = tarfile.open('names.tar', 'w', format=tarfile.GNU_FORMAT, encoding='utf-8', "
        "errors='surrogateescape')\n"
        "for n in ['../../etc/passwd', '/abs/path', 'ctl\\x01\\x1b[31m\\nx', "
        "'bad\\udcff.bin', 'back\\\\\\\\slash\\\\\\\\!x']:\n"
        "    i = tarfile.TarInfo(n); i.size = 30; t.addfile(i, io.BytesIO(bytes(30)))\n"
        "t.close()\n\" && for f in 7zip newc zip ar; do bsdtar --format $f -cf names.$f "
        "@names.tar; done && bsdtar --format iso9660 -cf names.iso @names.tar 2>/dev/null");
  // Each format keeps what it can of the names, as its writer stored them: 7z keeps UTF-16
  // (the stray byte became U+FFFD on the way in); zip marks names UTF-8, and the one that is
  // not comes out as its bytes, as does the '\' that libarchive would take for '/' (the names
  // of a zip on disk are read from its directory); ISO 9660 has no "..", no root
  // and no stray byte in its Joliet names, which its reader prefers; ar keeps base names.
  const struct {
    const char* name;
    std::vector<std::string> shown;
    const char* badJson;   // the JSON member list of the fourth, nullptr: not checked
    const char* badBytes;  // its member_bytes, "" when there is none
  } formats[] = {
      {"names.tar",
       {"../../etc/passwd", "/abs/path", "ctl\\x01\\x1b[31m\\nx", "bad\\xff.bin",
        "back\\\\slash\\\\!x"},
       "[\"bad\xEF\xBF\xBD.bin\"]", "[\"YmFk/y5iaW4=\"]"},
      {"names.newc",
       {"../../etc/passwd", "/abs/path", "ctl\\x01\\x1b[31m\\nx", "bad\\xff.bin",
        "back\\\\slash\\\\!x"},
       "[\"bad\xEF\xBF\xBD.bin\"]", "[\"YmFk/y5iaW4=\"]"},
      {"names.7zip",
       {"../../etc/passwd", "/abs/path", "ctl\\x01\\x1b[31m\\nx", "bad\xEF\xBF\xBD.bin",
        "back\\\\slash\\\\!x"},
       "[\"bad\xEF\xBF\xBD.bin\"]", ""},
      {"names.zip",
       {"../../etc/passwd", "/abs/path", "ctl\\x01\\x1b[31m\\nx", "bad\\xff.bin",
        "back\\\\slash\\\\!x"},
       "[\"bad\xEF\xBF\xBD.bin\"]", "[\"YmFk/y5iaW4=\"]"},
      {"names.ar",
       {"passwd", "path", "ctl\\x01\\x1b[31m\\nx", "bad\\xff.bin", "back\\\\slash\\\\!x"},
       nullptr, ""},
  };
  // The Windows builds read a name stored with no character set (tar, cpio, ar) in the ANSI
  // code page, 1252 under Wine, as Windows archivers do: the stray byte is a "\xC3\xBF".
  const bool codePage = e2e::WindowsPaths();
  for (const auto& f : formats) {
    SCOPED_TRACE(f.name);
    const bool bytes = codePage && std::string(f.name) != "names.zip" &&
                       std::string(f.shown[3]) == "bad\\xff.bin";
    std::string expected = OwnLine(f.name);
    for (const std::string& shown : f.shown) {
      const std::string read = bytes && shown == f.shown[3] ? "bad\xC3\xBF.bin" : shown;
      expected += std::string(f.name) + "\\!" + read + ": not packed\n";
    }
    ExpectScan(dir_, {"-z", f.name}, expected, 1);
    if (f.badJson == nullptr) continue;
    const std::vector<std::string> json =
        Lines(ScanOutput(dir_, {"-z", "-f", "json", f.name}, 1));
    ASSERT_EQ(6u, json.size());
    EXPECT_EQ("[\"ctl\\u0001\\u001b[31m\\nx\"]", JsonToken(json[3], "member"));
    EXPECT_EQ(bytes ? "[\"bad\xC3\xBF.bin\"]" : f.badJson, JsonToken(json[4], "member"));
    EXPECT_EQ(bytes ? "" : f.badBytes, JsonToken(json[4], "member_bytes"));
  }
  const std::string iso = ScanOutput(dir_, {"-z", "names.iso"}, 1);
  EXPECT_NE(std::string::npos, iso.find("names.iso\\!ctl\\x01\\x1b[31m\\nx: not packed\n")) << iso;
  EXPECT_EQ(std::string::npos, iso.find("\\!../")) << iso;
  // Nothing was made from a name.
  EXPECT_FALSE(std::filesystem::exists(Path("abs")));
  EXPECT_FALSE(std::filesystem::exists(Path("etc")));
  EXPECT_FALSE(std::filesystem::exists("/abs/path"));
}

TEST_F(Archives, SummaryCountsArchivesAndMembers) {
  Shell("zip -qrX k.zip a && cd a && zip -qX -P secret ../locked.zip 3-plain");
  const std::string table = ScanOutput(dir_, {"-z", "--summary-only", "k.zip", "locked.zip"}, 2);
  for (const char* row : {"files                   2\n", "archives                2\n",
                          "members                 4\n", "members packed          1\n",
                          "members tampered        1\n", "members not packed      1\n",
                          "members error           1\n",
                          "archive errors          0\n"}) {
    EXPECT_NE(std::string::npos, table.find(row)) << row << " in\n" << table;
  }
  const std::string json =
      ScanOutput(dir_, {"-z", "--summary-only", "--format", "json", "k.zip", "locked.zip"}, 2);
  EXPECT_NE(std::string::npos,
            json.find("\"archives\":2,\"members\":4,\"member_statuses\":{\"packed\":1,"
                      "\"tampered\":1,\"not_packed\":1,\"error\":1},\"archive_errors\":0"))
      << json;
  EXPECT_EQ(std::string::npos, ScanOutput(dir_, {"--summary-only", "k.zip"}, 1).find("members"));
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
    SCOPED_TRACE(Describe(args));
    const ProcessResult run = RunScan(dir_, args);
    ASSERT_TRUE(Finished(run));
    EXPECT_EQ(2, run.exitCode);
    EXPECT_EQ("", run.out);
    EXPECT_EQ(std::string("pakpeek-scan: ") + c.message +
                  "\nTry 'pakpeek-scan --help' for more information.\n",
              run.err);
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

// The first word of each line of a hashing tool run on names in cwd, in their order.
std::vector<std::string> DigestsBy(const std::string& tool, const std::string& cwd,
                                   const std::vector<std::string>& names) {
  std::vector<std::string> command = {tool};
  command.insert(command.end(), names.begin(), names.end());
  const ProcessResult run = RunProcess(command, cwd, kTimeoutMs);
  EXPECT_TRUE(run.started && !run.timedOut && run.exitCode == 0) << tool << ": " << run.err;
  std::vector<std::string> digests;
  for (const std::string& line : Lines(run.out)) digests.push_back(line.substr(0, line.find(' ')));
  return digests;
}

// --hash adds each digest to every record, as sha256sum, sha1sum and md5sum give it: after
// the path in text, by its name in JSON, as the last columns of CSV; in every mode, for a
// file too small to judge and an empty one, never for one that cannot be read.
TEST_F(Scan, HashesAsTheSystemToolsGiveThem) {
  LayPacked("p");
  LaySparse("big", 3u << 20, {{(3u << 20) - 9000, HeaderOf(Kind::Good)}, {1234567, {7, 8, 9}}});
  Lay("tiny", fixture::Filled(5, 1));
  Lay("empty", {});
  const std::vector<std::string> names = {"p", "big", "tiny", "empty"};
  const std::vector<std::string> sha256 = DigestsBy("sha256sum", dir_, names);
  const std::vector<std::string> sha1 = DigestsBy("sha1sum", dir_, names);
  const std::vector<std::string> md5 = DigestsBy("md5sum", dir_, names);
  ASSERT_EQ(4u, sha256.size());
  ASSERT_EQ(4u, md5.size());
  for (const char* mode : {"-j4", "--deep", "--window", "--whole"}) {
    std::vector<std::string> args = {"--hash=sha256,md5", "--format", "json", mode};
    args.insert(args.end(), names.begin(), names.end());
    const std::vector<std::string> lines = Lines(ScanOutput(dir_, args, 0));
    ASSERT_EQ(4u, lines.size()) << mode;
    for (size_t k = 0; k < 4; ++k) {
      EXPECT_EQ("\"" + sha256[k] + "\"", JsonToken(lines[k], "sha256")) << mode << lines[k];
      EXPECT_EQ("\"" + md5[k] + "\"", JsonToken(lines[k], "md5")) << mode << lines[k];
    }
  }
  // Without --hash the records are as they were; with it they are the same but the digests.
  const std::string plain = ScanOutput(dir_, {"--format", "json", "p"}, 0);
  EXPECT_EQ(plain.substr(0, plain.find(",\"status\"")) + ",\"sha1\":\"" + sha1[0] + "\"" +
                plain.substr(plain.find(",\"status\"")),
            ScanOutput(dir_, {"--hash", "SHA1", "--format", "json", "p"}, 0));
  ExpectScan(dir_, {"--hash", "sha256,sha1,sha256", "tiny"},
             "tiny sha256=" + sha256[2] + " sha1=" + sha1[2] + ": too small (5 bytes)\n", 1);
  const std::string csv = ScanOutput(dir_, {"--hash", "md5,sha256", "--format", "csv", "p"}, 0);
  EXPECT_EQ(0u, csv.find(std::string(kCsvHeader, sizeof kCsvHeader - 3) + ",md5,sha256\r\n"));
  EXPECT_NE(std::string::npos, csv.find("," + md5[0] + "," + sha256[0] + "\r\n")) << csv;
  const ProcessResult missing = RunScan(dir_, {"--hash", "md5", "--format", "json", "missing"});
  EXPECT_EQ("{\"path\":\"missing\",\"size\":null,\"md5\":null,\"status\":\"error\","
            "\"error\":\"no such file or directory\"}\n",
            missing.out);
  const ProcessResult bad = RunScan(dir_, {"--hash", "sha256,crc32", "p"});
  EXPECT_EQ(2, bad.exitCode);
  EXPECT_EQ("pakpeek-scan: --hash: 'crc32' is none of sha256, sha1 and md5\n"
            "Try 'pakpeek-scan --help' for more information.\n",
            bad.err);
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

// ---- Standard input as data ---------------------------------------------------------------

// "-" is standard input read as one file's bytes: named "-", its size what was read, its
// tail window the last 65528 bytes, with or without -z; a file named "-" is "./-".
TEST_F(Scan, StandardInputAsOneFile) {
  LayPacked("p");
  LaySparse("long", 5u << 20, {{(5u << 20) - 5000, HeaderOf(Kind::Good)}});
  Lay("empty", {});
  const Decoded good = DecodedOf(Kind::Good);
  ExpectScan(dir_, {"-"}, PackedText("-", good, 100, "head"), 0, "p");
  ExpectScan(dir_, {"--format", "json", "-"},
             PackedJson("-", 5u << 20, good, (5u << 20) - 5000, "tail"), 0, "long");
  ExpectScan(dir_, {"--whole", "-"}, PackedText("-", good, (5u << 20) - 5000, "tail"), 0, "long");
  ExpectScan(dir_, {"-"}, "-: too small (0 bytes)\n", 1, "empty");
  ExpectScan(dir_, {"p", "-", "./p"},
             PackedText("p", good, 100, "head") + "-: too small (0 bytes)\n" +
                 PackedText("./p", good, 100, "head"),
             0, "empty");
  if (!e2e::WindowsPaths()) {
    LayPacked("-");
    ExpectScan(dir_, {"./-"}, PackedText("./-", good, 100, "head"), 0);
  }
  for (const std::vector<std::string>& twice :
       {std::vector<std::string>{"--files-from", "-", "-"}, {"-", "p", "-"}}) {
    const ProcessResult run = RunScan(dir_, twice, "p");
    EXPECT_EQ(2, run.exitCode) << Describe(twice);
    EXPECT_EQ("", run.out) << Describe(twice);
  }
}

// Members are hashed as they stream by: the same digests as the files they were laid from,
// in a zip, a tar.gz, and a tar inside a zip; and so are the archive and its members read
// from standard input (-z -).
TEST_F(Archives, MembersHashedAsTheyPass) {
  Shell("bsdtar -cf in.tar a && zip -qrX k.zip a in.tar && bsdtar -czf k.tgz a");
  // The three, and in.tar, a member that is an archive (in k.zip).
  const std::vector<std::string> members = {"a/1-packed", "a/2-tampered", "a/3-plain", "in.tar"};
  const std::vector<std::string> sha256 = DigestsBy("sha256sum", dir_, members);
  const std::vector<std::string> md5 = DigestsBy("md5sum", dir_, members);
  const std::string k = DigestsBy("sha256sum", dir_, {"k.zip"})[0];
  const std::string kmd5 = DigestsBy("md5sum", dir_, {"k.zip"})[0];
  for (const std::vector<std::string>& input :
       {std::vector<std::string>{"k.zip"}, {"k.tgz"}, {"-"}}) {
    std::vector<std::string> args = {"-z", "--hash", "sha256,md5", "--format", "json"};
    args.insert(args.end(), input.begin(), input.end());
    SCOPED_TRACE(Describe(args));
    const ProcessResult run = RunScan(dir_, args, input[0] == "-" ? "k.zip" : "");
    ASSERT_TRUE(Finished(run));
    EXPECT_EQ(0, run.exitCode);
    size_t matched = 0;
    for (const std::string& line : Lines(run.out)) {
      const size_t at = line.find("\"member\":[");
      const std::string member =
          at == std::string::npos ? "" : line.substr(at, line.find(']', at) - at + 1);
      if (member.empty()) {
        if (input[0] != "k.tgz") {
          EXPECT_EQ("\"" + k + "\"", JsonToken(line, "sha256")) << line;
          EXPECT_EQ("\"" + kmd5 + "\"", JsonToken(line, "md5")) << line;
        }
        continue;
      }
      for (size_t m = 0; m < members.size(); ++m) {
        if (member.find("\"" + members[m] + "\"]") == std::string::npos) continue;
        EXPECT_EQ("\"" + sha256[m] + "\"", JsonToken(line, "sha256")) << line;
        EXPECT_EQ("\"" + md5[m] + "\"", JsonToken(line, "md5")) << line;
        ++matched;
      }
    }
    // In k.zip: the three, in.tar and the three inside it.
    EXPECT_EQ(input[0] == "k.tgz" ? 3u : 7u, matched) << run.out;
  }
  // Standard input with -z: named "-", its members after it.
  const ProcessResult text = RunScan(dir_, {"-z", "-"}, "k.tgz");
  ASSERT_TRUE(Finished(text));
  EXPECT_EQ("-: not packed\n" + MemberLines("-", "a/"), text.out);
}

// ---- Walk filters -------------------------------------------------------------------------

// --exclude matches a name, or the path below the starting point; --max-depth counts levels
// below it. What they leave out has no record, and the summary counts it; a path given is
// scanned whatever the filters say.
TEST_F(Scan, ExcludeAndMaxDepthLeaveOut) {
  for (const char* d : {"t", "t/.git", "t/a", "t/a/b", "t/cache", "t/cache/tmp", "t/x",
                        "t/x/cache", "t/x/cache/tmp"}) {
    MakeDirectory(d);
  }
  for (const char* f : {"t/top.exe", "t/.git/obj", "t/a/one.exe", "t/a/note.log", "t/a/b/two.exe",
                        "t/cache/tmp/x.exe", "t/x/cache/tmp/y.exe"}) {
    LayPacked(f);
  }
  const struct {
    std::vector<std::string> args;
    const char* names;
    int excluded;
  } cases[] = {
      {{}, "t/.git/obj\nt/a/b/two.exe\nt/a/note.log\nt/a/one.exe\nt/cache/tmp/x.exe\n"
           "t/top.exe\nt/x/cache/tmp/y.exe\n", 0},
      {{"--exclude", ".git", "--exclude=cache/tmp", "--exclude", "*.log"},
       "t/a/b/two.exe\nt/a/one.exe\nt/top.exe\nt/x/cache/tmp/y.exe\n", 3},
      {{"--exclude", "a/*"}, "t/.git/obj\nt/cache/tmp/x.exe\nt/top.exe\nt/x/cache/tmp/y.exe\n",
       3},
      {{"--exclude", "**/tmp/*.exe"}, "t/.git/obj\nt/a/b/two.exe\nt/a/note.log\nt/a/one.exe\n"
                                     "t/top.exe\n", 2},
      {{"--max-depth", "1"}, "t/top.exe\n", 4},
      {{"--max-depth", "2"}, "t/.git/obj\nt/a/note.log\nt/a/one.exe\nt/top.exe\n", 3},
      {{"--max-depth", "0"}, "", 5},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "-l");
    args.push_back("t");
    ExpectScan(dir_, args, c.names, c.names[0] != 0 ? 0 : 1);
    args[0] = "--summary-only";
    args.insert(args.begin(), {"--format", "json"});
    const std::string summary = ScanOutput(dir_, args, -1);
    const std::string excluded = c.args.empty() ? "" : ",\"excluded\":" + N(c.excluded);
    EXPECT_NE(std::string::npos,
              summary.find("\"skipped\":0,\"embedded\":0" + excluded + ",\"formats\""))
        << Describe(args) << summary;
  }
  // --max-depth 0 leaves out each entry of t, 5 of them: "excluded" as the table shows it.
  EXPECT_NE(std::string::npos, ScanOutput(dir_, {"--summary-only", "--max-depth", "0", "t"}, 1)
                                   .find("embedded                0\nexcluded                5\n"));
  ExpectScan(dir_, {"-l", "--exclude", "*.log", "--max-depth", "0", "t/a/note.log"},
             "t/a/note.log\n", 0);
}

// -x: a directory of another file system than the starting point's is not entered.
TEST_F(Scan, OneFileSystemStaysOnItsDevice) {
  SKIP_UNDER_WINE();
  // A directory of this system with another file system mounted below it.
  for (const char* root : {"/dev", "/run", "/sys", "/proc"}) {
    struct stat top;
    if (stat(root, &top) != 0) continue;
    uint64_t mounts = 0;
    for (const auto& entry : std::filesystem::directory_iterator(
             root, std::filesystem::directory_options::skip_permission_denied)) {
      struct stat below;
      if (lstat(entry.path().c_str(), &below) == 0 && S_ISDIR(below.st_mode) &&
          below.st_dev != top.st_dev) {
        ++mounts;
      }
    }
    if (mounts == 0) continue;
    const std::vector<std::string> args = {"--summary-only", "--format", "json", "--max-depth",
                                           "2", "-x", root};
    const std::string summary = RunScan(dir_, args).out;
    const size_t at = summary.find("\"excluded\":");
    ASSERT_NE(std::string::npos, at) << summary;
    EXPECT_GE(std::stoull(summary.substr(at + 11)), mounts) << root << ": " << summary;
    const std::string all = RunScan(dir_, {"--summary-only", "--format", "json", root}).out;
    EXPECT_EQ(std::string::npos, all.find("\"excluded\"")) << all;
    return;
  }
  GTEST_SKIP() << "no directory here with another file system below it";
}

// A member's header with a checksum mismatch is counted with the headers, while the file
// rows count the zip on disk alone.
TEST_F(Archives, SummaryCountsMembersChecksumMismatches) {
  Bytes damaged = fixture::SampleWin32Pe();
  damaged[0x3E0 + 31] ^= 1;  // the checksum, the header's last byte
  Lay("d.exe", damaged);
  Shell("zip -qX m.zip d.exe");
  const std::string table = ScanOutput(dir_, {"-z", "--summary-only", "m.zip"}, 0);
  for (const char* row : {"files                   1\n", "damaged                 0\n",
                          "not packed              1\n", "checksum mismatches     1\n",
                          "members damaged         1\n", "format win32/pe         1\n"}) {
    EXPECT_NE(std::string::npos, table.find(row)) << row << " in\n" << table;
  }
}

}  // namespace

// A big zip on disk is read in ranges of its entries side by side; the hooked build cuts any
// zip into ranges of PAKPEEK_SCAN_TEST_ZIP_RANGE entries (0: one reader) and says how it read
// each on standard error. Read in ranges, a zip gives the bytes and exit code of the one
// reader: a member that fails, encrypted ones, one read again with each password, a nested
// archive, a directory, a link, names libarchive would change, a directory whose sizes and
// names lie, and a zip64 one. A zip the ranges could read otherwise (entries that share a
// start, data in front) is left to the one reader.
TEST_F(Archives, ZipInRangesReadsAsOneReader) {
  const std::vector<std::string> hooked = HookedScanCommand();
  if (hooked.empty()) GTEST_SKIP() << "no hooked build of the scanner under test";
  // The Windows builds' hooked scanner has the walk's hooks alone.
  if (e2e::WindowsPaths()) GTEST_SKIP() << "the zip's hooks are in the POSIX hooked build";
  Shell("bsdtar -czf inner.tar.gz a && cd a && zip -qX -P infected ../locked.zip * && cd .. && "
        "python3 " + std::string(PAKPEEK_TESTS_DIR) + "/lay_zipcrypto.py two.zip "
        "1-packed=a/1-packed:secret:other 3-plain=a/3-plain:other && python3 -c \"\n"
        "import struct, zipfile\n"
        "def lay(name, entries):\n"
        "    with zipfile.ZipFile(name, 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "        for n, data, attr in entries:\n"
        "            i = zipfile.ZipInfo(n); i.create_system = 3; i.external_attr = attr << 16\n"
        "            i.compress_type = zipfile.ZIP_DEFLATED; z.writestr(i, data)\n"
        "files = [(n, open('a/' + n, 'rb').read(), 0o100644)\n"
        "         for n in ('1-packed', '2-tampered', '3-plain')]\n"
        "entries = files + [('inner.tar.gz', open('inner.tar.gz', 'rb').read(), 0o100644),\n"
        "    ('bad', bytes(range(256)) * 64, 0o100644), ('dir/', b'', 0o40755),\n"
        "    ('link', b'1-packed', 0o120777), ('x\\\\\\\\!y.exe', files[0][1], 0o100644)] + files\n"
        "lay('mixed.zip', entries)\n"
        "at = zipfile.ZipFile('mixed.zip').getinfo('bad').header_offset\n"
        "d = bytearray(open('mixed.zip', 'rb').read())\n"
        "d[at + 60:at + 90] = bytes(30)\n"
        "open('mixed.zip', 'wb').write(d)\n"
        "lay('lie.zip', files + files)\n"
        "d = bytearray(open('lie.zip', 'rb').read())\n"
        "cd = d.find(b'PK\\x01\\x02')\n"
        "struct.pack_into('<I', d, cd + 24, 5000)\n"
        "second = d.find(b'PK\\x01\\x02', cd + 4)\n"
        "d[second + 46:second + 48] = b'2-'\n"
        "d[second + 48:second + 49] = b'X'\n"
        "open('lie.zip', 'wb').write(d)\n"
        "lay('shared.zip', files)\n"
        "d = bytearray(open('shared.zip', 'rb').read())\n"
        "cd = d.find(b'PK\\x01\\x02'); end = d.find(b'PK\\x05\\x06')\n"
        "first = d[cd:d.find(b'PK\\x01\\x02', cd + 4)]\n"
        "d[end:end] = first; end += len(first)\n"
        "struct.pack_into('<HHI', d, end + 8, 4, 4, end - cd)\n"
        "open('shared.zip', 'wb').write(d)\n"
        "open('stub.zip', 'wb').write(b'MZ' + bytes(4094) + open('lie.zip', 'rb').read())\n"
        "with zipfile.ZipFile('wide.zip', 'w') as z:\n"
        "    for i in range(65536): z.writestr('%05d' % i, b'PK' if i % 1000 else b'')\n\"");
  const auto run = [&](const std::string& range, const std::vector<std::string>& args) {
    std::vector<std::string> command = {"env", "PAKPEEK_SCAN_TEST_ZIP_RANGE=" + range,
                                        "PAKPEEK_SCAN_TEST_ZIP_SAY=1"};
    command.insert(command.end(), hooked.begin(), hooked.end());
    command.insert(command.end(), args.begin(), args.end());
    return RunProcess(command, dir_, kTimeoutMs);
  };
  const std::vector<std::vector<std::string>> options = {
      {"-z"},
      {"-z", "-j", "3", "--password", "other", "--password", "secret", "--password", "infected"},
      {"-z", "-j", "2", "--whole", "-f", "json", "--hash", "sha256", "--password", "infected"},
      {"-z", "-l"},
      {"-z", "-q"},
      {"-z", "--summary", "-f", "csv", "--password", "secret"},
  };
  const struct {
    const char* zip;
    const char* ranges;  // how the hooked build, ranges of 3 entries, reads it
  } zips[] = {
      {"mixed.zip", "zip: ranges 4\n"},   {"locked.zip", "zip: ranges 1\n"},
      {"two.zip", "zip: ranges 1\n"},     {"lie.zip", "zip: ranges 2\n"},
      {"shared.zip", "zip: one reader\n"}, {"stub.zip", "zip: one reader\n"},
  };
  for (const auto& zip : zips) {
    // A zip left to the one reader is read so under every option alike.
    const bool inRanges = std::string(zip.ranges) != "zip: one reader\n";
    for (const std::vector<std::string>& words : options) {
      if (!inRanges && &words != &options[0]) continue;
      std::vector<std::string> args = words;
      args.push_back(zip.zip);
      SCOPED_TRACE(Describe(args));
      const ProcessResult one = run("0", args);
      ASSERT_TRUE(Finished(one));
      for (const char* range : {"1", "3"}) {
        const ProcessResult split = run(range, args);
        ASSERT_TRUE(Finished(split));
        EXPECT_TRUE(one.out == split.out) << range << ":\n" << one.out << "---\n" << split.out;
        EXPECT_EQ(one.exitCode, split.exitCode);
        // Standard error too (-l's errors, the table beside CSV), after the line of the hook.
        const size_t said = split.err.find('\n') + 1;
        EXPECT_EQ(one.err, split.err.substr(said));
        if (std::string(range) == "3") {
          EXPECT_EQ(zip.ranges, split.err.substr(0, said));
        }
      }
    }
  }
  // What the ranges read: every kind of member above, and names as the directory stores them.
  const std::string mixed = run("3", {"-z", "mixed.zip"}).out;
  for (const char* line : {"mixed.zip\\!inner.tar.gz\\!a/1-packed: packed",
                           "mixed.zip\\!bad: error: ", "mixed.zip\\!x\\\\!y.exe: packed"}) {
    EXPECT_NE(std::string::npos, mixed.find(line)) << line << " in\n" << mixed;
  }
  EXPECT_EQ(std::string::npos, mixed.find("link")) << mixed;
  // 65,536 entries take a zip64 end; the ranges read it as the one reader does.
  const ProcessResult wide = run("0", {"-z", "wide.zip"});
  ASSERT_TRUE(Finished(wide));
  EXPECT_EQ(65537u, Lines(wide.out).size());
  const ProcessResult cut = run("5000", {"-z", "-j", "4", "wide.zip"});
  ASSERT_TRUE(Finished(cut));
  EXPECT_TRUE(wide.out == cut.out);
  EXPECT_EQ(wide.exitCode, cut.exitCode);
  EXPECT_EQ("zip: ranges 14\n", cut.err);
}
