// One file's inspection: read its windows (or all of it), find every magic,
// choose the header. Never ends the process: failures become records.
#ifndef PAKPEEK_SCAN_INSPECT_H_
#define PAKPEEK_SCAN_INSPECT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "scan/record.h"

// A file of at most this many bytes is read in one piece: its head and
// tail windows then meet or overlap.
constexpr uint64_t kJoinedWindows = 2ull * kWindowSize;
// --whole reads this much at a time.
constexpr uint32_t kChunkSize = 1u << 20;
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

// --whole over bytes that come in pieces, as an archive member streams:
// the same chunks as a file's, each searched as it fills. size is the
// length known up front (kUnknownSize when none is).
struct WholeSearch {
  Choice choice;
  uint64_t size = 0;
  uint64_t base = 0;    // offset of chunk[0]
  uint32_t held = 0;    // bytes at the front carried from the last chunk
  uint32_t filled = 0;  // bytes in chunk
  std::vector<uint8_t> chunk;
};

constexpr uint64_t kUnknownSize = ~0ull;

void StartWhole(WholeSearch* search, uint64_t size);
void FeedWhole(WholeSearch* search, const uint8_t* bytes, size_t count, Record* record);
// Searches what is left and fills in the record's status and header.
void FinishWhole(WholeSearch* search, Record* record);

struct ArchiveLevel;

// Reusable memory of one worker: big enough for either window layout and
// for one chunk of --whole; with archives, one level for each depth of
// nesting being read.
struct InspectBuffer {
  std::vector<uint8_t> bytes;
  std::vector<std::unique_ptr<ArchiveLevel, void (*)(ArchiveLevel*)>> levels;
};

// The record of the regular file at path. A path given (probe) is checked
// first: a directory comes back marked isDirectory, anything else that is
// not a regular file as an error, unopened.
Record InspectFile(const std::string& path, bool probe, ScanMode mode, InspectBuffer* buffer);

// Fills in a record from what was read: the windows' bytes as one buffer
// (head at 0, and for a file over kJoinedWindows the tail at kWindowSize).
// Shared by InspectFile and the fuzz target.
void ChooseFromWindows(const uint8_t* bytes, uint64_t size, ScanMode mode, Record* record);

#endif  // PAKPEEK_SCAN_INSPECT_H_
