// Archives read with libarchive, as streams: the entry points of -z (the
// file's own archive, standard input), each worker's levels of nesting,
// and the re-reads of the file's own archive (an entry with each password
// alone, a compressed stream again as one raw member). The read loop is
// read.cc; the files of this directory that include libarchive.h are the
// only code that calls it.
#include "scan/archive/archive.h"

#include "scan/archive/reader.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <new>

#include "platform/scan_fs.h"
#include "scan/archive/sniff.h"
#include "scan/context.h"

namespace archive_read {

// Member names reach the records as UTF-8 where the archive records a
// character set (zip, ISO 9660 Joliet) and as their bytes where it does
// not (tar, cpio, ar); in the "C" locale libarchive would refuse the
// former. The character type it needs is set for the reading thread alone,
// for as long as one file is read: a library must leave its host's locale
// as it is, and nothing else of the scanner depends on it. (Windows has no
// such locale: MemberName takes libarchive's wide names there, and the
// bytes of the names that record no character set.)
struct Utf8OnThread {
  Utf8OnThread() : before(UseUtf8OnThread()) {}
  ~Utf8OnThread() { RestoreThreadLocale(before); }
  Utf8OnThread(const Utf8OnThread&) = delete;
  Utf8OnThread& operator=(const Utf8OnThread&) = delete;
  const ThreadLocale before;
};

namespace {

void FreeLevel(ArchiveLevel* level) { delete level; }

}  // namespace

// Level 0 holds the file's input alone; the levels below it hold their
// members' windows and chunks, and read from the member above.
ArchiveLevel& LevelAt(InspectBuffer* buffer, size_t depth) {
  while (buffer->levels.size() <= depth) {
    buffer->levels.emplace_back(new ArchiveLevel, FreeLevel);
    if (buffer->levels.size() == 1) buffer->levels.back()->input.resize(kPiece);
  }
  return *buffer->levels[depth];
}

namespace {

// The levels a worker keeps from file to file: deeper ones are made again
// when a file nests that far, so that one deep file does not leave every
// worker holding its levels.
constexpr size_t kLevelsKept = 3;

// The file's first bytes kept while its members are read, for what its
// compressed stream's header says (a gzip's stored name).
constexpr uint32_t kHeadKept = 4096;

// libarchive keeps one entry of a zip for each local header, under the
// name of the first directory entry that starts there, where extraction
// writes every entry: the file's record says so when entries share one
// (listed: the entries its end record counts).
void SayEntriesSharingHeaders(const Reading& reading, uint64_t listed, Record* record) {
  const uint64_t starts = reading.zipNames.size();
  if (!reading.zipRead || starts == 0 || listed <= starts) return;
  const std::string note = "the directory lists " + std::to_string(listed) + " entries at " +
                           std::to_string(starts) +
                           (starts == 1 ? " local header" : " local headers") +
                           ": each local header is read once, under the first of its names";
  record->archiveError = record->archiveError.empty() ? note : record->archiveError + "; " + note;
}

void FreeDeepLevels(InspectBuffer* buffer) {
  if (buffer->levels.size() > kLevelsKept) {
    buffer->levels.erase(buffer->levels.begin() + kLevelsKept, buffer->levels.end());
    // glibc keeps what a thread frees in that thread's arena: given back,
    // the deep levels of every worker do not stay resident together.
    GiveBackFreedMemory();
  }
}

}  // namespace

// Zip's traditional encryption checks a password by one byte, so a wrong one
// given before the right one passes that check for about one member in 256,
// and libarchive then reads the data with it alone: such a member of the
// file's own archive is read again, alone, with each password in turn.
bool WantsEachPassword(const Reading* reading, Failure failure) {
  return failure == Failure::Encrypted && !reading->stopped && reading->file != nullptr &&
         reading->scan->archives.passwords.size() > 1;
}

// Reads the count-th entry of the file's archive again into record with
// each password alone, until one opens it; at is the record's place among
// the members, whose followers (read from its wrong data) are dropped.
void ReadWithEachPassword(Reading* reading, size_t count, size_t at, Record* record) {
  std::vector<uint8_t> piece(kPiece);
  for (const std::string& word : reading->scan->archives.passwords) {
    Source source;
    archive_entry* entry = nullptr;
    ReaderHold a = ReaderAtEntry(reading, count, &word, &source, &piece, &entry);
    const bool found = a != nullptr;
    Record again;
    again.path = record->path;
    again.member = record->member;
    if (found) {
      CutAfter(reading, at);
      ReadMember(reading, a.get(), entry, 1, &again);
    }
    reading->file->reached = std::max(reading->file->reached, source.reached);
    a.reset();
    if (found && again.status != Status::Error) {
      *record = std::move(again);
      return;
    }
    if (reading->stopped) return;
  }
}

ReaderHold ReaderAtEntry(Reading* reading, size_t count, const std::string* only, Source* source,
                         std::vector<uint8_t>* piece, archive_entry** entry) {
  ReaderHold a(NewReader(reading->scan->archives, only), FreeReader);
  if (a == nullptr) return a;
  source->file = reading->file->file;
  source->size = reading->file->size;
  source->base = reading->file->base;
  source->view = reading->file->view;
  source->viewAt = reading->file->viewAt;
  source->volumes = reading->file->volumes;
  source->offset = source->base;
  source->reading = reading;
  source->reached = reading->file->reached;
  source->piece = piece->data();
  archive_read_set_read_callback(a.get(), ReadFromFile);
  archive_read_set_seek_callback(a.get(), SeekInFile);
  archive_read_set_skip_callback(a.get(), SkipInFile);
  archive_read_set_callback_data(a.get(), source);
  bool found = archive_read_open1(a.get()) == ARCHIVE_OK;
  // libarchive counts the headers it retried as entries: they are passed
  // over again, the count-th being the entry read before.
  while (found && static_cast<size_t>(archive_file_count(a.get())) < count) {
    const int status = archive_read_next_header(a.get(), entry);
    found = status >= ARCHIVE_WARN ||
            (status == ARCHIVE_RETRY && static_cast<size_t>(archive_file_count(a.get())) < count);
  }
  if (!found) a.reset();
  return a;
}

// A compressed stream whose data opens with 512 zero bytes (a disk image, a
// firmware dump) passes for a tar of no entries, tar's end being such a
// block. A stream that reads so is read again as one raw member.
bool EmptyCompressedTar(archive* a, bool unwrapped) {
  return archive_file_count(a) == 0 && (archive_filter_count(a) > 1 || unwrapped) &&
         (archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_TAR;
}

// Reads the compressed stream of source once more as one raw member of
// chain, at depth; when its data is zeros alone it is the empty tar it
// claimed to be, and no member is left.
void ReadRawStream(Reading* reading, Source* source, const std::vector<std::string>& chain,
                   size_t depth, const uint8_t* head, uint32_t headCount) {
  archive* raw = NewRawReader();
  if (raw == nullptr) return;
  Unzstd unzstd;
  archive_read_callback* input = source->member != nullptr ? ReadFromMember : ReadFromFile;
  if (WantsOwnZstd(head, headCount) && StartUnzstd(&unzstd, head, headCount, input, source)) {
    archive_read_set_read_callback(raw, ReadUnzstd);
    archive_read_set_callback_data(raw, &unzstd);
  } else {
    archive_read_set_read_callback(raw, input);
    if (source->member == nullptr) archive_read_set_skip_callback(raw, SkipInFile);
    archive_read_set_callback_data(raw, source);
  }
  archive_entry* entry = nullptr;
  if (archive_read_open1(raw) == ARCHIVE_OK &&
      archive_read_next_header(raw, &entry) >= ARCHIVE_WARN) {
    Record record;
    record.path = reading->top->path;
    record.member = chain;
    record.member.push_back(StreamMemberName(raw, entry, head, headCount));
    const size_t at = TakePlace(reading);
    reading->watching = true;
    reading->nonZero = false;
    ReadMember(reading, raw, entry, depth, &record);
    reading->watching = false;
    if (!reading->nonZero && record.status != Status::Error && Placed(reading) == at + 1) {
      reading->top->members.pop_back();
    } else {
      PlaceAt(reading, at) = std::move(record);
      HoldRecord(reading, PlaceAt(reading, at));
    }
  }
  archive_read_free(raw);
}

}  // namespace archive_read

using namespace archive_read;

bool ArchivesSupported() { return true; }

#ifdef _WIN32
// Linked in.
bool LoadLibArchive(std::string*) { return true; }
#endif

bool ArchivesReady(std::string* why) {
  std::string error;
  if (LoadLibArchive(&error)) return true;
  *why = "cannot load libarchive (" + error + ")";
  return false;
}

void PrepareProcessForArchives() {
#ifndef _WIN32
  // libarchive turns members' times into local time. With TZ unset, glibc
  // reads the zone file again at every conversion and replaces its copy
  // of the zone's name, under a lock of its own; naming the same zone
  // file, read once here before any worker starts, leaves every later
  // conversion a lookup.
  setenv("TZ", ":/etc/localtime", 0);
  tzset();
#endif
}

void InspectArchive(const ScanContext& scan, ScanFile file, uint64_t size, const uint8_t* laid,
                    InspectBuffer* buffer, Record* record) {
  const ArchiveSettings& settings = scan.archives;
  if (!settings.enabled || settings.depth == 0) return;
  ArchiveLevel& level = LevelAt(buffer, 0);
  // The sniff looks at the head and tail windows: as read, or read here.
  std::vector<uint8_t> again;
  if (laid == nullptr) {
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(size, kJoinedWindows));
    again.resize(count);
    uint32_t got = 0;
    std::string error;
    const uint64_t tailAt = size > kJoinedWindows ? size - kWindowSize : kWindowSize;
    const uint32_t headWant = std::min<uint32_t>(count, kWindowSize);
    if (!ReadAt(file, 0, again.data(), headWant, &got, &error) || got != headWant) return;
    if (count > kWindowSize &&
        (!ReadAt(file, tailAt, again.data() + kWindowSize, count - kWindowSize, &got, &error) ||
         got != count - kWindowSize)) {
      return;
    }
    laid = again.data();
  }
  const uint32_t headCount = static_cast<uint32_t>(std::min<uint64_t>(size, kWindowSize));
  const uint8_t* tail = size <= kJoinedWindows ? laid : laid + kWindowSize;
  const uint32_t tailCount =
      static_cast<uint32_t>(std::min<uint64_t>(size, size <= kJoinedWindows ? size : kWindowSize));
  ZipVolumes volumes;
  const ZipParts parts =
      FindZipVolumes(record->path, file, size, laid, headCount, tail, tailCount, &volumes);
  if (parts == ZipParts::Part || parts == ZipParts::Unreadable) {
    // A part before the last is read with the others there.
    record->archive = true;
    record->archiveError = volumes.why;
    return;
  }
  const bool joined = parts == ZipParts::Whole;
  const uint64_t base = joined ? 0 : SevenZipAfterStub(file, size, laid, headCount);
  if (!joined && base == 0 && !LooksLikeArchive(laid, headCount, tail, tailCount) &&
      !EmptyTar(laid, headCount, size)) {
    return;
  }
  const std::string unreadable =
      base == 0 && !joined ? UnreadableFormat(laid, headCount) : std::string();
  if (!unreadable.empty()) {
    // A thin archive is one, of members kept elsewhere.
    record->archive = SignedFormat(laid, headCount) == Signed::ThinAr;
    record->archiveError = unreadable;
    return;
  }
  if (buffer->heavy) buffer->heavy();
  const Utf8OnThread utf8;

  Reading reading;
  reading.scan = &scan;
  reading.buffer = buffer;
  reading.top = record;
  reading.budget = settings.maxExpand;
  const uint64_t whole = joined ? volumes.total : size;
  if (settings.maxRatio > 0) {
    const uint64_t byRatio =
        whole > UINT64_MAX / settings.maxRatio ? UINT64_MAX : whole * settings.maxRatio;
    reading.budget = std::min(reading.budget, std::max(kRatioFloor, byRatio));
  }
  DecoderHold decoder{&reading};
  // A split zip's last part opens inside a member: its head declares nothing.
  if (!TakeDecoder(&decoder, laid, joined ? 0 : headCount, 0, &record->archiveError)) return;
  ReaderHold hold(NewReader(settings), FreeReader);
  archive* a = hold.get();
  if (a == nullptr) return;
  Source source;
  source.file = file;
  source.size = whole;
  source.base = base;
  source.offset = base;
  source.reading = &reading;
  source.reached = base;
  source.piece = level.input.data();
  if (joined) {
    source.volumes = &volumes.parts;
    // Its directory's offsets count within each part: the names are the
    // local headers' that libarchive gives.
    reading.zipRead = true;
  }
  reading.file = &source;
  Unzstd unzstd;
  const bool unwrapped = !joined && base == 0 && WantsOwnZstd(laid, headCount) &&
                         StartUnzstd(&unzstd, laid, headCount, ReadFromFile, &source);
  if (unwrapped) {
    // Read as a stream, as a member is: nothing seeks in it, or reads it again.
    reading.file = nullptr;
    archive_read_set_read_callback(a, ReadUnzstd);
    archive_read_set_callback_data(a, &unzstd);
  } else {
    archive_read_set_read_callback(a, ReadFromFile);
    archive_read_set_seek_callback(a, SeekInFile);
    archive_read_set_skip_callback(a, SkipInFile);
    archive_read_set_callback_data(a, &source);
  }
  // The laid bytes are the worker's, which judging the members reuses:
  // what is asked of them after is taken now.
  const std::vector<uint8_t> head(laid, laid + std::min(headCount, kHeadKept));
  const uint32_t kept = static_cast<uint32_t>(head.size());
  const uint64_t listed = ZipEntriesListed(tail, tailCount);
  bool split = false;
  try {
    split = base == 0 && !joined && !unwrapped && ReadZipInRanges(&reading, file, size);
  } catch (const std::bad_alloc&) {
    // Nothing was put in the record: the one reader reads it.
  }
  bool empty = false;
  if (split) {
    // Its members are in the record, read in ranges.
    SettleAll(&reading);
  } else if (archive_read_open1(a) == ARCHIVE_OK) {
    try {
      ReadMembers(&reading, a, {}, 1, record, head.data(), kept);
    } catch (const std::bad_alloc&) {
      // The file's records so far stay; its reading ends here.
      DropPlaceholders(&record->members, 0);
      record->archiveError = kNoMemory;
    }
    SettleAll(&reading);
    empty = EmptyCompressedTar(a, unwrapped);
    SayEntriesSharingHeaders(reading, listed, record);
  } else {
    // Any file at all opens as raw input: a reader that fails to open
    // found a compressor's signature whose stream then failed to decode.
    record->archiveError = OpenFailure(a, laid, joined ? 0 : headCount, 1, settings.depth, true);
  }
  hold.reset();
  if (empty) {
    Source stream;
    stream.file = file;
    stream.size = size;
    stream.offset = base;
    stream.reading = &reading;
    stream.reached = source.reached;
    stream.piece = level.input.data();
    ReadRawStream(&reading, &stream, {}, 1, head.data(), kept);
    SettleAll(&reading);
  }
  // A limit that stopped the reading, the raw one's included, is said on
  // the file's own record too.
  if (reading.stopped && record->archiveError.empty()) record->archiveError = reading.limit;
  FreeDeepLevels(buffer);
}

bool InspectArchiveStream(const ScanContext& scan, const ReadNext& next, InspectBuffer* buffer,
                          Record* record) {
  const Utf8OnThread utf8;
  Reading reading;
  reading.scan = &scan;
  reading.buffer = buffer;
  reading.top = record;
  // Its size is known only at the end: the ratio has nothing to go by.
  reading.budget = scan.archives.maxExpand;
  ReadMember(&reading, nullptr, nullptr, 0, record, &next);
  SettleAll(&reading);
  FreeDeepLevels(buffer);
  return true;
}
