// The verdict on a file from bytes already read: every magic in them
// decoded and judged (judge.cc), headers without their magic looked for,
// one header chosen, the file's status, tamper list and the packer's
// release concluded; and the same over a whole file that comes in chunks.
// Pure: nothing here reads a file; the scanner's inspect.cc reads the
// bytes and hands them here.
#ifndef PAKPEEK_HEADER_VERDICT_H_
#define PAKPEEK_HEADER_VERDICT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "header/header.h"
#include "header/judge.h"

// Where headers are looked for.
enum class ScanMode : uint8_t {
  HeadAndTail,  // the first and the last 65528 bytes
  Window,       // the first 65528 bytes, first magic only: pakpeek's rule
  Whole,        // every byte of the file
  Deep,         // both windows, headers without their magic looked for in all of them
};

// packed: a sound header with its magic. tampered: a sound header whose
// magic or early block was overwritten, or such an early block alone.
// damaged: a header with its magic and codes in use whose checksum fails,
// or whose lengths do not fit though its checksum holds; one whose codes
// are not in use but one byte from a sound header; or an intact early
// block with no header anywhere in the file.
enum class Status : uint8_t { Packed, Tampered, Damaged, NotPacked, TooSmall, Error };

// Codes: a code byte (format, method, level) not in use, one edit from a
// sound header.
enum class Damage : uint8_t { None, Checksum, Lengths, HeaderMissing, Codes };

// What was overwritten in a tampered file.
enum class TamperKind : uint8_t { HeaderMagic, EarlyMagic, EarlySizes };

struct Tamper {
  TamperKind what = TamperKind::HeaderMagic;
  uint64_t offset = 0;
  uint8_t found[4] = {0, 0, 0, 0};  // the four bytes in the magic's place
};

// Which part of the file a header lies in.
enum class Where : uint8_t { Head, Tail, Body };

// One magic found, for the --whole listing. hasChecksum is false below
// version 10, where there is nothing to compare.
struct Candidate {
  uint64_t offset = 0;
  bool hasChecksum = false;
  bool checksumOk = false;
};

// The chosen header of a packed, tampered or damaged file.
struct FoundHeader {
  uint64_t offset = 0;
  Where where = Where::Head;
  uint8_t magic[4] = {0x55, 0x50, 0x58, 0x21};  // as found: "UPX!" when intact
  HeaderFields fields;
};

// An early block's own fields, shown when the file has no header.
struct EarlyFields {
  uint64_t offset = 0;
  uint8_t magic[4] = {0, 0, 0, 0};
  uint8_t version = 0;
  uint8_t format = 0;
  uint32_t originalSize = 0;
};

// What the choice among a file's candidates concludes. A second search
// (the whole file, for the header of a lone early block) replaces it
// whole: Verdict() is a file not yet judged.
struct Verdict {
  Status status = Status::Error;
  // With Status::Packed and Damaged, and with Tampered unless only an
  // early block was found (hasHeader false).
  bool hasHeader = false;
  Damage damage = Damage::None;  // with Status::Damaged only
  // Tampered without a header outside --whole: it may lie between the windows.
  bool headerBeyondWindows = false;
  // Damaged with Damage::HeaderMissing: the early block that stands alone
  // (early, below).
  bool hasEarly = false;
  // The header's format is no program of the file's kind: a program inside
  // another file, a disk image or data of no known kind (with a header only).
  bool embedded = false;
  uint64_t magicOnly = 0;      // with Status::NotPacked: magics that start no header
  FoundHeader header;          // when hasHeader
  std::vector<Tamper> tamper;  // with Status::Tampered only
  EarlyFields early;           // when hasEarly
  // The packer's release as the windows name it ("3.96"), or empty.
  std::string release;
};

// The verdict and what the bytes read show beside it: the magics listed
// and the head's stub marker, which a second search leaves as they are.
struct Judgement : Verdict {
  // --whole: the magics found, in file order, at most kMaxListed of them;
  // candidatesOmitted counts the rest.
  std::vector<Candidate> candidates;
  uint64_t candidatesOmitted = 0;
  bool rtm32Stub = false;
};

// Back to a record with no verdict, before a second search concludes
// again: what was listed and the stub marker stay.
inline void ResetVerdict(Judgement* record) { static_cast<Verdict&>(*record) = Verdict(); }

// A file full of magics would otherwise list without bound.
constexpr size_t kMaxListed = 100000;

// True for the statuses that say a header (or an early block) was found.
inline bool FoundSomething(Status status) {
  return status == Status::Packed || status == Status::Tampered || status == Status::Damaged;
}

// True when a decoded header carries a checksum and it matches.
inline bool ChecksumMatches(const HeaderFields& fields) {
  return fields.version >= 10 && fields.storedChecksum == fields.computedChecksum;
}

// A file of at most this many bytes is read in one piece: its head and
// tail windows then meet or overlap.
constexpr uint64_t kJoinedWindows = 2ull * kWindowSize;
// --whole reads at most this much at a time (less when many workers
// would hold too much between them: inspect.h).
constexpr uint32_t kChunkSize = 1u << 20;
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

// A candidate of a stream whose length shows only at its end, whose
// verdict that length may still change: its header's bytes, judged again
// once the length is known.
struct Deferred {
  FoundHeader candidate;
  uint8_t bytes[kHeaderReach] = {};
  bool withMagic = false;
};

// A stream's whole search before its length is known: the candidates are
// judged by the least size it can have (the bytes seen so far), and those
// that a larger size would judge otherwise wait, at most kMaxDeferred of
// them; more are lost, and the stream cannot then be judged.
struct Deferral {
  uint64_t least = 0;
  std::vector<Deferred> waiting;
  bool lost = false;
};

constexpr size_t kMaxDeferred = 1024;

// Feeds every magic wholly inside bytes[0, count) below stopAt (which is
// at most count) to choice (and to list when not null); the bytes stand
// at file offset base of a file of traits. A header is decoded from at
// most 65528 bytes from its magic on, bytes past count reading as 0. With
// a deferral, traits.size is taken for the stream's least size: its length
// is not yet known.
void FeedCandidates(const uint8_t* bytes, uint32_t count, uint32_t stopAt, uint64_t base,
                    const FileTraits& traits, ScanMode mode, Choice* choice, Judgement* list,
                    Deferral* deferral = nullptr);

// Feeds every sound header without its magic that starts in [from, to)
// of bytes[0, count), laid out as for FeedCandidates, in a file of traits
// (of a stream's least size, with a deferral).
void FeedMagless(const uint8_t* bytes, uint32_t count, uint32_t from, uint32_t to,
                 uint64_t base, const FileTraits& traits, ScanMode mode, Choice* choice,
                 Deferral* deferral = nullptr);

// The record's status, header and tamper list from the choice; head holds
// the file's first headCount bytes.
void Conclude(const Choice& choice, const uint8_t* head, uint32_t headCount,
              const FileTraits& traits, ScanMode mode, Judgement* record);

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
  // size was kUnknownSize at the start: the candidates' verdicts wait on
  // the length in deferral, and FinishWhole sets size.
  bool lengthLate = false;
  Deferral deferral;
};

constexpr uint64_t kUnknownSize = ~0ull;

void StartWhole(WholeSearch* search, uint64_t size, uint32_t chunkSize);
// Searches bytes[0, count) of a --whole pass, the chunk at search->base;
// unless last, the bytes a magic may start in without its header being
// whole are carried to the front for the next chunk (bytes has room for
// kHeaderReach more), so that a magic or header across the seam is seen
// whole, and seen once.
void SearchChunk(WholeSearch* search, uint8_t* bytes, uint32_t count, bool last,
                 Judgement* record);
// The search of SearchChunk over bytes that stay where they are (a file's
// view): the next span starts search->held bytes before this one's end.
void SearchSpan(WholeSearch* search, const uint8_t* bytes, uint32_t count, bool last,
                Judgement* record);
void FeedWhole(WholeSearch* search, const uint8_t* bytes, size_t count, Judgement* record);
// Searches what is left and fills in the record's status and header; a
// search of a stream of unknown length judges its deferred candidates by
// the length now known. False, the record untouched but for its listed
// magics, when deferred candidates were lost.
bool FinishWhole(WholeSearch* search, Judgement* record);

// Aims a search of a whole file of size bytes at the header of the early
// block that stands alone in head (the file's first headCount bytes): only
// headers that match it count, and the magics are not listed; with a
// chunkSize the search is started first, to be fed (StartWhole). False,
// the search untouched, when head holds no such block.
bool AimAtLoneBlock(WholeSearch* search, const uint8_t* head, uint32_t headCount, uint64_t size,
                    uint32_t chunkSize);

// A record judged by its windows, judged again by a whole search that
// AimAtLoneBlock aimed (the rest searched first); windows are its windows
// as ChooseFromWindows takes them, for the release. A search aimed before
// the stream's length was known stands only when the block it was aimed at
// is the one the length shows; false, the record as the windows left it,
// when that cannot be known (another block, or deferred candidates lost).
bool FinishLoneBlockSearch(WholeSearch* search, const uint8_t* windows, uint64_t size,
                           Judgement* record);

// True for a record of a file over both windows that AimAtLoneBlock may
// judge again: no header was found in the windows.
bool MaySearchForLoneBlock(const Judgement& record, uint64_t size);

// A file read whole in one piece (at most kJoinedWindows bytes) whose
// magic-less search near its ends found no header but whose early block
// stands alone: judged again as the whole-file search judges a larger one,
// over the bytes already read. Nothing changes for any other record.
void SearchJoinedForLoneBlock(const uint8_t* bytes, uint32_t size, Judgement* record);

// Fills in a record from what was read: the windows' bytes as one buffer
// (head at 0, and for a file over kJoinedWindows the tail at kWindowSize).
// past, when not null, holds the kPastHead bytes that follow the head
// window of such a file. Shared by InspectItem and the fuzz target.
void ChooseFromWindows(const uint8_t* bytes, uint64_t size, ScanMode mode, Judgement* record,
                       const uint8_t* past = nullptr);

// The packer's release named in the windows laid as ChooseFromWindows takes
// them, for a record that found something: the string before a Windows or
// DOS header, the loader's banner for the rest. Empty when none is named.
std::string ReleaseIn(const uint8_t* bytes, uint64_t size, const Judgement& record);

#endif  // PAKPEEK_HEADER_VERDICT_H_
