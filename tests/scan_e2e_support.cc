// What the scanner's end-to-end runners share (scan_e2e_support.h).
#include "scan_e2e_support.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifndef PAKPEEK_SCAN_DEFAULT_COMMAND
#error "PAKPEEK_SCAN_DEFAULT_COMMAND must hold the path of the built scanner"
#endif
#ifndef PAKPEEK_SCAN_HOOKED_COMMAND
#error "PAKPEEK_SCAN_HOOKED_COMMAND must hold the path of the scanner built with its test hooks"
#endif

namespace scan_e2e {

namespace {

// PAKPEEK_PATH_STYLE=windows: the scanner under test is a Windows build run under Wine, whose
// walk joins a directory and a name with '\\' (as it is in text and CSV, "\\\\" in a JSON
// line). Its output is read back with each of them as '/', so that the expectations here hold
// for both builds; the Windows build's own cases, separators included, are
// scan_e2e_win32_test.cc. Windows names hold no control characters: the only text escape that
// can come is \xHH (of a C1 control), which stays. In text, what follows "\!" on a line is
// member names, escaped alike on both systems: it stays too.
std::string WithSlashes(const std::string& out) {
  // Lower-case digits only. The '\0' test is needed because strchr also finds the terminator of
  // its search string, so a NUL byte would otherwise pass as a digit.
  const auto isHex = [&out](size_t at) {
    return at < out.size() && out[at] != '\0' &&
           std::strchr("0123456789abcdef", out[at]) != nullptr;
  };
  std::string read;
  bool json = true;      // whether the line being read is a JSON line
  bool members = false;  // past a text line's "\!"
  for (size_t at = 0; at < out.size(); ++at) {
    // The state starts afresh on each line, so JSON and text lines may be mixed in one output.
    if (at == 0 || out[at - 1] == '\n') {
      json = out[at] == '{';
      members = false;
    }
    // This runs before the separator test, so the backslash of "\!" itself is already kept.
    if (!json && out[at] == '\\' && at + 1 < out.size() && out[at + 1] == '!') members = true;
    const bool separator =
        !members && out[at] == '\\' &&
        (json ? at + 1 < out.size() && out[at + 1] == '\\'
              : !(out[at + 1] == 'x' && isHex(at + 2) && isHex(at + 3)));
    if (!separator) {
      read.push_back(out[at]);
      continue;
    }
    // Skips the second half of the doubled backslash, which would otherwise be read again as a
    // character of its own.
    if (json) ++at;
    read.push_back('/');
  }
  return read;
}

// Appends the code point in one to four bytes, the shifts binding tighter than the '|'. For 0xE9:
// 0xC0 | 3 gives C3 and 0x80 | 0x29 gives A9.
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

std::string Bool(bool value) { return value ? "true" : "false"; }

// Whether a decoded header's stored checksum was compared and differs: such a header, its
// lengths fitting, is damaged outside --window.
bool Mismatch(const Decoded& d) { return d.stored >= 0 && d.stored != d.computed; }

// The words of a text line after the status: what the header holds.
std::string FieldsText(const Decoded& d, uint64_t offset, const char* where) {
  // This stands when d.stored is negative, which is how a header without a checksum is marked.
  std::string checksum = "no checksum";
  if (d.stored >= 0 && d.stored == d.computed) checksum = "checksum ok";
  if (Mismatch(d)) {
    checksum = "checksum mismatch (stored " + N(d.stored) + ", computed " + N(d.computed) + ")";
  }
  // rfind from position 0 is a prefix test. For "linux/" formats the uncompressed length is told
  // as that of the first block, since it can differ from the original size.
  const bool firstBlock = std::string(d.formatName).rfind("linux/", 0) == 0;
  return std::string(", ") + d.formatName + ", original size " + N(d.original) + " bytes, " +
         (firstBlock ? "first block " : "") + N(d.uncompressed) + " bytes compressed to " +
         N(d.compressed) + " by " + d.methodName + " level " + N(d.level) +
         ", data format version " + N(d.version) + ", " + checksum + ", header at " + N(offset) +
         " (" + where + ")";
}

}  // namespace

// ---- Running the scanner ------------------------------------------------------------------

std::vector<std::string> ScanCommand() {
  const char* setting = std::getenv("PAKPEEK_SCAN_COMMAND");
  // A setting without any words counts as unset, so the command is not left without a program.
  if (setting != nullptr && !SplitWords(setting).empty()) return SplitWords(setting);
  return SplitWords(PAKPEEK_SCAN_DEFAULT_COMMAND);
}

std::vector<std::string> HookedScanCommand() {
  const char* hooked = std::getenv("PAKPEEK_SCAN_HOOKED_COMMAND");
  // Unlike PAKPEEK_SCAN_COMMAND, this variable decides as soon as it is set, even if it holds no
  // words.
  if (hooked != nullptr) return SplitWords(hooked);
  const char* other = std::getenv("PAKPEEK_SCAN_COMMAND");
  // Another scanner was chosen but no hooked one to go with it. The empty list says so, rather
  // than pairing that scanner with the default hooked build.
  if (other != nullptr && !SplitWords(other).empty()) return {};
  return SplitWords(PAKPEEK_SCAN_HOOKED_COMMAND);
}

// Brackets keep the argument borders visible: {"a b"} gives " [a b]" and {"a", "b"} gives " [a]
// [b]". The leading space lets the text follow a program name directly.
std::string Describe(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) text += " [" + Visible(arg) + "]";
  return text.empty() ? " (no arguments)" : text;
}

// Returns the reason why a Windows build cannot be given the name, or nullptr if none is found.
// '/' is let through, so a relative path can be asked about as a whole.
const char* WindowsCannotName(const std::string& name) {
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) return "Windows names hold no control characters";
    if (c == '\\') return "'\\' separates names on Windows";
    // c cannot be 0 here, as control bytes have returned above; strchr would match a 0 with the
    // terminator.
    if (std::strchr("\"*:<>?|", c) != nullptr) return "Windows names hold none of \"*:<>?|";
  }
  for (size_t at = 0; at < name.size();) {
    const unsigned char c = static_cast<unsigned char>(name[at]);
    // The lead byte tells the length of the sequence. Length 0 marks a byte that cannot lead one:
    // a continuation byte (80 to BF), C0, C1, or F5 and above.
    const size_t length = c < 0x80 ? 1 : c >= 0xC2 && c < 0xE0 ? 2 : c >= 0xE0 && c < 0xF0 ? 3
                          : c >= 0xF0 && c < 0xF5 ? 4 : 0;
    bool valid = length > 0 && at + length <= name.size();
    for (size_t k = 1; valid && k < length; ++k) valid = (name[at + k] & 0xC0) == 0x80;
    // After E0 a second byte below A0 would be an overlong form, and after ED one from A0 up would
    // be a surrogate. Both lead bytes have length 3, so at + 1 is known to be inside the name
    // while valid holds.
    if (valid && c == 0xE0) valid = static_cast<unsigned char>(name[at + 1]) >= 0xA0;
    if (valid && c == 0xED) valid = static_cast<unsigned char>(name[at + 1]) < 0xA0;
    if (!valid) {
      return "a POSIX name outside UTF-8 has no UTF-16 form for Wine to give a Windows program";
    }
    at += length;
  }
  return nullptr;
}

ProcessResult RunScanAs(const std::vector<std::string>& prefix, const std::string& cwd,
                        const std::vector<std::string>& args,
                        const std::string& inputPath) {
  // The order is prefix, scanner, arguments. With a prefix of sh -c and a script, the scanner's
  // first word becomes the script's $0 and all that follows becomes "$@".
  std::vector<std::string> command = prefix;
  for (const std::string& word : ScanCommand()) command.push_back(word);
  command.insert(command.end(), args.begin(), args.end());
  ProcessResult run = RunProcessWithInput(command, cwd, inputPath, kTimeoutMs);
  if (!e2e::WindowsPaths()) return run;
  // Both streams are converted, since error messages hold paths too. Expected texts are therefore
  // written with '/'.
  run.out = WithSlashes(run.out);
  run.err = WithSlashes(run.err);
  return run;
}

ProcessResult RunScan(const std::string& cwd, const std::vector<std::string>& args,
                      const std::string& inputPath) {
  return RunScanAs({}, cwd, args, inputPath);
}

// The script has to start the scanner itself, as "$0" "$@"; nothing else runs it.
ProcessResult RunScanThrough(const std::string& cwd, const std::string& script,
                             const std::vector<std::string>& args) {
  return RunScanAs({"sh", "-c", script}, cwd, args);
}

ProcessResult RunLimited(const std::string& cwd, const std::string& limits,
                         const std::vector<std::string>& args) {
  // If setting the limits fails, && keeps the scanner from running without them. exec puts the
  // scanner in the shell's place, so the exit code or signal seen is its own and not the shell's.
  return RunScanAs({"sh", "-c", limits + " && exec \"$0\" \"$@\""}, cwd, args);
}

// A probe to make before a limited test: false both when the limits cannot be set and when the
// scanner cannot even print its version under them.
bool StartsUnder(const std::string& cwd, const std::string& limits) {
  const ProcessResult run = RunLimited(cwd, limits, {"--version"});
  return Finished(run) && run.exitCode == 0;
}

::testing::AssertionResult Finished(const ProcessResult& run) {
  // The first trouble found is the one reported, so a run that timed out is told as such even if a
  // signal also ended it. The exit code is not judged here; callers compare it themselves.
  if (!run.started) return ::testing::AssertionFailure() << run.problem;
  if (run.timedOut) {
    return ::testing::AssertionFailure() << "still running after " << kTimeoutMs << " ms";
  }
  if (run.signal != 0) return ::testing::AssertionFailure() << "signal " << run.signal;
  return ::testing::AssertionSuccess();
}

void ExpectScan(const std::string& cwd, const std::vector<std::string>& args,
                const std::string& out, int code, const std::string& inputPath) {
  SCOPED_TRACE("pakpeek-scan" + Describe(args));
  const ProcessResult run = RunScan(cwd, args, inputPath);
  // A failed ASSERT leaves only this helper. The calling test goes on unless it checks for fatal
  // failures.
  ASSERT_TRUE(Finished(run));
  EXPECT_EQ(out, run.out) << "visible: " << Visible(run.out);
  EXPECT_EQ(code, run.exitCode);
  EXPECT_EQ("", run.err);
}

// A refusal means exit code 2, nothing on standard output, and exactly two lines on standard
// error. Pass only the message in said, without the program's name or the newline.
void ExpectRefused(const std::string& cwd, const std::vector<std::string>& args,
                   const std::string& said) {
  SCOPED_TRACE("pakpeek-scan" + Describe(args));
  const ProcessResult run = RunScan(cwd, args);
  ASSERT_TRUE(Finished(run));
  EXPECT_EQ(2, run.exitCode);
  EXPECT_EQ("", run.out);
  std::string shown = said;
  // RunScan has already turned the separators in run.err into '/', so the expected message must
  // have them too.
  if (e2e::WindowsPaths()) std::replace(shown.begin(), shown.end(), '\\', '/');
  EXPECT_EQ("pakpeek-scan: " + shown + "\nTry 'pakpeek-scan --help' for more information.\n",
            run.err);
}

// A negative code leaves the exit code unchecked. Only EXPECT is used, because ASSERT needs a
// function returning void; the output is therefore returned even after a failure.
std::string ScanOutput(const std::string& cwd, const std::vector<std::string>& args, int code) {
  const ProcessResult run = RunScan(cwd, args);
  EXPECT_TRUE(Finished(run)) << Describe(args);
  if (code >= 0) {
    EXPECT_EQ(code, run.exitCode) << Describe(args);
  }
  EXPECT_EQ("", run.err) << Describe(args);
  return run.out;
}

std::vector<std::string> DigestsBy(const std::string& tool, const std::string& cwd,
                                   const std::vector<std::string>& names) {
  std::vector<std::string> command = {tool};
  command.insert(command.end(), names.begin(), names.end());
  const ProcessResult run = RunProcess(command, cwd, kTimeoutMs);
  EXPECT_TRUE(run.started && !run.timedOut && run.exitCode == 0) << tool << ": " << run.err;
  std::vector<std::string> digests;
  // The digest is what precedes the first space, so "ab12  name" gives "ab12". Digests come in the
  // order the tool prints its lines.
  for (const std::string& line : Lines(run.out)) digests.push_back(line.substr(0, line.find(' ')));
  return digests;
}

// ---- Reading a record back ----------------------------------------------------------------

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

bool StartsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

// Returns the value's raw text after the first occurrence of the key, or "" if the key is absent.
// Strings keep their quotes and escapes. Other values end at the first ',' or '}', so an object is
// cut: for "checksum" it gives {"stored":83 and no more.
std::string JsonToken(const std::string& line, const std::string& key) {
  const std::string marker = "\"" + key + "\":";
  const size_t at = line.find(marker);
  if (at == std::string::npos) return "";
  size_t i = at + marker.size();
  const size_t start = i;
  if (i < line.size() && line[i] == '"') {
    for (++i; i < line.size() && line[i] != '"'; ++i) {
      // Steps over the escaped character, so that \" does not end the string.
      if (line[i] == '\\') ++i;
    }
    return line.substr(start, i + 1 - start);
  }
  while (i < line.size() && line[i] != ',' && line[i] != '}') ++i;
  return line.substr(start, i - start);
}

// *at must be at the opening quote. On success it moves just past the closing one; on failure it
// stays, though *into may already have gained characters. Text is appended to *into, which is not
// cleared first.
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
    // The two tables run in parallel: 'n' is at index 5 in the first, and index 5 of the second is
    // a newline. Change them together.
    static const char kEscapes[] = "\"\\/bfnrt";
    static const char kMeanings[] = "\"\\/\b\f\n\r\t";
    const char escape = text[i];
    // Without the '\0' test strchr would find the terminator and a backslash before a NUL byte
    // would pass as an escape.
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
      // Now at the last digit of the second escape; the loop's ++i moves on to the next character.
      i += 6;
    }
    AppendUtf8(code, into);
  }
  // The text ended before a closing quote.
  return false;
}

// ---- The headers laid, and the records they give ------------------------------------------

fixture::HeaderValues GoodValues() {
  // The base for HeaderOf and ElfLaid. DecodedOf repeats these numbers by hand, so a change here
  // must be made there too.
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

Bytes HeaderOf(Kind kind) {
  fixture::HeaderValues values = GoodValues();
  // Replaces the right sum, 83 for these values, with 12; DecodedOf gives the same pair as stored
  // and computed.
  if (kind == Kind::BadSum) values.checksum = 12;
  if (kind == Kind::Old) {
    values.version = 9;
    values.format = 12;
    values.filterId = 0;
    values.filterParameter = 0;
  }
  return fixture::PackerHeader(values);
}

// What the scanner should read from HeaderOf(kind). The values are given by position, so they
// depend on the order of Decoded's fields. Kind::Old has -1 for both sums, which the builders
// below turn into "no checksum" or null.
Decoded DecodedOf(Kind kind) {
  switch (kind) {
    case Kind::Good:
      return {13, 9, "win32/pe", 2, "nrv2b/le32", 7, 32, 83, 83, 7372, 3466, 7782, 38, 1, true};
    case Kind::BadSum:
      return {13, 9, "win32/pe", 2, "nrv2b/le32", 7, 32, 12, 83, 7372, 3466, 7782, 38, 1, true};
    case Kind::Old:
      break;
  }
  return {9, 12, "linux/i386", 2, "nrv2b/le32", 7, 28, -1, -1, 7372, 3466, 7782, 0, 0, true};
}

std::string N(int64_t value) { return std::to_string(value); }
std::string N(uint64_t value) { return std::to_string(value); }
// Without this overload an int argument would be ambiguous, as it converts equally well to either
// of the 64-bit types.
std::string N(int value) { return std::to_string(value); }

// The tests compare whole lines as text, so the order of the keys and the lack of spaces matter as
// much as the values.
std::string HeaderJson(const Decoded& d, uint64_t offset, const char* where, bool rtm32,
                       const char* magic) {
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

// The path goes in as given, so the caller passes it already escaped for JSON. With judged false,
// neither damage nor embedding is told: a BadSum header then has status "packed", though its
// checksum object still says "ok":false.
std::string PackedJson(const std::string& path, uint64_t size, const Decoded& d,
                       uint64_t offset, const char* where, bool rtm32,
                       const std::string& candidates, bool judged) {
  const bool damaged = judged && Mismatch(d);
  return "{\"path\":\"" + path + "\",\"size\":" + N(size) + ",\"status\":\"" +
         (damaged ? "damaged" : "packed") + "\",\"header\":" +
         HeaderJson(d, offset, where, rtm32) + (damaged ? ",\"damage\":\"checksum\"" : "") +
         (judged && d.embedded ? ",\"embedded\":true" : "") +
         (candidates.empty() ? "" : ",\"candidates\":[" + candidates + "]") + "}\n";
}

// With magics 0 the magic_only key is left out, not written as 0.
std::string PlainJson(const std::string& path, uint64_t size, const char* status,
                      uint64_t magics) {
  return "{\"path\":\"" + path + "\",\"size\":" + N(size) + ",\"status\":\"" + status +
         "\"" + (magics > 0 ? ",\"magic_only\":" + N(magics) : "") + "}\n";
}

std::string ErrorJson(const std::string& path, const char* message) {
  return "{\"path\":\"" + path + "\",\"size\":null,\"status\":\"error\",\"error\":\"" +
         message + "\"}\n";
}

// One entry for PackedJson's candidates; the caller puts the commas between several. An Old header
// has no checksum to compare, hence null and not false.
std::string CandidateJson(uint64_t offset, Kind kind) {
  const char* ok = kind == Kind::Old ? "null" : kind == Kind::Good ? "true" : "false";
  return "{\"offset\":" + N(offset) + ",\"checksum_ok\":" + ok + "}";
}

std::string PackedText(const std::string& shown, const Decoded& d, uint64_t offset,
                       const char* where, bool judged) {
  const bool damaged = judged && Mismatch(d);
  std::string note = damaged ? "checksum does not match" : "";
  // Both notes can apply. A judged BadSum header at 100 gives "damaged (checksum does not match;
  // embedded win32/pe program at 100)".
  if (judged && d.embedded) {
    note += (note.empty() ? "embedded " : "; embedded ") + std::string(d.formatName) +
            " program at " + N(offset);
  }
  const std::string status = std::string(damaged ? "damaged" : "packed") +
                             (note.empty() ? "" : " (" + note + ")");
  return shown + ": " + status + FieldsText(d, offset, where) + "\n";
}

::testing::AssertionResult IsErrorJson(const std::string& line, const std::string& path,
                                       const char* message) {
  // The line is expected without its newline, as Lines gives it. Unlike ErrorJson, this accepts a
  // number as the size as well as null.
  const std::string head = "{\"path\":\"" + path + "\",\"size\":";
  const std::string tail = ",\"status\":\"error\",\"error\":\"" + std::string(message) + "\"}";
  // The length test also keeps the subtraction that cuts out the size from wrapping below zero.
  if (line.compare(0, head.size(), head) != 0 || line.size() < head.size() + tail.size() ||
      line.compare(line.size() - tail.size(), tail.size(), tail) != 0) {
    return ::testing::AssertionFailure() << "not an error record of " << path << " ("
                                         << message << "): " << Visible(line);
  }
  const std::string size = line.substr(head.size(), line.size() - head.size() - tail.size());
  // An empty size needs its own test, since find_first_not_of finds nothing wrong in an empty
  // string.
  if (size != "null" && (size.empty() || size.find_first_not_of("0123456789") !=
                                             std::string::npos)) {
    return ::testing::AssertionFailure() << "size is neither null nor a number: " << line;
  }
  return ::testing::AssertionSuccess();
}

std::string Row(const char* label, int count, int width) {
  char line[64];
  // The label fills 20 columns from the left, and the count is set to the right in width columns;
  // '*' takes width before count. snprintf cuts a longer line at 63 characters.
  std::snprintf(line, sizeof line, "%-20s %*d\n", label, width, count);
  return line;
}

// Gives pieces for LaySparse: an ELF head with earlyMagic in it and, unless header is 0, a packer
// header at that offset. 0 can mean "none" because the ELF head is there.
std::vector<std::pair<uint64_t, Bytes>> ElfLaid(const Bytes& earlyMagic, uint64_t header,
                                               const Bytes& headerMagic) {
  Bytes head(256, 0);
  fixture::PlaceAt(&head, 0, Bytes{0x7F, 'E', 'L', 'F', 2, 1, 1});
  // ELF header fields: the machine is x86-64, and two program headers of 56 bytes start at 64.
  // They end at 64 + 2 * 56 = 176, so the magic at 180 lies just behind them.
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
  // The magic is replaced after the header is built, so the other fields stay as PackerHeader
  // wrote them.
  fixture::PlaceAt(&bytes, 0, headerMagic);
  laid.push_back({header, bytes});
  return laid;
}

// ---- The fixtures -------------------------------------------------------------------------

void Scan::SetUp() {
  dir_ = e2e::MakeTempDir("pakpeek-scan-e2e");
  // On failure the test body is skipped, but TearDown still runs; that is why it checks for an
  // empty dir_.
  ASSERT_FALSE(dir_.empty()) << "cannot make a temporary directory";
}

void Scan::TearDown() {
  if (dir_.empty()) return;
  // A test may have locked a directory; open it again so that it can go.
  std::error_code ignored;
  // The top directory must be opened before the iterator is made, as that reads it at once.
  chmod(dir_.c_str(), 0755);
  for (auto it = std::filesystem::recursive_directory_iterator(dir_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // is_directory follows links, so without the second test chmod could reach a directory outside
    // the tree. An entry is opened up before the increment that descends into it.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      chmod(it->path().c_str(), 0755);
    }
  }
  std::filesystem::remove_all(dir_, ignored);
}

void Scan::Lay(const std::string& relative, const Bytes& bytes) const {
  ASSERT_TRUE(fixture::WriteBytesToFile(Path(relative), bytes)) << relative;
}

void Scan::MakeDirectory(const std::string& relative) const {
  // mkdir makes one level only, so parents have to be made first.
  ASSERT_EQ(0, mkdir(Path(relative).c_str(), 0755)) << relative;
}

void Scan::Link(const std::string& target, const std::string& relative) const {
  // The target is stored as written, not put under dir_. A relative one is resolved from the
  // link's own directory and need not exist.
  ASSERT_EQ(0, symlink(target.c_str(), Path(relative).c_str())) << relative;
}

void Scan::Fifo(const std::string& relative) const {
  ASSERT_EQ(0, mkfifo(Path(relative).c_str(), 0644)) << relative;
}

void Scan::LaySparse(const std::string& relative, uint64_t size,
                     const std::vector<std::pair<uint64_t, Bytes>>& laid) const {
  const int fd = open(Path(relative).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << relative;
  // Setting the size first makes every stretch not written below read as zeros, without writing
  // them out.
  ASSERT_EQ(0, ftruncate(fd, static_cast<off_t>(size)));
  for (const auto& [offset, bytes] : laid) {
    // A header at the very end is cut by the end of the file.
    const size_t count = static_cast<size_t>(
        std::min<uint64_t>(bytes.size(), offset < size ? size - offset : 0));
    // Cutting the count keeps pwrite from growing the file: 32 bytes at 4080 in a file of 4096
    // write 16, and an offset at or past the end writes none.
    ASSERT_EQ(static_cast<ssize_t>(count),
              pwrite(fd, bytes.data(), count, static_cast<off_t>(offset)));
  }
  ASSERT_EQ(0, close(fd));
}

// Returns the bound socket, which the caller must close, or -1 if it cannot be made, leaving the
// caller to decide what that means for the test.
int Scan::Socket(const std::string& relative) const {
  const std::string path = Path(relative);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The terminator must fit as well, hence >=. A long temporary directory can be enough to get -1
  // here.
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

void Scan::LayPacked(const std::string& relative, Kind kind) const {
  // MemberLines counts on the offset 100 used here.
  LaySparse(relative, 4096, {{100, HeaderOf(kind)}});
}

void Archives::SetUp() {
  // Must come first, since it makes the dir_ that all the files below go into.
  Scan::SetUp();
  MakeDirectory("a");
  LayPacked("a/1-packed");
  Bytes tampered = fixture::SampleWin32Pe();
  // Overwrites the header's magic in the sample; MemberLines expects these same four characters in
  // the scanner's report.
  std::memcpy(tampered.data() + 0x3E0, "OPS!", 4);
  Lay("a/2-tampered", tampered);
  Lay("a/3-plain", fixture::Filled(100, 0x41));
}

// Runs in dir_, so the command can name the files as "a/..." and leave its archives beside them.
void Archives::Shell(const std::string& command) const {
  const ProcessResult run = RunProcess({"sh", "-c", command}, dir_, kTimeoutMs);
  ASSERT_TRUE(run.started && !run.timedOut && run.exitCode == 0)
      << command << ": " << run.err;
}

// The text lines expected for an archive of the three files, in the order of their numbers. prefix
// is the part of the member name before the file's own, such as "a/".
std::string Archives::MemberLines(const std::string& shown, const std::string& prefix) const {
  const std::string tampered = OwnLine("a/2-tampered");
  EXPECT_EQ(0u, tampered.find("a/2-tampered: tampered (header magic overwritten with \"OPS!\")"))
      << tampered;
  // The tampered line is taken from a scan of the loose file, with only its beginning checked
  // above. substr(2) drops "a/", so that prefix can take its place; the line brings its own
  // newline.
  return PackedText(shown + "\\!" + prefix + "1-packed", DecodedOf(Kind::Good), 100, "head") +
         shown + "\\!" + prefix + tampered.substr(2) + shown + "\\!" + prefix +
         "3-plain: not packed\n";
}

std::string Archives::OwnLine(const std::string& name) const {
  // -1 because only the line matters here, not the exit code.
  return ScanOutput(dir_, {name}, -1);
}

}  // namespace scan_e2e
