// One file's inspection: its windows (or all of it) read, and the verdict
// on them (header/verdict.h) taken; opened by the walk's OpenItem
// (walk/open.h). Never ends the process: failures become records.
#ifndef PAKPEEK_SCAN_INSPECT_H_
#define PAKPEEK_SCAN_INSPECT_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "header/judge.h"
#include "header/verdict.h"
#include "scan/archive/stream.h"
#include "scan/hash/hash.h"
#include "scan/walk/dirs.h"
#include "scan/record.h"
#include "scan/walk/walk.h"

// --whole reads at most kChunkSize at a time, and less when many workers
// would hold more than kWholeBudget between them.
constexpr uint64_t kWholeBudget = 64u << 20;
constexpr uint32_t kLeastChunk = 64u << 10;

struct ArchiveLevel;
struct FileTurn;
struct ScanContext;

// What one worker keeps from file to file: memory sized to the largest
// file read so far (up to both windows, or one chunk of --whole), the
// directories it holds open, and with archives one level for each depth
// of nesting being read.
struct InspectBuffer {
  std::vector<uint8_t> bytes;
  // The chunks of a whole file searched for the header of a lone early
  // block, beside the windows read into bytes.
  std::vector<uint8_t> body;
  uint32_t chunk = kChunkSize;
  // A file read whole (--hash) or standard input: its pieces and digests,
  // and for standard input its windows and --whole search.
  std::vector<uint8_t> piece;
  StreamWindows windows;
  WholeSearch whole;
  Hashing hashing;
  DirHolder dirs;
  std::vector<std::unique_ptr<ArchiveLevel, void (*)(ArchiveLevel*)>> levels;
  // Called once an item is known to be heavy (an archive, or a file over
  // kHeavyFile under --whole or --hash, or searched whole for a lone early
  // block's header), before it is read, so that the items claimed with it
  // go to other workers.
  std::function<void()> heavy;
  // The hand-off's say over the files this worker reads (archive.h); none:
  // nothing waits.
  const FileTurn* turn = nullptr;
};

// Gives the next bytes of a stream into [into, into + capacity): *got of
// them, 0 at its end; false with the message when the read fails.
using ReadNext = std::function<bool(uint8_t* into, uint32_t capacity, uint32_t* got,
                                    std::string* error)>;

// Reads a stream of a length known only at its end (standard input) once,
// in pieces, through its windows (or its --whole search) and its digests,
// and judges it as a file of the bytes read, as an archive member is.
void InspectStream(const ScanContext& scan, const ReadNext& next, InspectBuffer* buffer,
                   Record* record);

// Judges a stream whose bytes have all passed through windows (or, with
// --whole, the search) as a file of windows.total bytes; sizeAhead: its
// length was known before; loneBlock: outside --whole, the stream was also
// searched whole (in *whole) for the header of an early block standing alone
// in its head. The windows are laid in *laid.
void JudgeStream(const StreamWindows& windows, WholeSearch* whole, bool sizeAhead, bool loneBlock,
                 ScanMode mode, std::vector<uint8_t>* laid, Record* record);

constexpr uint64_t kHeavyFile = 4u << 20;

// The --whole chunk of each of jobs workers.
uint32_t ChunkForJobs(unsigned jobs);

// The error of a file or member for which memory could not be had.
constexpr const char* kNoMemory = "not enough memory";

// The record of the file item names, read and judged as the scan's settings
// say (its mode, digests and archives), its path moved into the record. A
// file of a walk that is no longer a regular file where it was listed (a
// link now, a special file) comes back marked skipped, unread; a listed
// name that is a directory sets item->directory, unread.
//
// *record, a record as made new, is filled in where it lies: a record in
// the hand-off's ring is written only as far as the verdict needs, not
// built aside and moved in whole.
void InspectItem(const ScanContext& scan, WalkItem* item, InspectBuffer* buffer, Record* record);

// The record of size bytes in memory as a file named name: the same
// verdict, and with archives the same members, as the file on disk would
// get. Reads nothing else.
Record InspectBytes(const ScanContext& scan, const uint8_t* bytes, uint64_t size,
                    std::string name, InspectBuffer* buffer);

#endif  // PAKPEEK_SCAN_INSPECT_H_
