// The text printer: one line a file that a person reads.
#include <string>

#include "scan/escape.h"
#include "scan/print.h"

namespace {

// Text output has no heading, so nothing is appended before the first record.
void Begin(std::string*) {}

// The version is tested first because ChecksumMatches is also false below version 10, where a
// mismatch would be reported for a header that has no checksum.
void Checksum(const HeaderFields& fields, std::string* out) {
  if (fields.version < 10) {
    out->append("no checksum");
  } else if (ChecksumMatches(fields)) {
    out->append("checksum ok");
  } else {
    out->append("checksum mismatch (stored ")
        .append(std::to_string(fields.storedChecksum))
        .append(", computed ")
        .append(std::to_string(fields.computedChecksum))
        .append(")");
  }
}

// The scan mode is left unnamed: the line reads the same in every mode.
void PrintRecord(const Record& record, ScanMode, std::string* out) {
  out->append(ShownName(record)).append(": ");
  switch (record.status) {
    case Status::Packed: {
      // Status::Packed comes with hasHeader, so the fields are read without testing it.
      const HeaderFields& f = record.header.fields;
      out->append("UPX ").append(std::to_string(f.version));
      out->append(", ").append(FormatName(f.format, record.rtm32Stub));
      out->append(", ").append(MethodName(f.method));
      out->append(" level ").append(std::to_string(f.level));
      out->append(", ").append(std::to_string(f.uncompressedLength));
      out->append(" -> ").append(std::to_string(f.compressedLength)).append(" bytes, ");
      Checksum(f, out);
      out->append(", header at ").append(std::to_string(record.header.offset));
      out->append(" (").append(WhereName(record.header.where)).append(")");
      break;
    }
    case Status::NotPacked:
      out->append("not packed");
      break;
    case Status::TooSmall:
      out->append("too small");
      break;
    case Status::Error:
      out->append("error: ").append(ForTerminal(record.error));
      break;
  }
  // Stands outside the switch because it goes with any status: an archive cut short can read "not
  // packed; archive error: truncated".
  if (!record.archiveError.empty()) {
    out->append("; archive error: ").append(ForTerminal(record.archiveError));
  }
  out->push_back('\n');
}

}  // namespace

// A const at namespace scope is local to its file by default; extern lets other files link to it.
extern const Printer kTextPrinter = {Begin, PrintRecord, SummaryTable};
