// The text printer: one line a file that a person reads. The path comes
// first, then a colon and the status in words, then what was found.
#include <string>

#include "header/judge.h"
#include "scan/context.h"
#include "scan/hash/hash.h"
#include "scan/print/escape.h"
#include "scan/print/print.h"

namespace {

// Turns each record into a line of text appended to the caller's string, keeping no state from one
// record to the next. PrintRecord writes the name, the digests and a colon, then branches on the
// status to the helpers that word the findings. Those helpers carry their own leading or trailing
// separators, so their order matters. Begin adds nothing because this form has no heading, and the
// closing summary comes from SummaryTable.
void Begin(const ScanContext&, std::string*) {}

std::string Number(int64_t value) { return std::to_string(value); }

void Checksum(const HeaderFields& fields, std::string* out) {
  // Format versions below 10 count as having no checksum. CountRecord in summary.cc uses the same
  // limit for its mismatch total, so change both together.
  if (fields.version < 10) {
    out->append("no checksum");
  } else if (ChecksumMatches(fields)) {
    out->append("checksum ok");
  } else {
    out->append("checksum mismatch (stored ")
        .append(Number(fields.storedChecksum))
        .append(", computed ")
        .append(Number(fields.computedChecksum))
        .append(")");
  }
}

// A name, or the code when it has none.
std::string NameOr(const char* name, const char* what, uint8_t code) {
  // Only the first character is tested: a name starting with '?' means the code is unknown, so an
  // unknown format 77 prints as "format 77".
  if (name[0] != '?') return name;
  return std::string(what) + " " + Number(code);
}

// "release 3.96, " when the file names the packer's release.
void Release(const Record& record, std::string* out) {
  // The comma and space come after the release, so the caller's next clause follows correctly
  // whether or not a release was written.
  if (!record.release.empty()) out->append("release ").append(record.release).append(", ");
}

// "embedded dos/com program at 2575780" for a header that is not the file's own.
std::string EmbeddedWords(const Record& record) {
  const HeaderFields& f = record.header.fields;
  return "embedded " + NameOr(FormatName(f.format, record.rtm32Stub), "format", f.format) +
         " program at " + Number(static_cast<int64_t>(record.header.offset));
}

// The words in parentheses after the status, the embedded note last.
void Note(const Record& record, const std::string& words, std::string* out) {
  std::string note = words;
  // Words "checksum does not match" on an embedded record give " (checksum does not match;
  // embedded ...)". With no words and no embedding, not even the parentheses are written.
  if (record.embedded) note.append(note.empty() ? "" : "; ").append(EmbeddedWords(record));
  if (!note.empty()) out->append(" (").append(note).append(")");
}

// A lone early block's fields: the file ends before its header.
void EarlyBlockFields(const Record& record, std::string* out) {
  const EarlyFields& e = record.early;
  out->append(", ").append(NameOr(FormatName(e.format, false), "format", e.format));
  out->append(", original size ").append(Number(e.originalSize)).append(" bytes");
  out->append(", data format version ").append(Number(e.version)).append(", ");
  Release(record, out);
  out->append("early block at ").append(Number(static_cast<int64_t>(e.offset)));
}

// The header's fields: format, original size, lengths and method, data
// format version, release, checksum, place.
void Fields(const Record& record, std::string* out) {
  const HeaderFields& f = record.header.fields;
  out->append(", ").append(NameOr(FormatName(f.format, record.rtm32Stub), "format", f.format));
  out->append(", original size ").append(Number(f.originalFileSize)).append(" bytes, ");
  // ELF and Mach-O headers give the lengths of the first block only.
  if (HasEarlyBlock(f.format)) out->append("first block ");
  out->append(Number(f.uncompressedLength)).append(" bytes compressed to ");
  out->append(Number(f.compressedLength)).append(" by ");
  out->append(NameOr(MethodName(f.method), "method", f.method));
  out->append(" level ").append(Number(f.level));
  out->append(", data format version ").append(Number(f.version)).append(", ");
  Release(record, out);
  Checksum(f, out);
  out->append(", header at ").append(Number(static_cast<int64_t>(record.header.offset)));
  out->append(" (").append(WhereName(record.header.where)).append(")");
}

// Four bytes as text when all are printable, else as hex bytes.
std::string Shown(const uint8_t (&bytes)[4]) {
  bool printable = true;
  for (const uint8_t byte : bytes) {
    // A quote or backslash also forces the hex form, so that the quoted text can't be misread.
    printable = printable && byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\';
  }
  if (printable) return "\"" + std::string(bytes, bytes + 4) + "\"";
  std::string hex = HexOf(bytes);
  // Inserting from the right keeps the positions still to come valid: 55505821 becomes "55 50 58
  // 21". The loop ends when at reaches 0, before the unsigned value could wrap.
  for (size_t at = 6; at >= 2; at -= 2) hex.insert(at, " ");
  return hex;
}

void TamperWords(const Record& record, std::string* line) {
  // The findings are gathered apart from the line, because Note needs them whole to put them and
  // any embedded note in one pair of parentheses.
  std::string words;
  std::string* const out = &words;
  for (size_t k = 0; k < record.tamper.size(); ++k) {
    const Tamper& t = record.tamper[k];
    if (k > 0) out->append("; ");
    switch (t.what) {
      case TamperKind::HeaderMagic:
        out->append("header magic overwritten with ").append(Shown(t.found));
        break;
      case TamperKind::EarlyMagic:
        out->append("early block at ").append(Number(static_cast<int64_t>(t.offset)));
        out->append(": magic overwritten with ").append(Shown(t.found));
        break;
      case TamperKind::EarlySizes:
        out->append("early block at ").append(Number(static_cast<int64_t>(t.offset)));
        out->append(": sizes zeroed");
        break;
    }
  }
  Note(record, words, line);
}

void NotPacked(const Record& record, std::string* out) {
  out->append("not packed");
  if (record.magicOnly == 1) out->append(" (1 \"UPX!\" magic that starts no header)");
  if (record.magicOnly > 1) {
    out->append(" (").append(Number(static_cast<int64_t>(record.magicOnly)));
    out->append(" \"UPX!\" magics, none starts a header)");
  }
}

void PrintRecord(const ScanContext& scan, const Record& record, std::string* out) {
  if (record.member.empty()) {
    AppendForTerminal(record.path, out);
  } else {
    out->append(ShownName(record));
  }
  // --hash: each digest after the path, as NAME=HEX.
  const std::vector<HashKind>& hashes = scan.hashes;
  // The two lists pair by index. Unreadable bytes leave digests empty, and then nothing stands
  // between the name and the colon.
  for (size_t k = 0; k < hashes.size() && k < record.digests.size(); ++k) {
    out->append(" ").append(HashName(hashes[k])).append("=").append(record.digests[k]);
  }
  out->append(": ");
  switch (record.status) {
    case Status::Packed:
      out->append("packed");
      Note(record, "", out);
      Fields(record, out);
      break;
    case Status::Tampered:
      out->append("tampered");
      TamperWords(record, out);
      // Tampering can be found without a header. Fields would then print header values that were
      // never read, so the release is written separately below.
      if (record.hasHeader) {
        Fields(record, out);
        break;
      }
      if (!record.release.empty()) out->append(", release ").append(record.release);
      // A search limited to windows can't show that the whole file lacks a header, so the two
      // cases are worded differently.
      if (!record.headerBeyondWindows) {
        out->append(", no header in the file");
      } else {
        out->append(", no header in the windows (--whole searches the whole file)");
      }
      break;
    case Status::Damaged:
      out->append("damaged");
      // With the header missing, the details come from record.early instead of record.header.
      if (record.damage == Damage::HeaderMissing) {
        out->append(" (header missing: the file ends before it)");
        EarlyBlockFields(record, out);
        break;
      }
      // The last arm takes every remaining Damage value, so a new kind needs its own arm here to
      // get its own words.
      Note(record,
           record.damage == Damage::Checksum ? "checksum does not match"
           : record.damage == Damage::Codes  ? "codes not in use"
                                             : "lengths do not fit the file",
           out);
      Fields(record, out);
      break;
    case Status::NotPacked:
      NotPacked(record, out);
      break;
    case Status::TooSmall:
      out->append("too small (").append(Number(static_cast<int64_t>(record.size)));
      out->append(record.size == 1 ? " byte)" : " bytes)");
      break;
    case Status::Error:
      out->append("error: ");
      AppendForTerminal(record.error, out);
      break;
  }
  // This is independent of the status: an archive whose reading stopped early still has a verdict
  // of its own, and the error follows it on the same line.
  if (!record.archiveError.empty()) {
    out->append("; archive error: ");
    AppendForTerminal(record.archiveError, out);
  }
  out->push_back('\n');
}

}  // namespace

// A const at namespace scope is local to its file by default; extern makes this definition visible
// to the others.
extern const Printer kTextPrinter = {Begin, PrintRecord, SummaryTable};
