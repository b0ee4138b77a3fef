// What the scanner's end-to-end runners share: running pakpeek-scan and reading its records
// back, the headers they lay and the records those give, and the fixtures that lay files in a
// fresh directory for each test. Each area of the scanner has a runner of its own
// (scan_e2e_*_test.cc), so that ctest runs them side by side; the load cases, the costly
// ones, are one more runner beside them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "fixture.h"
#include "process.h"

namespace scan_e2e {

using e2e::kTimeoutMs;
using e2e::Visible;
using fixture::Bytes;
using fixture::PackerHeaderOf;

constexpr uint64_t kWindow = 65528;
constexpr uint64_t kLarge = 300000;  // two reads: more than 131056 bytes
constexpr uint64_t kMid = 100000;    // one read: both windows in one buffer
constexpr char kCsvHeader[] =
    "path,size,status,error,offset,where,version,format,format_name,method,method_name,level,"
    "header_size,checksum_stored,checksum_computed,checksum_ok,uncompressed_length,"
    "compressed_length,original_size,filter,filter_parameter,rtm32_stub,magic,tamper,damage,"
    "magic_only,embedded,release\r\n";

// POSIX only: the redirections, descriptors, pipes and file types these cases set up have no
// Windows form.
#define SKIP_UNDER_WINE()                                                      \
  if (e2e::WindowsPaths()) GTEST_SKIP() << "POSIX descriptors and file types"

// ---- Running the scanner ------------------------------------------------------------------

// The words of the scanner command: PAKPEEK_SCAN_COMMAND when set, else the built program.
std::vector<std::string> ScanCommand();

// The scanner built with its test hooks, for the cases that need one; empty when the scanner
// under test is another build (PAKPEEK_SCAN_COMMAND) without PAKPEEK_SCAN_HOOKED_COMMAND.
std::vector<std::string> HookedScanCommand();

// The arguments as a failure message shows them.
std::string Describe(const std::vector<std::string>& args);

// Why a Windows build cannot be given a file of this name, or nullptr when it can.
const char* WindowsCannotName(const std::string& name);

// One run of prefix + the scanner + args in cwd, with inputPath (if any) as standard input.
// Under Wine its separators are read back as '/'.
ProcessResult RunScanAs(const std::vector<std::string>& prefix, const std::string& cwd,
                        const std::vector<std::string>& args,
                        const std::string& inputPath = "");

ProcessResult RunScan(const std::string& cwd, const std::vector<std::string>& args,
                      const std::string& inputPath = "");

// A run through sh -c script, the scanner and its arguments as "$0" "$@".
ProcessResult RunScanThrough(const std::string& cwd, const std::string& script,
                             const std::vector<std::string>& args);

// The scanner run by a shell that sets limits (ulimit commands joined by &&) first.
ProcessResult RunLimited(const std::string& cwd, const std::string& limits,
                         const std::vector<std::string>& args);

// Whether this build starts at all under the limits: a sanitizer build reserves far more
// address space than any of them allows.
bool StartsUnder(const std::string& cwd, const std::string& limits);

// The run ended by itself, without a signal, before the hang guard.
::testing::AssertionResult Finished(const ProcessResult& run);

// Runs the scanner and checks exactly its standard output, its exit code and a silent
// standard error.
void ExpectScan(const std::string& cwd, const std::vector<std::string>& args,
                const std::string& out, int code, const std::string& inputPath = "");

// Runs the scanner on a command line it must refuse: exit 2, nothing on standard output, and
// on standard error "pakpeek-scan: " said, then the line that points to --help. A Windows
// build's standard error is read back with each '\' as '/'.
void ExpectRefused(const std::string& cwd, const std::vector<std::string>& args,
                   const std::string& said);

// Standard output of a run that must succeed with code, any code when it is -1 (stderr
// silent).
std::string ScanOutput(const std::string& cwd, const std::vector<std::string>& args, int code);

// The first word of each line of a hashing tool run on names in cwd, in their order.
std::vector<std::string> DigestsBy(const std::string& tool, const std::string& cwd,
                                   const std::vector<std::string>& names);

// ---- Reading a record back ----------------------------------------------------------------

std::vector<std::string> Lines(const std::string& text);

bool StartsWith(const std::string& text, const std::string& start);

// The raw token after "key": in a JSON line (a quoted string keeps its quotes); "" when the
// key is missing. Keys are unique within the records this looks into.
std::string JsonToken(const std::string& line, const std::string& key);

// Decodes the JSON string that opens at text[*at] (a quote) into UTF-8 bytes and moves *at
// past its closing quote; false when it is not a well-formed JSON string.
bool DecodeJsonString(const std::string& text, size_t* at, std::string* into);

// ---- The headers laid, and the records they give ------------------------------------------

// A version-13 win32/pe header: nrv2b/le32 level 7, lengths 7372 / 3466 / 7782 (they fit a
// file of 4096 bytes), filter 38/1; its sound checksum is 83.
fixture::HeaderValues GoodValues();

// The kinds of header laid: sound, the same with stored checksum 12, and a version-9 one
// (linux/i386, no checksum) with the same lengths.
enum class Kind { Good, BadSum, Old };

Bytes HeaderOf(Kind kind);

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
  // The header is no program of the file's kind (a win32/pe or linux/i386 one in data of
  // no known kind, as the sparse files laid are): judged records mark it.
  bool embedded = false;
};

// The laid kinds decoded, as embedded ones: LaySparse's files are of no known kind.
Decoded DecodedOf(Kind kind);

std::string N(int64_t value);
std::string N(uint64_t value);
std::string N(int value);

// The JSON "header" object of a record with a header.
std::string HeaderJson(const Decoded& d, uint64_t offset, const char* where, bool rtm32,
                       const char* magic = "55505821");

// A whole JSON line of a file with a header whose path needs no escaping: packed, or damaged
// by its checksum (judged, outside --window); candidates is the inside of the --whole list,
// or "" without it.
std::string PackedJson(const std::string& path, uint64_t size, const Decoded& d,
                       uint64_t offset, const char* where, bool rtm32 = false,
                       const std::string& candidates = "", bool judged = true);

// A record without a header; magics counts the magics that start none.
std::string PlainJson(const std::string& path, uint64_t size, const char* status,
                      uint64_t magics = 0);

std::string ErrorJson(const std::string& path, const char* message);

std::string CandidateJson(uint64_t offset, Kind kind);

// The text line of a packed file (damaged by its checksum when it does not match, judged,
// and then marked embedded as d says) whose path needs no escaping.
std::string PackedText(const std::string& shown, const Decoded& d, uint64_t offset,
                       const char* where, bool judged = true);

// One error record's JSON line where the contract leaves the size open (null, or a number
// when the file was stat'ed): the line must be exactly one of the two.
::testing::AssertionResult IsErrorJson(const std::string& line, const std::string& path,
                                       const char* message);

// A row of the summary table: the label left-aligned in 20 columns, the count width wide (4
// unless a count needs more).
std::string Row(const char* label, int count, int width = 4);

// An amd64 ELF file of 300000 bytes: its program headers end at 176, its early block (magic,
// length, version 13, format 22, id, original size 400000, block size 400000) lies at 180;
// the linux/amd64 header, when laid, at header.
std::vector<std::pair<uint64_t, Bytes>> ElfLaid(const Bytes& earlyMagic, uint64_t header,
                                               const Bytes& headerMagic);

// Test names of table rows.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& row) {
  return row.param.name;
}

// ---- The fixtures -------------------------------------------------------------------------

// A fresh directory for each test, as getcwd reports it, removed afterwards.
class Scan : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string Path(const std::string& relative) const { return dir_ + "/" + relative; }

  void Lay(const std::string& relative, const Bytes& bytes) const;
  void MakeDirectory(const std::string& relative) const;
  void Link(const std::string& target, const std::string& relative) const;
  void Fifo(const std::string& relative) const;

  // A file of size bytes, zeros (sparse) except for the bytes laid at their offsets.
  void LaySparse(const std::string& relative, uint64_t size,
                 const std::vector<std::pair<uint64_t, Bytes>>& laid) const;

  // A Unix-domain socket bound at relative; its descriptor, kept open by the caller.
  int Socket(const std::string& relative) const;

  // A 4096-byte file with a header of kind at offset 100.
  void LayPacked(const std::string& relative, Kind kind = Kind::Good) const;

  std::string dir_;
};

// Archives are laid by the tools the tests install (bsdtar, zip, gzip, xz) and by Python;
// each member is laid by the fixture writer first: a/ holds a packed file, one whose magic
// was overwritten (tampered) and a plain one. The Windows builds read them too.
class Archives : public Scan {
 protected:
  void SetUp() override;

  // Runs a shell command in the test's directory, which must succeed.
  void Shell(const std::string& command) const;

  // The records of the three members of a/ inside the archive shown as shown: the verdicts
  // of the same files on disk, the tampered one's as a scan of it without -z gives it.
  std::string MemberLines(const std::string& shown, const std::string& prefix) const;

  // The file's own record, as a scan without -z gives it.
  std::string OwnLine(const std::string& name) const;
};

}  // namespace scan_e2e
