// scan/print: everything written: the four printers, their escapes, the
// summary and the progress line. It reads records and never inspects,
// walks or opens anything; the progress line reaches the terminal only
// through platform/scan_fs.h.
//
// The printers: one per output format behind one table of functions. They
// run on one thread, in input order, and append to a buffer.
#ifndef PAKPEEK_SCAN_PRINT_PRINT_H_
#define PAKPEEK_SCAN_PRINT_PRINT_H_

#include <string>

#include "scan/record.h"
#include "scan/print/summary.h"

// Sum: the lines of sha256sum and its kin, for found files only.
enum class Format : uint8_t { Text, Json, Csv, Sum };

struct ScanContext;

// Each takes the scan's settings, which decide what a record holds (the
// digests of --hash, -z's columns, --whole's candidates).
struct Printer {
  // What comes before the first record (the CSV header row).
  void (*begin)(const ScanContext& scan, std::string* out);
  // One record.
  void (*record)(const ScanContext& scan, const Record& record, std::string* out);
  // The summary: after the records, or alone (--summary-only).
  std::string (*summary)(const Tally& tally);
};

const Printer& PrinterFor(Format format);

// The name of a record's status as JSON and CSV write it.
const char* StatusName(Status status);

// The file, or the member in its archives, as the text output and
// standard error show it.
std::string ShownName(const Record& record);

// The same unescaped, byte for byte (members after "\\!"), for -l -0.
std::string RawName(const Record& record);

// The name of a header's place as JSON and CSV write it.
const char* WhereName(Where where);

// The name of what was overwritten, as JSON and CSV write it.
const char* TamperName(TamperKind what);

// The name of what failed in a damaged header, as JSON and CSV write it.
const char* DamageName(Damage damage);

// Four bytes as eight lower-case hex digits.
std::string HexOf(const uint8_t (&bytes)[4]);

#endif  // PAKPEEK_SCAN_PRINT_PRINT_H_
