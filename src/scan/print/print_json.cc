// The JSON Lines printer: one object a file, keys in a fixed order.
#include <string>

#include "scan/context.h"
#include "scan/hash/hash.h"
#include "scan/print/escape.h"
#include "scan/print/print.h"

namespace {

// Appends each record to the caller's buffer as one JSON object on a line of its own, built by
// hand in a fixed key order. PrintRecord writes the path first, without a comma; whatever follows,
// through Key or as a literal, brings its own leading comma, so nothing may go before the path.
// The record's status then decides which sections the helpers add. Strings that may hold invalid
// UTF-8 are checked and repaired before they are written. Nothing has to precede the first record,
// so the begin step is empty.
void Begin(const ScanContext&, std::string*) {}

// The key goes out unescaped, so it must hold no quote, backslash or control byte.
void Key(const char* key, std::string* out) { out->append(",\"").append(key).append("\":"); }

void Number(const char* key, int64_t value, std::string* out) {
  Key(key, out);
  out->append(std::to_string(value));
}

void Bool(const char* key, bool value, std::string* out) {
  Key(key, out);
  out->append(value ? "true" : "false");
}

// The value should already be valid UTF-8; any stray byte would come out as U+FFFD.
void Text(const char* key, const std::string& value, std::string* out) {
  Key(key, out);
  AppendJsonString(value, out);
}

void Header(const Record& record, std::string* out) {
  const HeaderFields& f = record.header.fields;
  // The first key is part of the literal because Key would put a comma right after the brace.
  out->append(",\"header\":{\"offset\":").append(std::to_string(record.header.offset));
  Text("where", WhereName(record.header.where), out);
  Text("magic", HexOf(record.header.magic), out);
  Number("version", f.version, out);
  Number("format", f.format, out);
  Text("format_name", FormatName(f.format, record.rtm32Stub), out);
  Number("method", f.method, out);
  Text("method_name", MethodName(f.method), out);
  Number("level", f.level, out);
  Number("header_size", f.headerSize, out);
  Key("checksum", out);
  // Below version 10 the key stays but holds null, which a reader can tell from a checksum that
  // failed; version 10 itself gets the object.
  if (f.version < 10) {
    out->append("null");
  } else {
    out->append("{\"stored\":").append(std::to_string(f.storedChecksum));
    out->append(",\"computed\":").append(std::to_string(f.computedChecksum));
    out->append(",\"ok\":").append(ChecksumMatches(f) ? "true" : "false").push_back('}');
  }
  Number("uncompressed_length", f.uncompressedLength, out);
  Number("compressed_length", f.compressedLength, out);
  Number("original_size", f.originalFileSize, out);
  Number("filter", f.filterId, out);
  Number("filter_parameter", f.filterParameter, out);
  Bool("rtm32_stub", record.rtm32Stub, out);
  out->push_back('}');
}

// The early block of a file whose header is missing.
void EarlyBlockObject(const EarlyFields& early, std::string* out) {
  out->append(",\"early_block\":{\"offset\":").append(std::to_string(early.offset));
  Text("magic", HexOf(early.magic), out);
  Number("version", early.version, out);
  Number("format", early.format, out);
  Text("format_name", FormatName(early.format, false), out);
  Number("original_size", early.originalSize, out);
  out->push_back('}');
}

void Candidates(const Record& record, std::string* out) {
  Key("candidates", out);
  out->push_back('[');
  for (size_t k = 0; k < record.candidates.size(); ++k) {
    const Candidate& c = record.candidates[k];
    if (k > 0) out->push_back(',');
    out->append("{\"offset\":").append(std::to_string(c.offset)).append(",\"checksum_ok\":");
    // Without a checksum the answer is null, whatever checksumOk holds.
    out->append(!c.hasChecksum ? "null" : c.checksumOk ? "true" : "false").push_back('}');
  }
  out->push_back(']');
  // Only a file with more magics than a record lists carries this key.
  if (record.candidatesOmitted > 0) {
    Number("candidates_omitted", static_cast<int64_t>(record.candidatesOmitted), out);
  }
}

// The member names, outermost first; where one is not UTF-8, all of them
// again as base64 in member_bytes, as path_bytes is to path.
void Members(const std::vector<std::string>& names, std::string* out) {
  // One bad name is enough to add the second array, and valid names are encoded there too, so both
  // arrays line up by index. For "a" and the byte 0xFF, member holds "a" and U+FFFD, and
  // member_bytes holds "YQ==" and "/w==".
  bool valid = true;
  Key("member", out);
  out->push_back('[');
  for (size_t k = 0; k < names.size(); ++k) {
    if (k > 0) out->push_back(',');
    const bool ok = IsValidUtf8(names[k]);
    valid = valid && ok;
    AppendJsonString(ok ? names[k] : ReplaceInvalidUtf8(names[k]), out);
  }
  out->push_back(']');
  if (valid) return;
  Key("member_bytes", out);
  out->push_back('[');
  for (size_t k = 0; k < names.size(); ++k) {
    if (k > 0) out->push_back(',');
    AppendJsonString(Base64(names[k]), out);
  }
  out->push_back(']');
}

void TamperList(const Record& record, std::string* out) {
  Key("tamper", out);
  out->push_back('[');
  for (size_t k = 0; k < record.tamper.size(); ++k) {
    const Tamper& t = record.tamper[k];
    if (k > 0) out->push_back(',');
    // The kind's name and the hex digits contain nothing to escape, so they are quoted directly.
    out->append("{\"what\":\"").append(TamperName(t.what)).append("\",\"offset\":");
    out->append(std::to_string(t.offset)).append(",\"found\":\"").append(HexOf(t.found));
    out->append("\"}");
  }
  out->push_back(']');
}

void PrintRecord(const ScanContext& scan, const Record& record, std::string* out) {
  // Replacement loses bytes: names made of 0xFF and of 0xFE would both show as U+FFFD. path_bytes
  // keeps them apart, and its presence tells a reader that path is not exact.
  const bool valid = IsValidUtf8(record.path);
  out->append("{\"path\":");
  if (valid) {
    AppendJsonString(record.path, out);
  } else {
    AppendJsonString(ReplaceInvalidUtf8(record.path), out);
  }
  if (!valid) Text("path_bytes", Base64(record.path), out);
  if (!record.member.empty()) Members(record.member, out);
  Key("size", out);
  // An unknown size is null, since 0 would mean an empty file.
  out->append(record.sizeKnown ? std::to_string(record.size) : "null");
  // --hash: each digest by its name, null where the bytes were not all read.
  const std::vector<HashKind>& hashes = scan.hashes;
  // Digests pair with the requested hashes by position. With two hashes and no digests, both keys
  // still appear, each null.
  for (size_t k = 0; k < hashes.size(); ++k) {
    Key(HashName(hashes[k]), out);
    out->append(k < record.digests.size() ? "\"" + record.digests[k] + "\"" : "null");
  }
  Text("status", StatusName(record.status), out);
  if (record.status == Status::Error) {
    Text("error", IsValidUtf8(record.error) ? record.error : ReplaceInvalidUtf8(record.error), out);
  }
  if (FoundSomething(record.status)) {
    if (record.hasHeader) {
      Header(record, out);
    } else {
      // Any finding carries the header key, so null here means something was found but no header,
      // while a missing key means nothing was found.
      out->append(",\"header\":null");
    }
    if (record.status == Status::Tampered) TamperList(record, out);
    // Only an early block was found: the header may lie between the windows.
    if (record.headerBeyondWindows) Bool("try_whole", true, out);
    if (record.status == Status::Damaged) Text("damage", DamageName(record.damage), out);
    if (record.hasEarly) EarlyBlockObject(record.early, out);
    if (record.embedded) Bool("embedded", true, out);
    if (!record.release.empty()) Text("release", record.release, out);
    // In whole mode a finding gets this key even when the list is empty, as [].
    if (scan.mode == ScanMode::Whole) Candidates(record, out);
  }
  if (record.status == Status::NotPacked && record.magicOnly > 0) {
    Number("magic_only", static_cast<int64_t>(record.magicOnly), out);
  }
  if (record.archive) Bool("archive", true, out);
  if (!record.archiveError.empty()) {
    const std::string& error = record.archiveError;
    Text("archive_error", IsValidUtf8(error) ? error : ReplaceInvalidUtf8(error), out);
  }
  // Line feeds inside strings are escaped, so this is the record's only raw one and a reader can
  // split the output by line.
  out->append("}\n");
}

}  // namespace

// A const at namespace scope has internal linkage in C++, so without extern the declaration in
// print.cc would not link to this table. The order must follow Printer's fields: begin, record,
// summary.
extern const Printer kJsonPrinter = {Begin, PrintRecord, SummaryJson};
