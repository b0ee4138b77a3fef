// One run of pakpeek-scan over its parsed options: the walk, the ordered
// hand-off and the printer, records written to standard output.
#ifndef PAKPEEK_SCAN_RUN_H_
#define PAKPEEK_SCAN_RUN_H_

#include <string>

#include "scan/options.h"

// A record that cannot be written is lost: the run stops rather than go
// on and end as if all was well. Ends the process with exit code 2.
[[noreturn]] void StopOnWriteError(const std::string& message);

// Scans what options name and returns the exit code: 0 when a packed,
// tampered or damaged file (or member) was found, 1 when none was, 2 when
// an input could not be read. Ends the process on a write error.
int RunScan(const ScanOptions& options);

#endif  // PAKPEEK_SCAN_RUN_H_
