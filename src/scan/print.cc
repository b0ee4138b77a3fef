// The printer table and the names the printers share.
#include "scan/print.h"

#include "scan/escape.h"

// Picks the printer for a format and turns enumerators into the words the outputs use, each from a
// table indexed by the enumerator's value.
extern const Printer kTextPrinter;
extern const Printer kJsonPrinter;
extern const Printer kCsvPrinter;

const Printer& PrinterFor(Format format) {
  switch (format) {
    case Format::Json:
      return kJsonPrinter;
    case Format::Csv:
      return kCsvPrinter;
    case Format::Text:
      break;
  }
  return kTextPrinter;
}

// The value is the index, so kNames must keep the enumerators' order and have an entry for each.
const char* StatusName(Status status) {
  static constexpr const char* kNames[] = {"packed", "not_packed", "too_small", "error"};
  return kNames[static_cast<uint8_t>(status)];
}

const char* WhereName(Where where) {
  static constexpr const char* kNames[] = {"head", "tail", "body"};
  return kNames[static_cast<uint8_t>(where)];
}

std::string ShownName(const Record& record) { return ForTerminalMember(record.path, record.member); }
