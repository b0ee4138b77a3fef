// The progress line on standard error: drawn over itself, and taken away
// before anything else is written where it shows.
#ifndef PAKPEEK_SCAN_PRINT_PROGRESS_H_
#define PAKPEEK_SCAN_PRINT_PROGRESS_H_

#include <chrono>
#include <cstdint>

struct ProgressLine {
  bool enabled = false;
  // Standard output is the terminal the line is on: records clear it first.
  bool sharesOutput = false;
  bool shown = false;
  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::time_point lastDrawn;
};

// What the line shows: the files seen so far and those with a header.
struct ProgressCounts {
  uint64_t files = 0;
  uint64_t packed = 0;
  uint64_t tampered = 0;
  uint64_t damaged = 0;
};

// Turns the line on, for a run that starts now.
void StartProgress(ProgressLine* line, bool sharesOutput);

// Draws the line when it is not on the screen, or when the last drawing is
// 100 ms old.
void DrawProgress(ProgressLine* line, const ProgressCounts& counts);

// Erases the line if it shows; the next DrawProgress brings it back.
void ClearProgress(ProgressLine* line);

// Erases the line for good: at the end of the run, or when standard output
// fails.
void StopProgress(ProgressLine* line);

#endif  // PAKPEEK_SCAN_PRINT_PROGRESS_H_
