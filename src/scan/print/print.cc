// The printer table and the names the printers share.
#include "scan/print/print.h"

#include "scan/print/escape.h"

// Picks the printer for an output format and turns record enums and magic bytes into the words the
// machine-readable outputs carry. PrinterFor returns references to constant tables defined
// elsewhere, so callers neither own nor free them. The name functions index a local array by the
// enumerator's value without a bounds check, so each array must stay in the enum's order and grow
// with it.
extern const Printer kTextPrinter;
extern const Printer kJsonPrinter;
extern const Printer kCsvPrinter;
extern const Printer kSumPrinter;

const Printer& PrinterFor(Format format) {
  switch (format) {
    case Format::Json:
      return kJsonPrinter;
    case Format::Csv:
      return kCsvPrinter;
    case Format::Sum:
      return kSumPrinter;
    case Format::Text:
      break;
  }
  return kTextPrinter;
}

const char* StatusName(Status status) {
  static constexpr const char* kNames[] = {"packed",     "tampered",  "damaged",
                                           "not_packed", "too_small", "error"};
  return kNames[static_cast<uint8_t>(status)];
}

const char* WhereName(Where where) {
  static constexpr const char* kNames[] = {"head", "tail", "body"};
  return kNames[static_cast<uint8_t>(where)];
}

std::string ShownName(const Record& record) { return ForTerminalMember(record.path, record.member); }

// Backslashes in names are not doubled here, unlike in MemberField: member "\!x" of a.zip gives
// "a.zip\!\!x".
std::string RawName(const Record& record) {
  std::string name = record.path;
  for (const std::string& member : record.member) name.append("\\!").append(member);
  return name;
}

const char* TamperName(TamperKind what) {
  static constexpr const char* kNames[] = {"header_magic", "early_magic", "early_sizes"};
  return kNames[static_cast<uint8_t>(what)];
}

const char* DamageName(Damage damage) {
  // Value 0 maps to the empty string, so CSV shows an empty cell for it.
  static constexpr const char* kNames[] = {"", "checksum", "lengths", "header_missing", "codes"};
  return kNames[static_cast<uint8_t>(damage)];
}

std::string HexOf(const uint8_t (&bytes)[4]) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const uint8_t byte : bytes) {
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 0x0F]);
  }
  return hex;
}
