// The CSV printer: RFC 4180, a header row, one row a file, CR LF line ends.
#include <string>

#include "scan/context.h"
#include "scan/hash/hash.h"
#include "scan/print/escape.h"
#include "scan/print/print.h"

namespace {

constexpr const char* kColumns =
    "path,size,status,error,offset,where,version,format,format_name,method,method_name,level,"
    "header_size,checksum_stored,checksum_computed,checksum_ok,uncompressed_length,"
    "compressed_length,original_size,filter,filter_parameter,rtm32_stub,magic,tamper,damage,"
    "magic_only,embedded,release\r\n";

// With -z two columns follow: the member names (MemberField) and why the
// reading of an archive stopped early.
void Begin(const ScanContext& scan, std::string* out) {
  out->append(kColumns);
  if (scan.archives.enabled) out->insert(out->size() - 2, ",member,archive_error");
  // With --hash, a column for each digest, last.
  for (const HashKind kind : scan.hashes) {
    out->insert(out->size() - 2, std::string(",") + HashName(kind));
  }
}

void Field(const std::string& value, std::string* out) {
  out->push_back(',');
  out->append(CsvField(value));
}

// A number never needs quoting, and a negative one is no formula.
void Number(int64_t value, std::string* out) {
  out->push_back(',');
  out->append(std::to_string(value));
}

// The columns after the header's: magic, tamper, damage, magic_only.
void Verdict(const Record& record, std::string* out) {
  Field(record.hasHeader ? HexOf(record.header.magic) : "", out);
  std::string tamper;
  for (const Tamper& t : record.tamper) {
    tamper.append(tamper.empty() ? "" : ";").append(TamperName(t.what));
  }
  Field(tamper, out);
  Field(record.status == Status::Damaged ? DamageName(record.damage) : "", out);
  Field(record.status == Status::NotPacked && record.magicOnly > 0
            ? std::to_string(record.magicOnly)
            : "",
        out);
  const bool header = record.hasHeader && FoundSomething(record.status);
  Field(!header ? "" : record.embedded ? "true" : "false", out);
  Field(record.release, out);
}

// A lone early block's fields in the header's columns: version, format,
// format_name and original_size; the rest empty.
void EarlyBlockColumns(const EarlyFields& e, std::string* out) {
  out->append(",,");  // offset, where
  Number(e.version, out);
  Number(e.format, out);
  Field(FormatName(e.format, false), out);
  out->append(9, ',');  // method to compressed_length
  Number(e.originalSize, out);
  out->append(3, ',');  // filter, filter_parameter, rtm32_stub
}

// The columns -z and --hash add.
void ArchiveFields(const ScanContext& scan, const Record& record, std::string* out) {
  if (scan.archives.enabled) {
    Field(MemberField(record.member), out);
    Field(record.archiveError, out);
  }
  for (size_t k = 0; k < scan.hashes.size(); ++k) {
    Field(k < record.digests.size() ? record.digests[k] : "", out);
  }
}

void PrintRecord(const ScanContext& scan, const Record& record, std::string* out) {
  out->append(CsvField(record.path));
  Field(record.sizeKnown ? std::to_string(record.size) : "", out);
  Field(StatusName(record.status), out);
  Field(record.status == Status::Error ? record.error : "", out);
  if (!record.hasHeader || !FoundSomething(record.status)) {
    if (record.hasEarly) {
      EarlyBlockColumns(record.early, out);
    } else {
      out->append(18, ',');  // offset to rtm32_stub, all empty
    }
    Verdict(record, out);
    ArchiveFields(scan, record, out);
    out->append("\r\n");
    return;
  }
  const HeaderFields& f = record.header.fields;
  Number(static_cast<int64_t>(record.header.offset), out);
  Field(WhereName(record.header.where), out);
  Number(f.version, out);
  Number(f.format, out);
  Field(FormatName(f.format, record.rtm32Stub), out);
  Number(f.method, out);
  Field(MethodName(f.method), out);
  Number(f.level, out);
  Number(f.headerSize, out);
  if (f.version < 10) {
    out->append(",,,");
  } else {
    Number(f.storedChecksum, out);
    Number(f.computedChecksum, out);
    Field(ChecksumMatches(f) ? "true" : "false", out);
  }
  Number(f.uncompressedLength, out);
  Number(f.compressedLength, out);
  Number(f.originalFileSize, out);
  Number(f.filterId, out);
  Number(f.filterParameter, out);
  Field(record.rtm32Stub ? "true" : "false", out);
  Verdict(record, out);
  ArchiveFields(scan, record, out);
  out->append("\r\n");
}



}  // namespace

extern const Printer kCsvPrinter = {Begin, PrintRecord, SummaryCsv};
