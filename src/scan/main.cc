// pakpeek-scan: options -> walk -> inspect -> print, records in input order.
#include <atomic>
#include <chrono>
#include <functional>
#include <cstdlib>
#include <new>
#include <string>

#include "platform/scan_fs.h"
#include "scan/hash/hash.h"
#include "scan/inspect.h"
#include "scan/print/escape.h"
#include "scan/options.h"
#include "scan/order.h"
#include "scan/print/print.h"
#include "scan/print/progress.h"
#include "scan/print/summary.h"
#include "scan/walk/filter.h"

namespace {

// Output is gathered and written in large pieces; it is also written when
// the printer has to wait, at most every 100 ms, so a slow scan still shows
// its records as they come.
constexpr size_t kFlushAt = 1 << 16;
constexpr auto kFlushEvery = std::chrono::milliseconds(100);

using Clock = std::chrono::steady_clock;

struct Run {
  ScanOptions options;
  const Printer* printer = nullptr;
  std::string out;
  Clock::time_point lastFlush = Clock::now();
  Tally tally;
  uint64_t listed = 0;  // records written
  ProgressLine progress;
  std::atomic<uint64_t> skipped{0};  // counted by the walk's thread
};

// A record that cannot be written is lost: the run stops rather than go
// on and end as if all was well.
[[noreturn]] void StopOnWriteError(const std::string& message) {
  WriteStandardError("pakpeek-scan: write error: " + message + "\n");
  std::_Exit(2);
}

void Flush(Run* run) {
  if (!run->out.empty()) {
    if (run->progress.sharesOutput) ClearProgress(&run->progress);
    std::string error;
    if (!WriteStandardOutput(run->out.data(), run->out.size(), &error)) {
      StopProgress(&run->progress);
      StopOnWriteError(error);
    }
  }
  run->out.clear();
  run->lastFlush = Clock::now();
}

// Memory the scan cannot go on without: what was made so far is written,
// then the message, and the run ends with exit 2, as after a write error.
[[noreturn]] void StopForMemory(Run* run, const char* why) {
  StopProgress(&run->progress);
  Flush(run);
  WriteStandardError(std::string("pakpeek-scan: ") + why + "\n");
  std::_Exit(2);
}

void ShowProgress(Run* run) {
  const Tally& tally = run->tally;
  DrawProgress(&run->progress, {tally.files, tally.packed, tally.tampered, tally.damaged});
}

void List(Run* run, const Record& record);

// -q: the first find ends the run, as grep's does, whatever came before it.
void EndAtFind(Run* run, const Record& record) {
  bool found = FoundSomething(record.status);
  for (const Record& member : record.members) found = found || FoundSomething(member.status);
  if (!found) return;
  StopProgress(&run->progress);
  std::_Exit(0);
}

void TakeRecord(Run* run, Record&& record) {
  if (record.skipped) {
    ++run->skipped;
    return;
  }
  if (run->options.quiet) EndAtFind(run, record);
  CountRecord(record, &run->tally);
  List(run, record);
  // An archive's members follow it, in order.
  for (const Record& member : record.members) {
    CountRecord(member, &run->tally);
    List(run, member);
  }
  ShowProgress(run);
}

void List(Run* run, const Record& record) {
  const ScanOptions& options = run->options;
  if (options.quiet) return;
  const bool onlyFound = options.packedOnly || options.filesWithMatches;
  const bool listed = !options.summaryOnly && (!onlyFound || FoundSomething(record.status));
  if (listed) {
    // A record that runs out of memory half written is taken back whole.
    const size_t mark = run->out.size();
    try {
      if (options.filesWithMatches) {
        // With -0 the name as it is, for xargs -0; else as the text line shows it.
        run->out.append(options.nulSeparated ? RawName(record) : ShownName(record));
        run->out.push_back(options.nulSeparated ? '\0' : '\n');
      } else {
        run->printer->record(record, run->options.mode, &run->out);
      }
    } catch (const std::bad_alloc&) {
      run->out.resize(mark);
      throw;
    }
    ++run->listed;
    if (run->out.size() >= kFlushAt) Flush(run);
  } else if (onlyFound && record.status == Status::Error) {
    // An error is never lost, even from a list of packed files only.
    ClearProgress(&run->progress);
    WriteStandardError("pakpeek-scan: " + ShownName(record) + ": " + record.error + "\n");
  }
}

void Take(Run* run, Record&& record) {
  try {
    TakeRecord(run, std::move(record));
  } catch (const std::bad_alloc&) {
    StopForMemory(run, kNoMemory);
  }
}

void Idle(Run* run) {
  try {
    if (Clock::now() - run->lastFlush >= kFlushEvery) Flush(run);
    ShowProgress(run);
  } catch (const std::bad_alloc&) {
    StopForMemory(run, kNoMemory);
  }
}

// The paths given and the list, a directory among them walked in its
// place, all through the one pool of workers.
void Walk(Run* run, const ItemSink& sink) {
  const ScanOptions& options = run->options;
  for (const std::string& path : options.paths) {
    SendPath(path, options.follow, sink, &run->skipped);
  }
  if (!options.filesFrom.empty()) {
    WalkList(options.filesFrom, options.nulSeparated, options.follow, sink);
  }
}

void Scan(Run* run) {
  RunOrdered(
      run->options.jobs, run->options.mode, [run](const ItemSink& sink) { Walk(run, sink); },
      [run](Record&& record) { Take(run, std::move(record)); }, [run] { Idle(run); },
      &run->skipped, [run](const char* why) { StopForMemory(run, why); });
}

// The summary in the format of the records; a table after records is set
// apart by an empty line, and beside CSV records, where it would break the
// CSV, it goes to standard error.
void WriteSummary(Run* run) {
  const Format format = run->options.format;
  if (run->options.summaryOnly || format == Format::Json) {
    run->out.append(run->printer->summary(run->tally));
    return;
  }
  const std::string table = (run->listed > 0 ? "\n" : "") + SummaryTable(run->tally);
  if (format == Format::Csv) {
    Flush(run);
    WriteStandardError(table);
  } else {
    run->out.append(table);
  }
}

int Main(int argc, char** argv) {
  std::string problem;
  if (!PrepareStandardStreams(&problem)) StopOnWriteError(problem);
  Run run;
  const int code = ParseOptions(ProgramArguments(argc, argv), &run.options);
  if (code >= 0) return code;
  run.printer = &PrinterFor(run.options.format);
  SetArchiveSettings(run.options.archives);
  SetHashKinds(run.options.hashes);
  SetWalkFilters(run.options.filters);
  run.tally.archives = run.options.archives.enabled;
  run.tally.filtered = Filtering(run.options.filters);
  // By default the line is drawn only where no reader of standard output
  // can meet it: standard output on the same terminal (records clear it
  // first), a file or the null device, never a pipe.
  const bool terminal = StandardErrorIsTerminal();
  if (run.options.progress == Progress::Always ||
      (run.options.progress == Progress::Auto && !run.options.quiet && terminal &&
       StandardOutputSuitsProgress())) {
    StartProgress(&run.progress, StandardOutputSharesTerminal(), terminal);
  }
  if (!run.options.summaryOnly && !run.options.quiet && !run.options.filesWithMatches) {
    run.printer->begin(&run.out);
  }

  Scan(&run);
  run.tally.skipped = run.skipped;
  run.tally.excluded = gLeftOut;

  StopProgress(&run.progress);
  try {
    if (run.options.summary || run.options.summaryOnly) WriteSummary(&run);
  } catch (const std::bad_alloc&) {
    StopForMemory(&run, kNoMemory);
  }
  Flush(&run);
  if (run.tally.errors > 0 || run.tally.memberStatuses[Status::Error] > 0 ||
      run.tally.archiveErrors > 0) {
    return 2;
  }
  bool found = run.tally.packed + run.tally.tampered + run.tally.damaged > 0;
  for (const auto& [status, count] : run.tally.memberStatuses) {
    found = found || (FoundSomething(status) && count > 0);
  }
  return found ? 0 : 1;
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
