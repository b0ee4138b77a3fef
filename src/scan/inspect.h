// One file's inspection: read its windows (or all of it), find every magic,
// choose the header. Never ends the process: failures become records.
#ifndef PAKPEEK_SCAN_INSPECT_H_
#define PAKPEEK_SCAN_INSPECT_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "header/judge.h"
#include "scan/archive/stream.h"
#include "scan/hash/hash.h"
#include "scan/walk/dirs.h"
#include "scan/record.h"
#include "scan/walk/walk.h"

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

// The magic-less search of the default mode looks this far from each end
// of the file.
constexpr uint32_t kMaglessEdge = 4096;

// The bytes past the head window read for a header whose magic lies in its
// last bytes: a magic wholly inside the window needs at most this many more.
constexpr uint32_t kPastHead = kHeaderReach - 4;

// The choice among candidates, fed in any order: the last sound one by
// offset (with or without its magic), else the first damaged one. magics
// counts every magic seen. With matchEarly (the search of a whole file for
// the header of a lone early block) only headers that match early count.
struct Choice {
  bool anySound = false, anyDamaged = false;
  FoundHeader lastSound, firstDamaged;
  Damage damage = Damage::None;
  uint64_t magics = 0;
  bool matchEarly = false;
  EarlyBlock early;
};

// Feeds one decoded candidate, with its magic or not, and what its checks said.
void FeedChoice(Choice* choice, const FoundHeader& candidate, const HeaderChecks& checks,
                bool withMagic);

// Which window of a file of size bytes holds a magic at offset wholly:
// Body when neither does.
Where WhereOf(uint64_t offset, uint64_t size);

// Feeds every magic wholly inside bytes[0, count) below stopAt (which is
// at most count) to choice (and to list when not null); the bytes stand
// at file offset base of a file of size bytes. A header is decoded from at
// most 65528 bytes from its magic on, bytes past count reading as 0.
void FeedCandidates(const uint8_t* bytes, uint32_t count, uint32_t stopAt, uint64_t base,
                    uint64_t size, ScanMode mode, Choice* choice, Record* list);

// Feeds every sound header without its magic that starts in [from, to)
// of bytes[0, count), laid out as for FeedCandidates, in a file of traits.
void FeedMagless(const uint8_t* bytes, uint32_t count, uint32_t from, uint32_t to,
                 uint64_t base, const FileTraits& traits, ScanMode mode, Choice* choice);

// The record's status, header and tamper list from the choice; head holds
// the file's first headCount bytes.
void Conclude(const Choice& choice, const uint8_t* head, uint32_t headCount,
              const FileTraits& traits, ScanMode mode, Record* record);

// --whole over bytes that come in pieces, as an archive member streams:
// the same chunks as a file's, each searched as it fills. size is the
// length known up front (kUnknownSize when none is).
struct WholeSearch {
  Choice choice;
  uint64_t size = 0;
  uint32_t chunkSize = kChunkSize;  // new bytes a chunk takes
  uint64_t base = 0;    // offset of chunk[0]
  uint32_t held = 0;    // bytes at the front carried from the last chunk
  uint32_t filled = 0;  // bytes in chunk
  std::vector<uint8_t> chunk;
  // What the first chunk tells of the file, for the verdict.
  FileTraits traits;
  uint8_t head[kEarlyReach] = {};
  uint32_t headCount = 0;
  bool list = true;  // the magics go to the record's candidates
};

constexpr uint64_t kUnknownSize = ~0ull;

void StartWhole(WholeSearch* search, uint64_t size, uint32_t chunkSize);
void FeedWhole(WholeSearch* search, const uint8_t* bytes, size_t count, Record* record);
// Searches what is left and fills in the record's status and header.
void FinishWhole(WholeSearch* search, Record* record);

// Aims a search of a whole file of size bytes at the header of the early
// block that stands alone in head (the file's first headCount bytes): only
// headers that match it count, and the magics are not listed; with a
// chunkSize the search is started first, to be fed (StartWhole). False,
// the search untouched, when head holds no such block.
bool AimAtLoneBlock(WholeSearch* search, const uint8_t* head, uint32_t headCount, uint64_t size,
                    uint32_t chunkSize);

// A record judged by its windows, judged again by a whole search that
// AimAtLoneBlock aimed (the rest searched first); windows are its windows
// as ChooseFromWindows takes them, for the release.
void FinishLoneBlockSearch(WholeSearch* search, const uint8_t* windows, Record* record);

// True for a record of a file over both windows that AimAtLoneBlock may
// judge again: no header was found in the windows.
bool MaySearchForLoneBlock(const Record& record);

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
  // kHeavyFile under --whole or searched whole for a lone early block's
  // header), before it is read, so that the items
  // claimed with it go to other workers.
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

// Fills in a record from what was read: the windows' bytes as one buffer
// (head at 0, and for a file over kJoinedWindows the tail at kWindowSize).
// past, when not null, holds the kPastHead bytes that follow the head
// window of such a file. Shared by InspectItem and the fuzz target.
void ChooseFromWindows(const uint8_t* bytes, uint64_t size, ScanMode mode, Record* record,
                       const uint8_t* past = nullptr);

// The packer's release named in the windows laid as ChooseFromWindows takes
// them, for a record that found something: the string before a Windows or
// DOS header, the loader's banner for the rest. Empty when none is named.
std::string ReleaseIn(const uint8_t* bytes, uint64_t size, const Record& record);

#endif  // PAKPEEK_SCAN_INSPECT_H_
