// The progress line.
#include "scan/print/progress.h"

#include <cinttypes>
#include <cstdio>
#include <string>

#include "platform/scan_fs.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kDrawEvery = std::chrono::milliseconds(100);

// What erases the line: back to its start, then erase to its end. A signal
// that ends the run while the line shows writes it too.
constexpr const char* kErase = "\r\x1b[K";

// The line's text: back to the start of the line, the counts, then an
// erase of whatever a longer line before left.
std::string ProgressText(const ProgressCounts& counts, double seconds) {
  char text[160];
  snprintf(text, sizeof text,
           "\r%" PRIu64 " files, %" PRIu64 " packed, %" PRIu64 " tampered, %" PRIu64
           " damaged, %.0f files/s\x1b[K",
           counts.files, counts.packed, counts.tampered, counts.damaged,
           seconds > 0 ? static_cast<double>(counts.files) / seconds : 0.0);
  return text;
}

}  // namespace

void StartProgress(ProgressLine* line, bool sharesOutput) {
  line->enabled = true;
  line->sharesOutput = sharesOutput;
  line->started = Clock::now();
}

void DrawProgress(ProgressLine* line, const ProgressCounts& counts) {
  if (!line->enabled) return;
  const Clock::time_point now = Clock::now();
  if (line->shown && now - line->lastDrawn < kDrawEvery) return;
  line->lastDrawn = now;
  const double seconds = std::chrono::duration<double>(now - line->started).count();
  if (!line->shown) SetTextOnSignal(kErase);
  line->shown = true;
  WriteStandardError(ProgressText(counts, seconds));
}

void ClearProgress(ProgressLine* line) {
  if (!line->shown) return;
  WriteStandardError(kErase);
  SetTextOnSignal(nullptr);
  line->shown = false;
}

void StopProgress(ProgressLine* line) {
  ClearProgress(line);
  line->enabled = false;
}
