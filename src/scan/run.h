// One run of pakpeek-scan over its parsed options: the walk, the ordered
// hand-off and the printer, records written to standard output.
#ifndef PAKPEEK_SCAN_RUN_H_
#define PAKPEEK_SCAN_RUN_H_

#include <atomic>
#include <functional>
#include <string>

#include "scan/options.h"
#include "scan/record.h"

// A record that cannot be written is lost: the run stops rather than go
// on and end as if all was well. Ends the process with exit code 2.
[[noreturn]] void StopOnWriteError(const std::string& message);

// Scans what options name and returns the exit code: 0 when a packed,
// tampered or damaged file (or member) was found, 1 when none was, 2 when
// an input could not be read. Ends the process on a write error.
int RunScan(const ScanOptions& options);

// Takes one record's JSON line, newline included; false stops the run.
using RecordCall = std::function<bool(const std::string& line)>;

// What RunScanTo returns when each asked it to stop, and when memory the
// scan needs could not be had (the records before were handed on).
constexpr int kRunStopped = 3;
constexpr int kRunOutOfMemory = -3;

// The library's run: the same scan, each record (an archive's members
// after it) handed to each on the calling thread in input order, nothing
// written anywhere and nothing of the process changed, so that runs with
// other options go on beside it. Returns RunScan's exit code, or
// kRunStopped; the walk ends soon after a stop, files being read are left
// between two chunks, and records already on their way are dropped. stop,
// when given, is the run's stop flag: set from another thread, it stops
// the run as each's refusal does.
int RunScanTo(const ScanOptions& options, const RecordCall& each,
              std::atomic<bool>* stop = nullptr);

// A record made already (of bytes in memory), its members after it, handed
// to each as RunScanTo hands records; returns what RunScanTo would.
int RunRecordTo(const ScanOptions& options, Record&& record, const RecordCall& each);

#endif  // PAKPEEK_SCAN_RUN_H_
