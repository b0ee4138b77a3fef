// One run of pakpeek-scan: options -> walk -> inspect -> print, records in
// input order on standard output.
#include "scan/run.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <cstdlib>
#include <new>
#include <string>

#include "platform/scan_fs.h"
#include "scan/archive/kept.h"
#include "scan/inspect.h"
#include "scan/print/escape.h"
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

// The run's options are its caller's, read in place for as long as it lasts.
struct Run {
  explicit Run(const ScanOptions& given) : options(given) {}
  const ScanOptions& options;
  const Printer* printer = nullptr;
  std::string out;
  Clock::time_point lastFlush = Clock::now();
  Tally tally;
  uint64_t listed = 0;  // records written
  ProgressLine progress;
  WalkCounts counts;  // the walks', and files skipped when inspected
  // The library's run: each record goes to each as its own line, nothing
  // is written, and stop is set once each wants no more (or by the
  // caller's own flag, which stop then is, from another thread).
  const RecordCall* each = nullptr;
  std::string line;
  std::atomic<bool> ownStop{false};
  std::atomic<bool>* stop = &ownStop;
  bool lostMemory = false;  // the library's run stopped for memory
  bool found = false;       // -q: a find was taken, and the walk told to stop
};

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
// The library's run is stopped instead, and ends with PP_ENOMEM.
void StopForMemory(Run* run, const char* why) {
  if (run->each != nullptr) {
    run->lostMemory = true;
    run->stop->store(true);
    return;
  }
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
void TakeKept(Run* run, const KeptMembers& kept);

// -q: the first find ends the run, as grep's does, whatever came before it:
// the walk stops, what is in flight is passed over, and the status is 0.
// The run ends as any does, rather than end the process under workers that
// are reading (which Wine's 64-bit loader could turn into SIGKILL).
bool EndAtFind(Run* run, const Record& record) {
  bool found = run->found || FoundSomething(record.status) ||
               (record.kept != nullptr && record.kept->found);
  for (const Record& member : record.members) {
    found = found || FoundSomething(member.status) ||
            (member.kept != nullptr && member.kept->found);
  }
  if (found && !run->found) {
    run->found = true;
    run->stop->store(true);
  }
  return found;
}

void TakeRecord(Run* run, Record&& record) {
  if (record.skipped) {
    ++run->counts.skipped;
    return;
  }
  if (record.leftOut) {
    ++run->counts.leftOut;
    return;
  }
  if (run->options.quiet && EndAtFind(run, record)) return;
  CountRecord(record, &run->tally);
  List(run, record);
  // An archive's members follow it, in order: those kept as they were
  // made, then those still whole (among them, after a shortage of memory,
  // others kept, standing for records in their place).
  if (record.kept != nullptr) TakeKept(run, *record.kept);
  for (const Record& member : record.members) {
    if (member.kept != nullptr) {
      TakeKept(run, *member.kept);
      continue;
    }
    CountRecord(member, &run->tally);
    List(run, member);
  }
  ShowProgress(run);
}

// Where a record's listing goes.
ListedTo Destination(const Run& run, const Record& record) {
  const ScanOptions& options = run.options;
  if (run.each != nullptr) {
    // Every record reaches the caller, an error too, even from a list of
    // packed files only: the caller has no standard error to read.
    const bool listed = !options.packedOnly || FoundSomething(record.status) ||
                        record.status == Status::Error;
    return listed ? ListedTo::Caller : ListedTo::Nowhere;
  }
  if (options.quiet) return ListedTo::Nowhere;
  // The lines of --format sum, like -l's names, are of found files only.
  const bool onlyFound =
      options.packedOnly || options.filesWithMatches || options.format == Format::Sum;
  if (!options.summaryOnly && (!onlyFound || FoundSomething(record.status))) {
    return ListedTo::Output;
  }
  // An error is never lost, even from a list of packed files only.
  return onlyFound && record.status == Status::Error ? ListedTo::StandardError
                                                     : ListedTo::Nowhere;
}

// Appends record's listing for to. Reads only what is set before the run,
// so that workers call it too (Keep).
void WriteListing(const Run& run, ListedTo to, const Record& record, std::string* into) {
  const ScanOptions& options = run.options;
  if (to == ListedTo::StandardError) {
    into->append("pakpeek-scan: " + ShownName(record) + ": " + record.error + "\n");
  } else if (to == ListedTo::Output && options.filesWithMatches) {
    // With -0 the name as it is, for xargs -0; else as the text line shows it.
    into->append(options.nulSeparated ? RawName(record) : ShownName(record));
    into->push_back(options.nulSeparated ? '\0' : '\n');
  } else {
    run.printer->record(options.context, record, into);
  }
}

// Hands on a listing written apart (to Output: appended to the output).
void Deliver(Run* run, ListedTo to, const std::string& bytes) {
  switch (to) {
    case ListedTo::Output:
      run->out.append(bytes);
      ++run->listed;
      if (run->out.size() >= kFlushAt) Flush(run);
      break;
    case ListedTo::StandardError:
      ClearProgress(&run->progress);
      WriteStandardError(bytes);
      break;
    case ListedTo::Caller:
      if (!run->stop->load(std::memory_order_relaxed) && !(*run->each)(bytes)) {
        run->stop->store(true);
      }
      break;
    case ListedTo::Nowhere:
      break;
  }
}

void List(Run* run, const Record& record) {
  if (run->each != nullptr && run->stop->load(std::memory_order_relaxed)) return;
  const ListedTo to = Destination(*run, record);
  if (to == ListedTo::Nowhere) return;
  if (to != ListedTo::Output) {
    run->line.clear();
    WriteListing(*run, to, record, &run->line);  // may throw bad_alloc
    Deliver(run, to, run->line);
    return;
  }
  // A record that runs out of memory half written is taken back whole.
  const size_t mark = run->out.size();
  try {
    WriteListing(*run, to, record, &run->out);
  } catch (const std::bad_alloc&) {
    run->out.resize(mark);
    throw;
  }
  ++run->listed;
  if (run->out.size() >= kFlushAt) Flush(run);
}

// On a worker: an archive member's record, counted and kept as List would
// write it, for TakeKept after its file's own record.
void Keep(const Run& run, const Record& record, KeptMembers* kept) {
  CountRecord(record, &kept->tally);
  kept->found = kept->found || FoundSomething(record.status);
  const ListedTo to = Destination(run, record);
  if (to == ListedTo::Nowhere) return;
  std::string bytes;
  WriteListing(run, to, record, &bytes);
  KeepListing(kept, to, bytes);
}

void TakeKept(Run* run, const KeptMembers& kept) {
  AddTally(kept.tally, &run->tally);
  EachKept(kept, [run](ListedTo to, const std::string& bytes) {
    Deliver(run, to, bytes);
    return run->each == nullptr || !run->stop->load(std::memory_order_relaxed);
  });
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
    if (Stopped(sink)) return;
    SendPath(path, options.follow, options.context.filters, options.context.walk, sink,
             &run->counts);
  }
  if (!options.filesFrom.empty() && !Stopped(sink)) {
    WalkList(options.filesFrom, options.nulSeparated, options.follow, options.context.walk,
             sink);
  }
}

void Scan(Run* run) {
  // The library's run and -q: the stop, set when the caller wants no more
  // or at the first find. Every run: the workers keep members' records as
  // they will be taken.
  OrderedRoles roles;
  roles.walk = [run](const ItemSink& sink) { Walk(run, sink); };
  roles.take = [run](Record&& record) { Take(run, std::move(record)); };
  roles.idle = [run] { Idle(run); };
  roles.stop = [run](const char* why) { StopForMemory(run, why); };
  roles.counts = &run->counts;
  if (run->each != nullptr || run->options.quiet) roles.walkStop = run->stop;
  roles.keep = [run](const Record& record, KeptMembers* kept) { Keep(*run, record, kept); };
  RunOrdered(run->options.context, roles);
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

// The exit code of a run that is over.
int ExitCode(Run* run) {
  if (run->tally.errors > 0 || run->tally.memberStatuses[Status::Error] > 0 ||
      run->tally.archiveErrors > 0) {
    return 2;
  }
  bool found = run->tally.packed + run->tally.tampered + run->tally.damaged > 0;
  for (const auto& [status, count] : run->tally.memberStatuses) {
    found = found || (FoundSomething(status) && count > 0);
  }
  return found ? 0 : 1;
}

// Sets run up for the library's caller: JSON lines to each.
void ForCaller(Run* run, const RecordCall& each) {
  run->each = &each;
  run->printer = &PrinterFor(Format::Json);
  run->tally.archives = run->options.context.archives.enabled;
}

// Whether the scan reads standard input: as a file ("-") or as its list.
bool ReadsStandardInput(const ScanOptions& options) {
  if (options.filesFrom == "-") return true;
  for (const std::string& path : options.paths) {
    if (path == "-") return true;
  }
  return false;
}

}  // namespace

void StopOnWriteError(const std::string& message) {
  WriteStandardError("pakpeek-scan: write error: " + message + "\n");
  std::_Exit(2);
}

int RunScan(const ScanOptions& options) {
  Run run(options);
  run.printer = &PrinterFor(run.options.format);
  const ScanContext& context = run.options.context;
  if (context.archives.enabled) PrepareProcessForArchives();
  run.tally.archives = context.archives.enabled;
  run.tally.filtered = Filtering(context.filters);
  // By default the line is drawn only where no reader of standard output
  // can meet it: standard output on the same terminal (records clear it
  // first), a file or the null device, never a pipe; and not while the scan
  // reads what the user types on the terminal, whose line it would draw on.
  const bool terminal = StandardErrorIsTerminal();
  if (run.options.progress == Progress::Always ||
      (run.options.progress == Progress::Auto && !run.options.quiet && terminal &&
       StandardOutputSuitsProgress() &&
       !(ReadsStandardInput(run.options) && StandardInputIsTerminal()))) {
    StartProgress(&run.progress, StandardOutputSharesTerminal(), terminal);
  }
  if (!run.options.summaryOnly && !run.options.quiet && !run.options.filesWithMatches) {
    run.printer->begin(run.options.context, &run.out);
  }

  Scan(&run);
  run.tally.skipped = run.counts.skipped;
  run.tally.excluded = run.counts.leftOut;

  StopProgress(&run.progress);
  try {
    if (run.options.summary || run.options.summaryOnly) WriteSummary(&run);
  } catch (const std::bad_alloc&) {
    StopForMemory(&run, kNoMemory);
  }
  Flush(&run);
  return run.found ? 0 : ExitCode(&run);
}

int RunScanTo(const ScanOptions& options, const RecordCall& each, std::atomic<bool>* stop) {
  Run run(options);
  ForCaller(&run, each);
  if (stop != nullptr) run.stop = stop;
  Scan(&run);
  if (run.lostMemory) return kRunOutOfMemory;
  return run.stop->load() ? kRunStopped : ExitCode(&run);
}

int RunRecordTo(const ScanOptions& options, Record&& record, const RecordCall& each) {
  Run run(options);
  ForCaller(&run, each);
  Take(&run, std::move(record));
  if (run.lostMemory) return kRunOutOfMemory;
  return run.stop->load() ? kRunStopped : ExitCode(&run);
}
