// The sum printer: for each packed, tampered or damaged file and member,
// the line sha256sum (or sha512sum, sha1sum, md5sum) writes for it,
// "HEX  NAME", so that `sha256sum -c` checks the findings later and a
// blocklist takes the digests. The scan has exactly one digest here
// (options.cc refuses the rest).
#include <string>

#include "scan/context.h"
#include "scan/print/print.h"
#include "scan/print/summary.h"

namespace {

void Begin(const ScanContext&, std::string*) {}

// coreutils' escape: a name holding a backslash, a newline or a carriage
// return starts its line with a backslash and has each of them written as
// "\\", "\n" and "\r"; any other name is written as it is.
void AppendLine(const std::string& hex, const std::string& name, std::string* out) {
  if (name.find_first_of("\\\n\r") == std::string::npos) {
    out->append(hex).append("  ").append(name).push_back('\n');
    return;
  }
  out->append("\\").append(hex).append("  ");
  for (const char c : name) {
    if (c == '\\') {
      out->append("\\\\");
    } else if (c == '\n') {
      out->append("\\n");
    } else if (c == '\r') {
      out->append("\\r");
    } else {
      out->push_back(c);
    }
  }
  out->push_back('\n');
}

// A member is named as -l -0 names it, the archive's path and "\!" before
// each member name: no file that sha256sum -c can open, so that it reports
// the line missing (--ignore-missing passes over it) and checks the rest.
void PrintRecord(const ScanContext&, const Record& record, std::string* out) {
  if (!FoundSomething(record.status) || record.digests.empty() || record.digests[0].empty()) {
    return;
  }
  AppendLine(record.digests[0], RawName(record), out);
}

}  // namespace

extern const Printer kSumPrinter = {Begin, PrintRecord, SummaryTable};
