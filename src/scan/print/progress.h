// The progress line on standard error: on a terminal drawn over itself, cut
// to its width and taken away before anything else is written where it
// shows; forced onto anything else, plain lines now and then.
#ifndef PAKPEEK_SCAN_PRINT_PROGRESS_H_
#define PAKPEEK_SCAN_PRINT_PROGRESS_H_

#include <chrono>
#include <cstdint>
#include <string>

// What the line shows: the files seen so far and those with a header.
struct ProgressCounts {
  uint64_t files = 0;
  uint64_t packed = 0;
  uint64_t tampered = 0;
  uint64_t damaged = 0;
};

struct ProgressLine {
  bool enabled = false;
  // Standard output is the terminal the line is on: records clear it first.
  bool sharesOutput = false;
  // Standard error is no terminal: whole lines, and a last one at the end.
  bool plain = false;
  bool shown = false;
  unsigned columns = 0;  // the terminal's width; 0: unknown
  ProgressCounts counts;  // as last drawn or asked to be
  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::time_point lastDrawn;
};

// Turns the line on, for a run that starts now; onTerminal: standard
// error is a terminal.
void StartProgress(ProgressLine* line, bool sharesOutput, bool onTerminal);

// On a terminal, draws the line when it is not on the screen, when the
// last drawing is 100 ms old or when the terminal's size changed; off it,
// writes a line each second.
void DrawProgress(ProgressLine* line, const ProgressCounts& counts);

// Erases the line if it shows; the next DrawProgress brings it back.
void ClearProgress(ProgressLine* line);

// Erases the line for good (off a terminal, writes the last count): at the
// end of the run, or when standard output fails.
void StopProgress(ProgressLine* line);

// The counts as the line shows them, cut to columns - 1 (the last column
// is left free, where some terminals wrap) when columns is not 0. Pure.
std::string ProgressWords(const ProgressCounts& counts, double seconds, unsigned columns);

#endif  // PAKPEEK_SCAN_PRINT_PROGRESS_H_
