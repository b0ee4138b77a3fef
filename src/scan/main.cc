// pakpeek-scan: the command line parsed, then one run (scan/run.cc).
#include <string>

#include "platform/scan_fs.h"
#include "scan/options.h"
#include "scan/run.h"

int main(int argc, char** argv) {
  std::string problem;
  if (!PrepareStandardStreams(&problem)) StopOnWriteError(problem);
  ScanOptions options;
  const int code = ParseOptions(ProgramArguments(argc, argv), &options);
  if (code >= 0) return code;
  return RunScan(options);
}
