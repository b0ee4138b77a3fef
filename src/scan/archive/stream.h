// Bytes that arrive as a stream, once, of a length known only at its end:
// the head and tail windows kept as they pass, and laid out as a file's
// windows are read.
#ifndef PAKPEEK_SCAN_ARCHIVE_STREAM_H_
#define PAKPEEK_SCAN_ARCHIVE_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "header/verdict.h"

// The first kWindowSize bytes of a stream, and the last kWindowSize in a
// ring: byte n of the stream past the head sits at ring[n % kWindowSize].
struct StreamWindows {
  std::vector<uint8_t> head;
  // The bytes just past the head window, as a file's first read takes them.
  uint8_t past[kPastHead] = {};
  std::vector<uint8_t> ring;
  uint64_t total = 0;  // bytes fed so far
  bool keepTail = true;
  // Bytes before this offset are not kept for the tail: a stream whose
  // length is known ahead needs only its last kWindowSize bytes there.
  uint64_t tailFrom = 0;
};

// Empties windows for a new stream; keepTail false keeps the head alone.
// expected is the stream's length when its container states it (the
// windows are right only if it streams that many), else kUnknownSize.
void StartStream(StreamWindows* windows, bool keepTail, uint64_t expected);

// Takes the next count bytes of the stream.
void FeedStream(StreamWindows* windows, const uint8_t* bytes, size_t count);

// Lays the windows into `into` (room for kJoinedWindows bytes) as a file of
// windows.total bytes is read: the whole of it when it is at most
// kJoinedWindows bytes long, else the head window followed by the tail
// window. Returns the count laid.
uint32_t LayWindows(const StreamWindows& windows, uint8_t* into);

#endif  // PAKPEEK_SCAN_ARCHIVE_STREAM_H_
