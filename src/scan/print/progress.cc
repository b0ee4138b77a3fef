// The progress line.
#include "scan/print/progress.h"

#include <cinttypes>
#include <cstdio>

#include "platform/scan_fs.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kDrawEvery = std::chrono::milliseconds(100);
constexpr auto kPlainEvery = std::chrono::seconds(1);

// What erases the line: back to its start, then erase to its end. A signal
// that ends the run while the line shows writes it too.
constexpr const char* kErase = "\r\x1b[K";

// Room kept at the end of a terminal's row: the cursor stays off its last
// column, and an interrupt's echoed "^C" fits beside the line, so that
// neither wraps to a row that the erase on the way out would not reach.
constexpr unsigned kRowRoom = 3;

double Seconds(const ProgressLine& line, Clock::time_point now) {
  return std::chrono::duration<double>(now - line.started).count();
}

void WritePlain(ProgressLine* line, Clock::time_point now) {
  line->lastDrawn = now;
  WriteStandardError(ProgressWords(line->counts, Seconds(*line, now), 0) + "\n");
}

}  // namespace

std::string ProgressWords(const ProgressCounts& counts, double seconds, unsigned columns) {
  char text[160];
  snprintf(text, sizeof text,
           "%" PRIu64 " files, %" PRIu64 " packed, %" PRIu64 " tampered, %" PRIu64
           " damaged, %.0f files/s",
           counts.files, counts.packed, counts.tampered, counts.damaged,
           seconds > 0 ? static_cast<double>(counts.files) / seconds : 0.0);
  std::string words = text;
  if (columns > 0) {
    const size_t room = columns > kRowRoom ? columns - kRowRoom : 0;
    if (words.size() > room) words.resize(room);
  }
  return words;
}

void StartProgress(ProgressLine* line, bool sharesOutput, bool onTerminal) {
  line->enabled = true;
  line->sharesOutput = sharesOutput;
  line->plain = !onTerminal;
  line->started = Clock::now();
  line->lastDrawn = line->started;
  if (onTerminal) {
    TerminalResized();
    line->columns = StandardErrorColumns();
  }
}

void DrawProgress(ProgressLine* line, const ProgressCounts& counts) {
  if (!line->enabled) return;
  line->counts = counts;
  const Clock::time_point now = Clock::now();
  if (line->plain) {
    if (now - line->lastDrawn >= kPlainEvery) WritePlain(line, now);
    return;
  }
  const bool resized = TerminalResized();
  if (resized) line->columns = StandardErrorColumns();
  if (line->shown && !resized && now - line->lastDrawn < kDrawEvery) return;
  line->lastDrawn = now;
  if (!line->shown) SetTextOnSignal(kErase);
  line->shown = true;
  // Back to the start of the line, the counts, then an erase of whatever a
  // longer line before left.
  WriteStandardError("\r" + ProgressWords(counts, Seconds(*line, now), line->columns) +
                     "\x1b[K");
}

void ClearProgress(ProgressLine* line) {
  if (!line->shown) return;
  WriteStandardError(kErase);
  SetTextOnSignal(nullptr);
  line->shown = false;
}

void StopProgress(ProgressLine* line) {
  if (line->enabled && line->plain) WritePlain(line, Clock::now());
  ClearProgress(line);
  line->enabled = false;
}
