// Inside the archive reader: what its files share while one file on disk
// is read (read.cc the read loop, readers.cc the readers made,
// members.cc an archive's members in turn, held.cc what the reading holds,
// zipranges.cc the zip in ranges, volumes.cc a zip split over files,
// archive.cc the entry points and re-reads). It includes libarchive.h, so only these files include it.
#ifndef PAKPEEK_SCAN_ARCHIVE_READER_H_
#define PAKPEEK_SCAN_ARCHIVE_READER_H_

#include "scan/archive/libarchive.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "scan/archive/archive.h"
#include "scan/archive/decoder.h"
#include "scan/archive/stream.h"

// What one depth of nesting holds while a member of the archive there is
// read: its input (for depth 0 the file's bytes, else the member data of
// the archive above) and the windows or chunks of its current member.
struct ArchiveLevel {
  std::vector<uint8_t> input;
  std::vector<uint8_t> opening;  // the member's first bytes, as pulled
  StreamWindows windows;
  WholeSearch whole;
  Hashing hashing;
  // Outside --whole: the member is searched whole as it streams, for the
  // header of the early block that stands alone in its head.
  bool loneBlock = false;
};

namespace archive_read {

// libarchive is fed and read in pieces of this size.
constexpr uint32_t kPiece = 1u << 16;

struct Member;
struct SplitShare;
struct Source;

// A zip entry's name as its central directory stores it.
struct ZipName {
  uint64_t start;  // where its local header is
  bool utf8;       // flagged UTF-8
  bool dos;        // the system byte libarchive reads (of the version needed) is 0
  std::string bytes;
};

// What one file on disk shares over every archive read from it.
struct Reading {
  const ScanContext* scan;  // the run's settings: the mode, -z's limits, the digests
  InspectBuffer* buffer;
  Record* top;            // the file's record, which collects the members
  uint64_t budget = 0;    // bytes the file may expand by
  // Expansion is what the decompressors make beyond what they read: member
  // bytes delivered at every depth (never the holes of a sparse member),
  // less the bytes the readers consumed (the file's, and members' read as
  // archives in turn), so that a plain tar expands by nothing.
  uint64_t expanded = 0;  // member bytes delivered
  uint64_t consumed = 0;  // bytes given to the readers
  bool stopped = false;   // a limit was reached: nothing more is read
  std::string limit;      // why
  bool shortOfMemory = false;  // a member's record is the error of memory lost
  // While a stream is read again raw: whether a byte that is not zero passed.
  bool watching = false;
  bool nonZero = false;
  Source* file = nullptr; // the file's own reader's source
  // The names of a zip on disk as its directory stores them, in the order
  // libarchive gives its entries (by where they start); zipNext is the next.
  bool zipRead = false;
  std::vector<ZipName> zipNames;
  size_t zipNext = 0;
  DecoderShare decoders;  // what its readers hold of the decoder budget
  // Member records handed to the turn's keep, and so out of top->members:
  // a member's place is its index among all the file's members, kept ones
  // included (see Placed).
  size_t settled = 0;
  uint64_t heldRecords = 0;  // bytes of the records in top->members
  uint64_t told = 0;         // bytes the turn was told of
  // The fresh readers opened after failures, and the entries of the file's
  // own archive read.
  int freshReaders = 0;
  size_t entries = 0;
  // A range of a zip read in ranges: what all of them share.
  SplitShare* split = nullptr;
};

// What the ranges of one zip share: the bytes all of them delivered, which
// while at most the file's budget and its size prove that the one reader
// would not have stopped at a limit either; past it, the zip is read by the
// one reader.
struct SplitShare {
  std::atomic<uint64_t> expanded{0};
  uint64_t budget = 0;
  std::atomic<bool> abandoned{false};
  // The file's part of the decoder budget: its ranges are one file there,
  // so that one waits for none of its own (the share is kept under the
  // budget's lock).
  DecoderShare* decoders = nullptr;
};

// A reader's part of the decoder budget, given back when it ends.
struct DecoderHold {
  Reading* reading;
  uint64_t need = 0;
  ~DecoderHold();
};

// Takes what a reader on the stream that starts with bytes holds, its
// decoder's dictionary and, nested, its --whole chunk included; false with
// the archive error why when it cannot be had.
bool TakeDecoder(DecoderHold* hold, const uint8_t* bytes, size_t count, uint64_t chunk,
                 std::string* why);

// One part of a split zip, at its place in the parts joined.
struct Volume {
  ScanFile file;
  uint64_t at = 0;
  uint64_t size = 0;
  bool owned = true;  // opened for the reading (the last part is the file's own)
};

struct Source {
  Member* member = nullptr;  // nested: the member the archive is read from
  ScanFile file;   // else: the file on disk
  uint64_t size = 0;
  uint64_t base = 0;  // where the archive starts in the file (after a stub)
  uint64_t offset = 0;
  // The file's bytes count as consumed once, however often a seeking reader
  // reads them: up to the furthest byte read.
  Reading* reading = nullptr;
  uint64_t reached = 0;
  uint8_t* piece = nullptr;
  std::string error;
  // Nested: the member's bytes this reader was given, up to kKept, so that
  // a second reader can be given them again; keptAll while none was left out.
  std::vector<uint8_t> kept;
  bool keptAll = true;
  const std::vector<uint8_t>* replay = nullptr;  // given first, then the member
  // A range of a zip: the file's bytes up to viewAt, then these.
  const std::vector<uint8_t>* view = nullptr;
  uint64_t viewAt = 0;
  // A split zip: the parts joined, in place of file (size is theirs).
  const std::vector<Volume>* volumes = nullptr;
};

// A zstd stream decoded here (unzstd.cc), for a window past what
// libarchive's decoder takes: the reader is given what inner, the input's
// own callback (over innerData), yields, decoded.
struct Unzstd {
  void* context = nullptr;
  archive_read_callback* inner = nullptr;
  void* innerData = nullptr;
  std::vector<uint8_t> out;
  const uint8_t* in = nullptr;  // the input's block, count bytes, decoded up to at
  size_t count = 0;
  size_t at = 0;
  bool ended = false;  // a frame ended at the input's end so far
  Unzstd() = default;
  Unzstd(const Unzstd&) = delete;
  Unzstd& operator=(const Unzstd&) = delete;
  ~Unzstd();
};

// Whether the stream that opens with head is a zstd one that is decoded
// here (its window past libarchive's, libzstd at hand).
bool WantsOwnZstd(const uint8_t* head, uint32_t count);

// Makes z ready to decode the stream that opens with head from inner;
// false when it cannot be.
bool StartUnzstd(Unzstd* z, const uint8_t* head, uint32_t count, archive_read_callback* inner,
                 void* innerData);

// The read callback over an Unzstd.
la_ssize_t ReadUnzstd(archive* a, void* data, const void** block);

// A split zip (volumes.cc).

// What a file on disk is of a split zip.
enum class ZipParts : uint8_t {
  None,        // no part of one
  Part,        // a part before the last, which lies beside it: read there
  Whole,       // the last part, with every part before it beside it
  Unreadable,  // a part whose others are not all there
};

// The entries a zip's end record, in its last count bytes in tail, says
// its directory lists; 0 when it has none or leaves it to zip64's.
uint64_t ZipEntriesListed(const uint8_t* tail, uint32_t count);

// The parts of a split zip opened for its last part, in order.
struct ZipVolumes {
  std::vector<Volume> parts;
  uint64_t total = 0;
  std::string why;  // Unreadable: what is missing
  ZipVolumes() = default;
  ZipVolumes(const ZipVolumes&) = delete;
  ZipVolumes& operator=(const ZipVolumes&) = delete;
  ~ZipVolumes();
};

// What the file at path (size bytes, its first and last bytes head and
// tail) is of a split zip; for its last part, the parts are opened into
// volumes, the file itself the last of them.
ZipParts FindZipVolumes(const std::string& path, ScanFile file, uint64_t size,
                        const uint8_t* head, uint32_t headCount, const uint8_t* tail,
                        uint32_t tailCount, ZipVolumes* volumes);

// Level depth of the worker's buffer, made when first reached (archive.cc).
ArchiveLevel& LevelAt(InspectBuffer* buffer, size_t depth);

// The readers made, and their failures (readers.cc).

// libarchive reads no encrypted 7z, its directory or its data, whatever the
// password.
constexpr char kSevenZipEncrypted[] = "7z encryption is not supported by the archive reader";

// libarchive's words for a's last failure, or otherwise when it gave none.
std::string Plain(archive* a, const char* otherwise);

// Whether a is a 7z whose entries are encrypted.
bool SevenZipEncrypted(archive* a);

// Why a member's record is an error, beside its words.
enum class Failure : uint8_t {
  None,
  Data,               // its reader failed on its data, in libarchive's words
  Length,             // it streamed another length than its header says
  Limit,              // a limit of the file stopped its reading
  NoMemory,
  Encrypted,          // none of the passwords (or none given) opens it
  SevenZipEncrypted,  // no password opens it here
  Deflate64,          // a zip member the reader has no decoder for
  SevenZipStream,     // a 7z read from a stream, which it cannot seek in
};

// What reading one member ended with: whether its archive's reader may be
// asked more, and why the record is an error, when it is.
struct MemberRead {
  bool goesOn = true;
  Failure failure = Failure::None;
};

// Why the archive a cannot be read on; seekable tells whether its reader
// can seek (the one over the file on disk).
std::string ArchiveFailure(archive* a, bool seekable);

// Why the reader a on the stream that opens with head failed to open, an
// archive at depth (the file's own at 1); seekable as above.
std::string OpenFailure(archive* a, const uint8_t* head, uint32_t count, size_t depth,
                        unsigned depthLimit, bool seekable);

// Why the data of a's current member failed where libarchive's words are
// not clear on it (else Failure::Data), and the scanner's words for that.
Failure DataFailure(archive* a, bool seekable);
const char* FailureWords(Failure failure);

// The read loop (read.cc).

// The file's limits: reading stops, why said; bytes delivered (or an
// entry's cost) counted; the expansion so far; the stop at the budget.
void Stop(Reading* reading, const std::string& why);
void Expand(Reading* reading, uint64_t bytes);
uint64_t Expansion(const Reading* reading);
void StopAtLimit(Reading* reading);

// The readers' input callbacks: over a member (a Source with its member
// set) and over the file on disk (its file, from base).
la_ssize_t ReadFromMember(archive* a, void* data, const void** block);
la_ssize_t ReadFromFile(archive* a, void* data, const void** block);
la_int64_t SeekInFile(archive*, void* data, la_int64_t offset, int whence);
la_int64_t SkipInFile(archive*, void* data, la_int64_t request);

// The readers made (readers.cc).

// A reader of every format and compressor libarchive decodes by itself,
// with -z's passwords (only the one, when given); one of compressed
// streams alone, whatever they hold one member.
archive* NewReader(const ArchiveSettings& settings, const std::string* only = nullptr);
archive* NewRawReader();

// Why a stream that opens with head cannot be read here: a format whose
// library this libarchive was built without, or a thin ar archive; empty
// when it can be.
std::string UnreadableFormat(const uint8_t* head, uint32_t count);

inline void FreeReader(archive* a) { archive_read_free(a); }
using ReaderHold = std::unique_ptr<archive, void (*)(archive*)>;

// A member of a's name, alike on every system: its bytes where the format
// records no character set (tar, cpio, ar), else its characters in UTF-8;
// a zip's names in UTF-8 where flagged so, else in code page 437.
std::string MemberName(archive* a, archive_entry* entry);
// The same name, false when libarchive gives none.
bool LibarchiveName(archive* a, archive_entry* entry, std::string* name);

// The name of a's current entry (entry), for a compressed stream read as
// one member the name its header stores, from its first bytes in head.
std::string StreamMemberName(archive* a, archive_entry* entry, const uint8_t* head,
                             uint32_t count);

// One member read (read.cc).

// Reads the current member of a (entry) into record, opening it as an
// archive in turn when it is one and the depth allows; with no entry and
// no archive, the bytes of stream (standard input) stand in for a member's.
// goesOn is false when a's reader failed for good: nothing more may be
// asked of it.
MemberRead ReadMember(Reading* reading, archive* a, archive_entry* entry, size_t depth,
                      Record* record, const ReadNext* stream = nullptr);

// An archive's members in turn (members.cc).

// Reads every member of a, whose own record is holder (the members'
// records go to the file's record, in order); chain names the archives
// above them, head holds the first bytes of a's input.
void ReadMembers(Reading* reading, archive* a, const std::vector<std::string>& chain, size_t depth,
                 Record* holder, const uint8_t* head = nullptr, uint32_t headCount = 0);

// After a member that its reader failed on for good, the file's own archive
// goes on with a fresh reader at the next entry, this many times at most;
// a nested archive, read from a stream, cannot be read again and ends.
constexpr int kFreshReaders = 16;

// The re-reads of the file's own archive (archive.cc).

// Zip's traditional encryption checks a password by one byte: whether the
// member read into record is to be read again with each password alone.
bool WantsEachPassword(const Reading* reading, Failure failure);

// Reads the count-th entry of the file's archive again into record with
// each password alone, until one opens it; at is the record's place among
// the members, whose followers (read from its wrong data) are dropped.
void ReadWithEachPassword(Reading* reading, size_t count, size_t at, Record* record);

// A reader of the file's own archive again (with the one password only,
// when given), its entries up to the count-th read and skipped: the
// count-th is the current one, in *entry. source and piece hold its input.
ReaderHold ReaderAtEntry(Reading* reading, size_t count, const std::string* only, Source* source,
                         std::vector<uint8_t>* piece, archive_entry** entry);

// A compressed stream that passes for a tar of no entries; unwrapped: a
// zstd stream decoded before the reader.
bool EmptyCompressedTar(archive* a, bool unwrapped);

// Reads the compressed stream of source once more as one raw member of
// chain, at depth.
void ReadRawStream(Reading* reading, Source* source, const std::vector<std::string>& chain,
                   size_t depth, const uint8_t* head, uint32_t headCount);

// The members' records held (held.cc).

// An unfilled place has neither member names nor kept listings; a record
// with listings alone stands for records kept before, in their order.
inline bool IsOpen(const Record& record) {
  return record.member.empty() && record.kept == nullptr;
}

// The file's members so far, kept ones included, and the one at a place.
inline size_t Placed(const Reading* reading) {
  return reading->settled + reading->top->members.size();
}

inline Record& PlaceAt(Reading* reading, size_t at) {
  return reading->top->members[at - reading->settled];
}

// A place for a member whose record is made after the records of its own
// members (an unfilled place has no member names).
inline size_t TakePlace(Reading* reading) {
  reading->top->members.emplace_back();
  return Placed(reading) - 1;
}

// Lets go of every member after the place at, which is not yet settled.
inline void CutAfter(Reading* reading, size_t at) {
  reading->top->members.resize(at + 1 - reading->settled);
}

// A member's place kept in the file's records while it is read: one left
// empty by a failure that passed through is no record, and is let go.
void DropPlaceholders(std::vector<Record>* out, size_t from);

// Tells the hand-off that the file's member records grew by record (held
// whole until settled); it may wait there while other files' records take
// too much.
void HoldRecord(Reading* reading, const Record& record);

// At the file's end: every record left is settled, and the kept runs
// finished.
void SettleAll(Reading* reading);

// Whether the file's members are past the cap of records held whole.
bool PastCap(const Reading* reading);

// The file's own zip (zipranges.cc).

// The name of an entry of the file's own archive: for a zip's entry the
// bytes its directory stores, where libarchive changed them.
std::string FileMemberName(Reading* reading, archive* a, archive_entry* entry);

// Reads the zip of the file's own archive in ranges on this worker and
// helpers; false, with nothing changed, when the one reader is to read it.
bool ReadZipInRanges(Reading* reading, ScanFile file, uint64_t size);

}  // namespace archive_read

#endif  // PAKPEEK_SCAN_ARCHIVE_READER_H_
