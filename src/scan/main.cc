// pakpeek-scan: options -> walk -> inspect -> print, records in input order.
#include <atomic>
#include <chrono>
#include <functional>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "platform/scan_fs.h"
#include "scan/escape.h"
#include "scan/options.h"
#include "scan/order.h"
#include "scan/print.h"
#include "scan/summary.h"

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
  bool showProgress = false;
  Clock::time_point started = Clock::now();
  Clock::time_point lastProgress;
  bool progressShown = false;
  std::atomic<uint64_t> skipped{0};  // counted by the walk's thread
};

void Flush(Run* run) {
  if (!run->out.empty()) WriteStandardOutput(run->out.data(), run->out.size());
  run->out.clear();
  run->lastFlush = Clock::now();
}

void ShowProgress(Run* run, bool force) {
  const Clock::time_point now = Clock::now();
  if (!force && now - run->lastProgress < kFlushEvery) return;
  run->lastProgress = now;
  const double seconds = std::chrono::duration<double>(now - run->started).count();
  char line[128];
  snprintf(line, sizeof line, "\r%" PRIu64 " files, %" PRIu64 " packed, %.0f files/s",
           run->tally.files, run->tally.packed, seconds > 0 ? run->tally.files / seconds : 0.0);
  WriteStandardError(line);
  run->progressShown = true;
}

void Walk(Run* run, const ItemSink& sink);
void List(Run* run, const Record& record);
void TakeDirectory(Run* run, const std::string& path);

void Take(Run* run, Record&& record) {
  if (record.isDirectory) {
    TakeDirectory(run, record.path);
    return;
  }
  CountRecord(record, &run->tally);
  List(run, record);
  // An archive's members follow it, in order.
  for (const Record& member : record.members) {
    CountRecord(member, &run->tally);
    List(run, member);
  }
  if (run->showProgress) ShowProgress(run, false);
}

void List(Run* run, const Record& record) {
  const bool listed = !run->options.summaryOnly &&
                      (!run->options.packedOnly || record.status == Status::Packed);
  if (listed) {
    run->printer->record(record, run->options.mode, &run->out);
    if (run->out.size() >= kFlushAt) Flush(run);
  } else if (run->options.packedOnly && record.status == Status::Error) {
    // An error is never lost, even from a list of packed files only.
    WriteStandardError("pakpeek-scan: " + ShownName(record) + ": " + record.error + "\n");
  }
}

void Idle(Run* run) {
  if (Clock::now() - run->lastFlush >= kFlushEvery) Flush(run);
  if (run->showProgress) ShowProgress(run, false);
}

// The paths given and the list are sent as they are; workers look at each
// first, in parallel, and a directory among them comes back to be walked.
void Walk(Run* run, const ItemSink& sink) {
  for (const std::string& path : run->options.paths) SendPath(path, sink);
  if (!run->options.filesFrom.empty()) {
    WalkList(run->options.filesFrom, run->options.nulSeparated, sink);
  }
}

void Scan(Run* run, const std::function<void(const ItemSink&)>& walk) {
  RunOrdered(
      run->options.jobs, run->options.mode, walk,
      [run](Record&& record) { Take(run, std::move(record)); }, [run] { Idle(run); });
}

// A directory given is walked in its place in the output, by a hand-off
// of its own, while the outer one waits.
void TakeDirectory(Run* run, const std::string& path) {
  Scan(run, [run, &path](const ItemSink& sink) {
    WalkDirectory(path, run->options.follow, sink, &run->skipped);
  });
}

void WriteSummary(Run* run) {
  const std::string summary = run->printer->summary(run->tally);
  // Beside CSV records the table would break the CSV: it goes to standard
  // error then.
  if (run->options.format == Format::Csv && !run->options.summaryOnly) {
    Flush(run);
    WriteStandardError(summary);
  } else {
    run->out.append(summary);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Run run;
  const int code = ParseOptions(ProgramArguments(argc, argv), &run.options);
  if (code >= 0) return code;
  run.printer = &PrinterFor(run.options.format);
  SetArchiveSettings(run.options.archives);
  run.tally.archives = run.options.archives.enabled;
  run.showProgress = run.options.progress == Progress::Always ||
                     (run.options.progress == Progress::Auto && StandardErrorIsTerminal());
  if (!run.options.summaryOnly) run.printer->begin(&run.out);

  Scan(&run, [&run](const ItemSink& sink) { Walk(&run, sink); });
  run.tally.skipped = run.skipped;

  if (run.showProgress && run.progressShown) WriteStandardError("\r\x1b[K");
  if (run.options.summary || run.options.summaryOnly) WriteSummary(&run);
  Flush(&run);
  if (run.tally.errors > 0 || run.tally.memberStatuses[Status::Error] > 0 ||
      run.tally.archiveErrors > 0) {
    return 2;
  }
  return run.tally.packed > 0 || run.tally.memberStatuses[Status::Packed] > 0 ? 0 : 1;
}
