// pakpeek-scan: the command line parsed, then one run (scan/run.cc).
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "platform/scan_fs.h"
#include "scan/options.h"
#include "scan/run.h"

namespace {

// The archive reader ends the process by exit(1) when an allocation of its
// own fails, after "Fatal Internal Error in libarchive: ..." on standard
// error, and 1 would say "nothing found". Any end but main's own return is
// a scan cut short: exit 2 with the message; what was written stays.
std::atomic<bool> gMainReturns{false};
// Made at start: there may be no memory for it at the end.
const std::string* gCutShort = nullptr;

void EndCutShort() {
  if (gMainReturns.load()) return;
  static std::atomic<bool> ending{false};
  if (!ending.exchange(true) && gCutShort != nullptr) WriteStandardError(*gCutShort);
  std::_Exit(2);
}

// Several workers' readers may end the process at once, and exit() gives
// each caller the next handler in turn: one copy of the end for every
// thread the run can have, so that no caller goes on to the destructors of
// what the other threads still use.
void HoldEveryEnd(unsigned jobs) {
  for (unsigned copy = 0; copy < jobs + 4; ++copy) {
    if (std::atexit(EndCutShort) != 0) break;
  }
}

int Main(int argc, char** argv) {
  std::string problem;
  if (!PrepareStandardStreams(&problem)) StopOnWriteError(problem);
  ScanOptions options;
  const int code = ParseOptions(ProgramArguments(argc, argv), &options);
  if (code >= 0) return code;
  QuietXmlMessages();  // the parse loaded libarchive (and libxml2) for -z
  HoldEveryEnd(options.context.jobs);
  return RunScan(options);
}

}  // namespace

// No exception leaves the scanner: memory that cannot be had before the
// scan or after it ends the run with exit 2 and the message.
int main(int argc, char** argv) {
  // Before any thread starts, so that under ulimit -v every thread's
  // allocations find an arena that fits.
  FitArenasToAddressSpace();
  static const std::string cutShort = "\npakpeek-scan: not enough memory\n";
  gCutShort = &cutShort;
  std::atexit(EndCutShort);
  int code = 2;
  try {
    code = Main(argc, argv);
  } catch (const std::bad_alloc&) {
    WriteStandardError("pakpeek-scan: not enough memory\n");
  }
  gMainReturns.store(true);
  return code;
}
