// The head and tail windows of a stream.
#include "scan/archive/stream.h"

#include <algorithm>
#include <cstring>

#include "header/header.h"
#include "scan/inspect.h"

// Copies the start and end of a stream into fixed buffers as it passes, so its length never adds
// to the memory held. StartStream must run first, since FeedStream copies into the buffers it
// sizes. The running total alone decides where each byte goes: head first, then the ring, which
// overwrites its oldest bytes. LayWindows puts the ring back in stream order.
void StartStream(StreamWindows* windows, bool keepTail, uint64_t expected) {
  windows->head.resize(kWindowSize);
  if (keepTail) windows->ring.resize(kWindowSize);
  windows->total = 0;
  windows->keepTail = keepTail;
  windows->tailFrom =
      expected != kUnknownSize && expected > kWindowSize ? expected - kWindowSize : 0;
}

void FeedStream(StreamWindows* windows, const uint8_t* bytes, size_t count) {
  if (windows->total < kWindowSize) {
    const size_t take = std::min<uint64_t>(count, kWindowSize - windows->total);
    memcpy(windows->head.data() + windows->total, bytes, take);
    windows->total += take;
    bytes += take;
    count -= take;
  }
  if (count == 0) return;
  // Bytes left here mean the head is full, so total - kWindowSize cannot wrap. The pointer stays
  // put, as the ring needs these bytes too.
  if (windows->total < kWindowSize + kPastHead) {
    const uint32_t at = static_cast<uint32_t>(windows->total - kWindowSize);
    const size_t take = std::min<size_t>(count, kPastHead - at);
    memcpy(windows->past + at, bytes, take);
  }
  if (windows->keepTail && windows->total < windows->tailFrom) {
    const size_t skip = std::min<uint64_t>(count, windows->tailFrom - windows->total);
    windows->total += skip;
    bytes += skip;
    count -= skip;
  }
  if (count == 0) return;
  if (windows->keepTail) {
    // Only the last kWindowSize bytes of a long piece can still be in the
    // ring at the end.
    if (count > kWindowSize) {
      // total moves with the pointer, or the bytes kept would land at the wrong ring offsets.
      windows->total += count - kWindowSize;
      bytes += count - kWindowSize;
      count = kWindowSize;
    }
    const size_t at = windows->total % kWindowSize;
    const size_t first = std::min<size_t>(count, kWindowSize - at);
    memcpy(windows->ring.data() + at, bytes, first);
    // Copies nothing unless the piece wraps past the ring's end.
    memcpy(windows->ring.data(), bytes + first, count - first);
  }
  windows->total += count;
}

uint32_t LayWindows(const StreamWindows& windows, uint8_t* into) {
  const uint64_t total = windows.total;
  const uint32_t headCount = static_cast<uint32_t>(std::min<uint64_t>(total, kWindowSize));
  memcpy(into, windows.head.data(), headCount);
  if (total <= kWindowSize || !windows.keepTail) return headCount;
  if (total <= kJoinedWindows) {
    // Bytes kWindowSize on lie at the ring's start, unwrapped.
    const uint32_t rest = static_cast<uint32_t>(total - kWindowSize);
    memcpy(into + kWindowSize, windows.ring.data(), rest);
    return static_cast<uint32_t>(total);
  }
  // The next place to write holds the oldest byte: for a total of 3 * kWindowSize + 17, ring[17]
  // on comes first, then ring[0] to ring[16].
  const uint32_t oldest = static_cast<uint32_t>(total % kWindowSize);
  memcpy(into + kWindowSize, windows.ring.data() + oldest, kWindowSize - oldest);
  memcpy(into + kWindowSize + (kWindowSize - oldest), windows.ring.data(), oldest);
  return static_cast<uint32_t>(kJoinedWindows);
}
