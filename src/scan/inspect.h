// One file's inspection: read its windows (or all of it), find every magic,
// choose the header. Never ends the process: failures become records.
#ifndef PAKPEEK_SCAN_INSPECT_H_
#define PAKPEEK_SCAN_INSPECT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "scan/dirs.h"
#include "scan/record.h"
#include "scan/walk.h"

// A file of at most this many bytes is read in one piece: its head and
// tail windows then meet or overlap.
constexpr uint64_t kJoinedWindows = 2ull * kWindowSize;
// --whole reads at most this much at a time, and less when many workers
// would hold more than kWholeBudget between them.
constexpr uint32_t kChunkSize = 1u << 20;
constexpr uint64_t kWholeBudget = 64u << 20;
constexpr uint32_t kLeastChunk = 64u << 10;
// The longest header: a magic found within this many bytes of a chunk's end
// waits for the next chunk to be decoded whole.
constexpr uint32_t kHeaderReach = 32;

// The choice among candidates, fed in file order: the last one whose
// checksum matches, else the first in the head window, else the first in
// the tail window, else the first of all.
struct Choice {
  bool anyMatch = false, anyHead = false, anyTail = false, any = false;
  FoundHeader lastMatch, firstHead, firstTail, first;
};

void FeedChoice(Choice* choice, const FoundHeader& candidate);

// The chosen header; only when choice.any.
const FoundHeader& ChosenHeader(const Choice& choice);

// Which window of a file of size bytes holds a magic at offset wholly:
// Body when neither does.
Where WhereOf(uint64_t offset, uint64_t size);

// Feeds every magic wholly inside bytes[0, count) below stopAt (which is
// at most count) to choice (and to list when not null); the bytes stand
// at file offset base of a file of size bytes. A header is decoded from at
// most 65528 bytes from its magic on, bytes past count reading as 0.
void FeedCandidates(const uint8_t* bytes, uint32_t count, uint32_t stopAt, uint64_t base,
                    uint64_t size, ScanMode mode, Choice* choice, Record* list);

// What one worker keeps from file to file: memory sized to the largest
// file read so far (up to both windows, or one chunk of --whole), and the
// directories it holds open.
struct InspectBuffer {
  std::vector<uint8_t> bytes;
  uint32_t chunk = kChunkSize;
  DirHolder dirs;
};

// The --whole chunk of each of jobs workers.
uint32_t ChunkForJobs(unsigned jobs);

// The record of the file item names, its path moved into the record. A
// file of a walk that is no longer a regular file where it was listed (a
// link now, a special file) comes back marked skipped, unread.
Record InspectItem(WalkItem* item, ScanMode mode, InspectBuffer* buffer);

// Fills in a record from what was read: the windows' bytes as one buffer
// (head at 0, and for a file over kJoinedWindows the tail at kWindowSize).
// Shared by InspectItem and the fuzz target.
void ChooseFromWindows(const uint8_t* bytes, uint64_t size, ScanMode mode, Record* record);

#endif  // PAKPEEK_SCAN_INSPECT_H_
