// pakpeek-scan: options -> walk -> inspect -> print, records in input order.
#include <atomic>
#include <chrono>
#include <functional>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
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

// A record that cannot be written is lost: the run stops rather than go
// on and end as if all was well.
[[noreturn]] void StopOnWriteError(const std::string& message) {
  WriteStandardError("pakpeek-scan: write error: " + message + "\n");
  std::_Exit(2);
}

void Flush(Run* run) {
  std::string error;
  if (!run->out.empty() && !WriteStandardOutput(run->out.data(), run->out.size(), &error)) {
    StopOnWriteError(error);
  }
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

void Take(Run* run, Record&& record) {
  if (record.skipped) {
    ++run->skipped;
    return;
  }
  CountRecord(record, &run->tally);
  const bool listed = !run->options.summaryOnly &&
                      (!run->options.packedOnly || record.status == Status::Packed);
  if (listed) {
    run->printer->record(record, run->options.mode, &run->out);
    if (run->out.size() >= kFlushAt) Flush(run);
  } else if (run->options.packedOnly && record.status == Status::Error) {
    // An error is never lost, even from a list of packed files only.
    WriteStandardError("pakpeek-scan: " + ForTerminal(record.path) +
                       ": " + record.error + "\n");
  }
  if (run->showProgress) ShowProgress(run, false);
}

void Idle(Run* run) {
  if (Clock::now() - run->lastFlush >= kFlushEvery) Flush(run);
  if (run->showProgress) ShowProgress(run, false);
}

// The paths given and the list, a directory among them walked in its
// place, all through the one pool of workers.
void Walk(Run* run, const ItemSink& sink) {
  const ScanOptions& options = run->options;
  for (const std::string& path : options.paths) {
    SendPath(path, options.follow, sink, &run->skipped);
  }
  if (!options.filesFrom.empty()) {
    WalkList(options.filesFrom, options.nulSeparated, options.follow, options.jobs - 1, sink,
             &run->skipped);
  }
}

void Scan(Run* run) {
  RunOrdered(
      run->options.jobs, run->options.mode, [run](const ItemSink& sink) { Walk(run, sink); },
      [run](Record&& record) { Take(run, std::move(record)); }, [run] { Idle(run); });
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
  std::string problem;
  if (!PrepareStandardStreams(&problem)) StopOnWriteError(problem);
  Run run;
  const int code = ParseOptions(ProgramArguments(argc, argv), &run.options);
  if (code >= 0) return code;
  run.printer = &PrinterFor(run.options.format);
  run.showProgress = run.options.progress == Progress::Always ||
                     (run.options.progress == Progress::Auto && StandardErrorIsTerminal());
  if (!run.options.summaryOnly) run.printer->begin(&run.out);

  Scan(&run);
  run.tally.skipped = run.skipped;

  if (run.showProgress && run.progressShown) WriteStandardError("\r\x1b[K");
  if (run.options.summary || run.options.summaryOnly) WriteSummary(&run);
  Flush(&run);
  if (run.tally.errors > 0) return 2;
  return run.tally.packed > 0 ? 0 : 1;
}
