// pakpeek-scan: the command line parsed, then one run (scan/run.cc).
#include <new>
#include <string>

#include "platform/scan_fs.h"
#include "scan/options.h"
#include "scan/run.h"

namespace {

int Main(int argc, char** argv) {
  std::string problem;
  if (!PrepareStandardStreams(&problem)) StopOnWriteError(problem);
  ScanOptions options;
  const int code = ParseOptions(ProgramArguments(argc, argv), &options);
  if (code >= 0) return code;
  return RunScan(options);
}

}  // namespace

// No exception leaves the scanner: memory that cannot be had before the
// scan or after it ends the run with exit 2 and the message.
int main(int argc, char** argv) {
  try {
    return Main(argc, argv);
  } catch (const std::bad_alloc&) {
    WriteStandardError("pakpeek-scan: not enough memory\n");
    return 2;
  }
}
