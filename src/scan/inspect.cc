// One file's inspection: windows or chunks read, every magic decoded, one
// header chosen.
#include "scan/inspect.h"

#include <algorithm>
#include <new>

#include "platform/scan_fs.h"
#include "scan/archive/archive.h"
#include "scan/context.h"

namespace {

// A window over bytes[at, count), no longer than pakpeek's window and so
// within ReadWindow's 16-bit count.
ReadWindow WindowFrom(const uint8_t* bytes, uint32_t at, uint32_t count) {
  const uint32_t left = count - at;
  return ReadWindow{const_cast<uint8_t*>(bytes + at),
                    static_cast<uint16_t>(std::min(left, kWindowSize))};
}

void SetError(Record* record, const std::string& message) {
  record->status = Status::Error;
  record->error = message;
}

// Reads exactly count bytes at offset; a short read means the file shrank.
bool ReadExactly(ScanFile file, uint64_t offset, uint8_t* into, uint32_t count, Record* record) {
  uint32_t got = 0;
  std::string error;
  if (!ReadAt(file, offset, into, count, &got, &error)) {
    SetError(record, error);
    return false;
  }
  if (got != count) {
    SetError(record, "file changed while being read");
    return false;
  }
  return true;
}

// Reads the first count bytes of a file, in one read. A short read means
// that the file shrank, but on a file system of nominal sizes it is all
// the file holds: record->size becomes what it yields.
bool ReadFirst(ScanFile file, uint8_t* into, uint32_t count, Record* record) {
  uint32_t got = 0;
  std::string error;
  if (!ReadAt(file, 0, into, count, &got, &error)) {
    SetError(record, error);
    return false;
  }
  if (got == count) return true;
  if (!SizeIsNominal(file)) {
    SetError(record, "file changed while being read");
    return false;
  }
  record->size = got;
  return true;
}

// Searches bytes[0, count) of a --whole pass, the chunk at search->base;
// unless last, the bytes a magic may start in without its header being
// whole are carried to the front for the next chunk, so that a magic or
// header across the seam is seen whole, and seen once.
void SearchChunk(WholeSearch* search, uint8_t* bytes, uint32_t count, bool last,
                 Record* record) {
  if (search->base == 0) {
    record->rtm32Stub = HasStubMarker(WindowFrom(bytes, 0, count));
    search->traits = TraitsOf(bytes, count, search->size);
    search->headCount = std::min(count, kEarlyReach);
    std::copy(bytes, bytes + search->headCount, search->head);
  }
  const uint32_t stopAt = last || count < kHeaderReach ? count : count - (kHeaderReach - 1);
  FeedCandidates(bytes, count, stopAt, search->base, search->size, ScanMode::Whole,
                 &search->choice, search->list ? record : nullptr);
  FeedMagless(bytes, count, 0, stopAt, search->base, search->traits, ScanMode::Whole,
              &search->choice);
  if (last) return;
  search->held = count - stopAt;
  std::copy(bytes + stopAt, bytes + count, bytes);
  search->base += stopAt;
}

// Every byte of a file, chunk by chunk of chunk bytes read into bytes
// (room for chunk + kHeaderReach), fed to search; false when a read failed
// (the record then says why).
bool SearchFile(ScanFile file, uint8_t* bytes, uint32_t chunk, WholeSearch* search,
                Record* record) {
  const uint64_t size = record->size;
  search->size = size;
  for (;;) {
    const uint64_t next = search->base + search->held;
    const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(chunk, size - next));
    if (!ReadExactly(file, next, bytes + search->held, want, record)) return false;
    const bool last = next + want == size;
    SearchChunk(search, bytes, search->held + want, last, record);
    if (last) return true;
  }
}

// Reads the head and tail windows of a file into bytes as ChooseFromWindows
// lays them; false when a read failed.
bool ReadWindows(ScanFile file, uint64_t size, uint8_t* bytes, Record* record) {
  if (size <= kJoinedWindows) return ReadExactly(file, 0, bytes, static_cast<uint32_t>(size), record);
  return ReadExactly(file, 0, bytes, kWindowSize, record) &&
         ReadExactly(file, size - kWindowSize, bytes + kWindowSize, kWindowSize, record);
}

// --whole on a file: chunk by chunk, read straight into the buffer; for a
// file that found something its windows are read again for the release.
void InspectWhole(ScanFile file, Record* record, InspectBuffer* buffer) {
  WholeSearch search;
  if (!SearchFile(file, buffer->bytes.data(), buffer->chunk, &search, record)) return;
  Conclude(search.choice, search.head, search.headCount, search.traits, ScanMode::Whole, record);
  if (!FoundSomething(record->status)) return;
  if (buffer->bytes.size() < kJoinedWindows) buffer->bytes.resize(kJoinedWindows);
  Record reread;
  if (ReadWindows(file, record->size, buffer->bytes.data(), &reread)) {
    record->release = ReleaseIn(buffer->bytes.data(), record->size, *record);
  }
}

// Back to a record with no verdict, before a second search concludes
// again: its name, size and archive fields stay.
void ClearVerdict(Record* record) {
  const Record fresh;
  record->status = fresh.status;
  record->hasHeader = false;
  record->header = fresh.header;
  record->tamper.clear();
  record->damage = fresh.damage;
  record->magicOnly = 0;
  record->headerBeyondWindows = false;
  record->hasEarly = false;
  record->early = fresh.early;
  record->embedded = false;
  record->release.clear();
}

// A file over both windows whose windows hold no header but whose early
// block stands alone (data appended after a packed program moves the header
// between the windows): the whole file is searched for a header that
// matches the block, into the worker's second buffer so that the windows
// stay in bytes for the archive reader, and the record concluded again.
void SearchForEarlyBlock(ScanFile file, InspectBuffer* buffer, Record* record) {
  WholeSearch search;
  if (!AimAtLoneBlock(&search, buffer->bytes.data(), kWindowSize, record->size, 0)) return;
  if (buffer->body.size() < buffer->chunk + kHeaderReach) {
    buffer->body.resize(buffer->chunk + kHeaderReach);
  }
  if (record->size > kHeavyFile && buffer->heavy) buffer->heavy();
  Record searched = *record;
  if (!SearchFile(file, buffer->body.data(), buffer->chunk, &search, &searched)) {
    *record = std::move(searched);
    return;
  }
  ClearVerdict(record);
  Conclude(search.choice, search.head, search.headCount, search.traits, ScanMode::Whole, record);
  if (FoundSomething(record->status)) {
    record->release = ReleaseIn(buffer->bytes.data(), record->size, *record);
  }
}

Tamper TamperAt(TamperKind what, uint64_t offset, const uint8_t (&found)[4]) {
  Tamper tamper;
  tamper.what = what;
  tamper.offset = offset;
  std::copy(found, found + 4, tamper.found);
  return tamper;
}

// The tamper list of a sound header: its own magic, and for ELF and Mach-O
// files the early block's magic and sizes.
std::vector<Tamper> TamperOf(const FoundHeader& header, const uint8_t* head, uint32_t headCount) {
  std::vector<Tamper> tamper;
  if (!IsMagicAt(header.magic, 4, 0)) {
    tamper.push_back(TamperAt(TamperKind::HeaderMagic, header.offset, header.magic));
  }
  const EarlyBlock early = EarlyBlockOf(head, headCount, header.fields, header.offset);
  if (early.found && early.magicReplaced) {
    tamper.push_back(TamperAt(TamperKind::EarlyMagic, early.offset, early.magic));
  }
  if (early.found && early.sizesZeroed) {
    tamper.push_back(TamperAt(TamperKind::EarlySizes, early.offset, early.magic));
  }
  return tamper;
}

// The early block's own fields, for a record with no header.
EarlyFields EarlyFieldsOf(const EarlyBlock& block) {
  EarlyFields fields;
  fields.offset = block.offset;
  std::copy(block.magic, block.magic + 4, fields.magic);
  fields.version = block.version;
  fields.format = block.format;
  fields.originalSize = block.originalSize;
  return fields;
}

}  // namespace

void StartWhole(WholeSearch* search, uint64_t size, uint32_t chunkSize) {
  search->choice = Choice();
  search->list = true;
  search->size = size;
  search->chunkSize = chunkSize;
  search->headCount = 0;
  search->base = 0;
  search->held = 0;
  search->filled = 0;
  search->chunk.resize(chunkSize + kHeaderReach);
}

void FeedWhole(WholeSearch* search, const uint8_t* bytes, size_t count, Record* record) {
  while (count > 0) {
    const uint32_t full = search->held + search->chunkSize;
    const size_t take = std::min<size_t>(count, full - search->filled);
    std::copy(bytes, bytes + take, search->chunk.data() + search->filled);
    search->filled += static_cast<uint32_t>(take);
    bytes += take;
    count -= take;
    if (search->filled == full) {
      SearchChunk(search, search->chunk.data(), full, false, record);
      search->filled = search->held;
    }
  }
}

void FinishWhole(WholeSearch* search, Record* record) {
  SearchChunk(search, search->chunk.data(), search->filled, true, record);
  Conclude(search->choice, search->head, search->headCount, search->traits, ScanMode::Whole,
           record);
}

bool AimAtLoneBlock(WholeSearch* search, const uint8_t* head, uint32_t headCount, uint64_t size,
                    uint32_t chunkSize) {
  const EarlyBlock lone = LoneEarlyBlock(head, headCount, TraitsOf(head, headCount, size));
  if (!lone.found) return false;
  if (chunkSize > 0) StartWhole(search, size, chunkSize);
  search->list = false;
  search->choice.matchEarly = true;
  search->choice.early = lone;
  return true;
}

void FinishLoneBlockSearch(WholeSearch* search, const uint8_t* windows, Record* record) {
  ClearVerdict(record);
  FinishWhole(search, record);
  if (FoundSomething(record->status)) {
    record->release = ReleaseIn(windows, record->size, *record);
  }
}

bool MaySearchForLoneBlock(const Record& record) {
  return record.size > kJoinedWindows && !record.hasHeader &&
         (record.status == Status::NotPacked || record.status == Status::Tampered);
}

void FeedChoice(Choice* choice, const FoundHeader& candidate, const HeaderChecks& checks,
                bool withMagic) {
  if (withMagic) ++choice->magics;
  if (choice->matchEarly && !MatchesEarlyBlock(candidate.fields, choice->early)) return;
  if (IsSound(checks)) {
    if (!choice->anySound || candidate.offset >= choice->lastSound.offset) {
      choice->anySound = true;
      choice->lastSound = candidate;
    }
  } else if (withMagic && IsDamaged(checks, candidate.fields)) {
    if (!choice->anyDamaged || candidate.offset < choice->firstDamaged.offset) {
      choice->anyDamaged = true;
      choice->firstDamaged = candidate;
      choice->damage = checks.checksumOk ? Damage::Lengths : Damage::Checksum;
    }
  }
}

void Conclude(const Choice& choice, const uint8_t* head, uint32_t headCount,
              const FileTraits& traits, ScanMode mode, Record* record) {
  if (choice.anySound) {
    record->hasHeader = true;
    record->header = choice.lastSound;
    record->tamper = TamperOf(choice.lastSound, head, headCount);
    record->status = record->tamper.empty() ? Status::Packed : Status::Tampered;
    record->embedded = IsEmbedded(record->header.fields.format, traits);
    return;
  }
  if (choice.anyDamaged) {
    record->status = Status::Damaged;
    record->hasHeader = true;
    record->header = choice.firstDamaged;
    record->damage = choice.damage;
    record->embedded = IsEmbedded(record->header.fields.format, traits);
    return;
  }
  // Only an early block: the whole file was seen (or searched for its
  // header), or the header may lie between the windows.
  const bool wholeSeen = mode == ScanMode::Whole || traits.size <= kJoinedWindows ||
                         choice.matchEarly;
  const EarlyBlock early = LoneEarlyBlock(head, headCount, traits);
  if (early.found && OutgrowsFile(early, traits) && early.magicReplaced) {
    record->status = Status::Tampered;
    record->tamper.push_back(TamperAt(TamperKind::EarlyMagic, early.offset, early.magic));
    record->headerBeyondWindows = !wholeSeen;
    return;
  }
  if (early.found && OutgrowsFile(early, traits) && wholeSeen) {
    // A download cut short: the header, near the end, went with the end.
    record->status = Status::Damaged;
    record->damage = Damage::HeaderMissing;
    record->hasEarly = true;
    record->early = EarlyFieldsOf(early);
    return;
  }
  record->status = Status::NotPacked;
  record->magicOnly = choice.magics;
}

Where WhereOf(uint64_t offset, uint64_t size) {
  if (offset + 4 <= kWindowSize) return Where::Head;
  if (offset + kWindowSize >= size) return Where::Tail;
  return Where::Body;
}

void FeedCandidates(const uint8_t* bytes, uint32_t count, uint32_t stopAt, uint64_t base,
                    uint64_t size, ScanMode mode, Choice* choice, Record* list) {
  // FindMagicFrom searches a 16-bit window; longer spans are searched in
  // overlapping steps.
  uint32_t from = 0;
  while (from < stopAt) {
    const uint32_t span = std::min(count - from, kWindowSize);
    const ReadWindow window = WindowFrom(bytes, from, from + span);
    const uint32_t found = FindMagicFrom(window, 0);
    if (found == kNoHeader) {
      if (from + span >= count) return;
      from += span - 3;
      continue;
    }
    const uint32_t at = from + found;
    if (at >= stopAt) return;
    FoundHeader candidate;
    candidate.offset = base + at;
    candidate.where = WhereOf(candidate.offset, size);
    // Where the two windows just meet, a magic can straddle them and lie
    // wholly in neither: outside --whole it is no candidate.
    if (candidate.where == Where::Body && mode != ScanMode::Whole) {
      from = at + 1;
      continue;
    }
    const ReadWindow header = WindowFrom(bytes, at, count);
    candidate.fields = DecodeHeader(header, 0);
    HeaderChecks checks = CheckHeader(header, candidate.fields, candidate.offset, size);
    CheckOneEdit(header, candidate.fields, candidate.offset, size, &checks);
    FeedChoice(choice, candidate, checks, true);
    if (list != nullptr && mode == ScanMode::Whole) {
      if (list->candidates.size() < kMaxListed) {
        list->candidates.push_back(Candidate{candidate.offset, candidate.fields.version >= 10,
                                             ChecksumMatches(candidate.fields)});
      } else {
        ++list->candidatesOmitted;
      }
    }
    from = at + 1;
  }
}

void FeedMagless(const uint8_t* bytes, uint32_t count, uint32_t from, uint32_t to,
                 uint64_t base, const FileTraits& traits, ScanMode mode, Choice* choice) {
  for (uint32_t at = NextMaglessCandidate(bytes, count, from, to); at != kNoHeader;
       at = NextMaglessCandidate(bytes, count, at + 1, to)) {
    // A magic is a candidate of its own.
    if (IsMagicAt(bytes, count, at)) continue;
    FoundHeader candidate;
    candidate.offset = base + at;
    candidate.where = WhereOf(candidate.offset, traits.size);
    if (candidate.where == Where::Body && mode != ScanMode::Whole) continue;
    const ReadWindow header = WindowFrom(bytes, at, count);
    candidate.fields = DecodeHeader(header, 0);
    const HeaderChecks checks =
        CheckHeader(header, candidate.fields, candidate.offset, traits.size);
    if (!IsSound(checks) || !FitsWithoutMagic(header, candidate.fields, traits, candidate.offset)) {
      continue;
    }
    std::copy(bytes + at, bytes + at + 4, candidate.magic);
    FeedChoice(choice, candidate, checks, false);
  }
}

std::string ReleaseIn(const uint8_t* bytes, uint64_t size, const Record& record) {
  const bool joined = size <= kJoinedWindows;
  const uint32_t headCount = static_cast<uint32_t>(std::min<uint64_t>(size, kWindowSize));
  char release[kReleaseRoom + 1];
  if (record.hasHeader && !HasEarlyBlock(record.header.fields.format)) {
    // The string just before the header, in the window that holds it.
    const uint64_t at = record.header.offset;
    bool named = false;
    if (joined) {
      named = ReleaseBefore(bytes, static_cast<uint32_t>(size), static_cast<uint32_t>(at), release);
    } else if (record.header.where == Where::Head) {
      named = ReleaseBefore(bytes, headCount, static_cast<uint32_t>(at), release);
    } else if (record.header.where == Where::Tail) {
      named = ReleaseBefore(bytes + kWindowSize, kWindowSize,
                            static_cast<uint32_t>(at - (size - kWindowSize)), release);
    }
    return named ? release : "";
  }
  if (joined) {
    return BannerRelease(bytes, static_cast<uint32_t>(size), release) ? release : "";
  }
  char inTail[kReleaseRoom + 1];
  const bool head = BannerRelease(bytes, kWindowSize, release);
  const bool tail = BannerRelease(bytes + kWindowSize, kWindowSize, inTail);
  if (head && tail) return std::string(release) == inTail ? release : "";
  if (head) return release;
  return tail ? inTail : "";
}

void ChooseFromWindows(const uint8_t* bytes, uint64_t size, ScanMode mode, Record* record,
                       const uint8_t* past) {
  const uint32_t headCount = static_cast<uint32_t>(std::min<uint64_t>(size, kWindowSize));
  record->rtm32Stub = HasStubMarker(WindowFrom(bytes, 0, headCount));
  if (mode == ScanMode::Window) {
    const uint32_t at = FindMagicFrom(WindowFrom(bytes, 0, headCount), 0);
    if (at == kNoHeader) {
      record->status = Status::NotPacked;
      return;
    }
    record->status = Status::Packed;
    record->hasHeader = true;
    record->header.offset = at;
    record->header.where = Where::Head;
    record->header.fields = DecodeHeader(WindowFrom(bytes, 0, headCount), at);
    return;
  }
  const FileTraits traits = TraitsOf(bytes, headCount, size);
  // Headers without their magic: near the two ends of the file, or with
  // --deep anywhere in the windows.
  const uint32_t edge = mode == ScanMode::Deep ? kWindowSize : kMaglessEdge;
  Choice choice;
  if (size <= kJoinedWindows) {
    const uint32_t count = static_cast<uint32_t>(size);
    FeedCandidates(bytes, count, count, 0, size, mode, &choice, record);
    if (count <= 2 * edge) {
      FeedMagless(bytes, count, 0, count, 0, traits, mode, &choice);
    } else {
      FeedMagless(bytes, count, 0, edge, 0, traits, mode, &choice);
      FeedMagless(bytes, count, count - edge, count, 0, traits, mode, &choice);
    }
  } else {
    const uint8_t* const tail = bytes + kWindowSize;
    const uint64_t tailBase = size - kWindowSize;
    // With the bytes past the head window, a header that starts in the
    // window's last bytes is decoded whole from a copy of them.
    constexpr uint32_t kSeam = kHeaderReach - 1;
    const uint32_t headStop = past != nullptr ? kWindowSize - kSeam : kWindowSize;
    FeedCandidates(bytes, kWindowSize, headStop, 0, size, mode, &choice, record);
    FeedCandidates(tail, kWindowSize, kWindowSize, tailBase, size, mode, &choice, record);
    FeedMagless(bytes, kWindowSize, 0, std::min(edge, headStop), 0, traits, mode, &choice);
    FeedMagless(tail, kWindowSize, kWindowSize - edge, kWindowSize, tailBase, traits, mode,
                &choice);
    if (past != nullptr) {
      uint8_t seam[kSeam + kPastHead];
      std::copy(bytes + headStop, bytes + kWindowSize, seam);
      std::copy(past, past + kPastHead, seam + kSeam);
      const uint64_t base = headStop;
      FeedCandidates(seam, sizeof seam, kSeam, base, size, mode, &choice, record);
      if (edge > headStop) FeedMagless(seam, sizeof seam, 0, kSeam, base, traits, mode, &choice);
    }
  }
  Conclude(choice, bytes, headCount, traits, mode, record);
  if (FoundSomething(record->status)) record->release = ReleaseIn(bytes, size, *record);
}

void JudgeStream(const StreamWindows& windows, WholeSearch* whole, bool sizeAhead, bool loneBlock,
                 ScanMode mode, std::vector<uint8_t>* laid, Record* record) {
  const uint64_t size = windows.total;
  if (size < kMinInput) {
    record->status = Status::TooSmall;
  } else if (mode == ScanMode::Whole) {
    FinishWhole(whole, record);
    // A size known only at the end: the header's window is named now.
    if (!sizeAhead && record->hasHeader) {
      record->header.where = WhereOf(record->header.offset, size);
    }
    // The release from the windows, where the stream kept its tail.
    if (FoundSomething(record->status) && windows.keepTail) {
      if (laid->size() < kJoinedWindows) laid->resize(kJoinedWindows);
      LayWindows(windows, laid->data());
      record->release = ReleaseIn(laid->data(), size, *record);
    }
  } else {
    if (laid->size() < kJoinedWindows) laid->resize(kJoinedWindows);
    const uint32_t count = LayWindows(windows, laid->data());
    ChooseFromWindows(laid->data(), mode == ScanMode::Window ? count : size, mode, record);
    if (loneBlock && MaySearchForLoneBlock(*record)) {
      FinishLoneBlockSearch(whole, laid->data(), record);
    }
  }
}

void InspectStream(const ScanContext& scan, const ReadNext& next, InspectBuffer* buffer,
                   Record* record) {
  const ScanMode mode = scan.mode;
  StreamWindows& windows = buffer->windows;
  StartStream(&windows, mode == ScanMode::HeadAndTail || mode == ScanMode::Deep, kUnknownSize);
  if (mode == ScanMode::Whole) StartWhole(&buffer->whole, kUnknownSize, buffer->chunk);
  StartHashing(&buffer->hashing, scan.hashes);
  if (buffer->piece.size() < buffer->chunk) buffer->piece.resize(buffer->chunk);
  for (;;) {
    uint32_t got = 0;
    std::string error;
    if (!next(buffer->piece.data(), buffer->chunk, &got, &error)) {
      SetError(record, error);
      return;
    }
    if (got == 0) break;
    const uint8_t* const bytes = buffer->piece.data();
    FeedStream(&windows, bytes, got);
    if (mode == ScanMode::Whole) FeedWhole(&buffer->whole, bytes, got, record);
    FeedHashing(&buffer->hashing, bytes, got);
  }
  record->sizeKnown = true;
  record->size = windows.total;
  FinishHashing(&buffer->hashing, &record->digests);
  JudgeStream(windows, &buffer->whole, false, false, mode, &buffer->bytes, record);
}

uint32_t ChunkForJobs(unsigned jobs) {
  const uint64_t share = kWholeBudget / std::max(1u, jobs);
  return static_cast<uint32_t>(
      std::min<uint64_t>(kChunkSize, std::max<uint64_t>(kLeastChunk, share)));
}

namespace {

constexpr char kNotRegular[] = "not a regular file";

// Whether a listed name of this type is a regular file, to be opened: a
// directory is marked to be walked in its place, anything else refused.
bool IsListedFile(const PathInfo& info, WalkItem* item, Record* record) {
  if (info.type == EntryType::Directory) {
    item->directory = true;
    return false;
  }
  if (info.type != EntryType::File) {
    SetError(record, kNotRegular);
    return false;
  }
  return true;
}

// A listed name, looked at by the worker that took it: a regular file is
// opened, a directory marked to be walked in its place, and a FIFO,
// socket or device refused before anything opens it (opening some
// devices has effects). One its directory's listing showed regular is
// opened there at once, as a walk's file is; should that fail, it is
// looked at as any other.
bool OpenListed(WalkItem* item, InspectBuffer* buffer, Record* record, ScanFile* file) {
  PathInfo info;
  std::string error;
  const ScanDir* typedIn = nullptr;
  if (item->dir != nullptr && ReachDirectory(&buffer->dirs, item->dir, &typedIn, &error) &&
      OpenRegularAt(*typedIn, record->path.substr(item->nameAt), false, file, &record->size,
                    &error)) {
    return true;
  }
  size_t nameAt = 0;
  if (const ScanDir* dir = ListedDirectory(&buffer->dirs, record->path, &nameAt)) {
    const std::string name = record->path.substr(nameAt);
    if (StatAt(*dir, name, true, &info, &error)) {
      if (!IsListedFile(info, item, record)) return false;
      if (OpenRegularAt(*dir, name, true, file, &record->size, &error)) return true;
    }
    // Anything amiss there: the name once more by its whole path, so that
    // what is said of it is what its path says.
  }
  if (!StatPath(record->path, true, &info, &error)) {
    SetError(record, error);
    return false;
  }
  if (!IsListedFile(info, item, record)) return false;
  for (int tries = 0; !OpenRegular(record->path, file, &record->size, &error);) {
    if (RetryOpen(&buffer->dirs, error, &tries)) continue;
    SetError(record, error);
    return false;
  }
  return true;
}

// Opens the item: by name inside its directory, or a path given as given.
bool OpenItem(WalkItem* item, InspectBuffer* buffer, Record* record, ScanFile* file) {
  std::string error;
  if (item->listed) return OpenListed(item, buffer, record, file);
  int tries = 0;
  if (item->dir == nullptr) {
    while (!OpenRegular(record->path, file, &record->size, &error)) {
      if (RetryOpen(&buffer->dirs, error, &tries)) continue;
      SetError(record, error);
      return false;
    }
    return true;
  }
  const ScanDir* dir = nullptr;
  if (ReachDirectory(&buffer->dirs, item->dir, &dir, &error)) {
    const std::string name = record->path.substr(item->nameAt);
    bool opened = false;
    while (!(opened = OpenRegularAt(*dir, name, item->follow, file, &record->size, &error)) &&
           RetryOpen(&buffer->dirs, error, &tries)) {
    }
    if (opened) return true;
  }
  if (error == kNotRegular) {
    record->skipped = true;
  } else {
    SetError(record, error);
  }
  return false;
}

// A record whose file's memory could not be had: its error record.
void LoseToMemory(Record* record) {
  std::string path = std::move(record->path);
  *record = Record();
  record->path = std::move(path);
  SetError(record, kNoMemory);
}

// Standard input, read once; with -z through the archive reader, which
// then judges it as a member is judged.
void InspectStandardInput(const ScanContext& scan, InspectBuffer* buffer, Record* record) {
  const ReadNext next = ReadStandardInput;
  if (!scan.archives.enabled || !InspectArchiveStream(scan, next, buffer, record)) {
    InspectStream(scan, next, buffer, record);
  }
}

// --hash: every byte of the open file through the digests, read in order
// in pieces, before the verdict's own reads (then from the page cache), so
// that the verdict is the one without --hash. False, the record an error,
// when the file cannot all be read.
bool HashFile(const ScanContext& scan, ScanFile file, InspectBuffer* buffer, Record* record) {
  StartHashing(&buffer->hashing, scan.hashes);
  if (buffer->piece.size() < buffer->chunk) buffer->piece.resize(buffer->chunk);
  for (uint64_t offset = 0; offset < record->size;) {
    const uint32_t want =
        static_cast<uint32_t>(std::min<uint64_t>(buffer->chunk, record->size - offset));
    if (!ReadExactly(file, offset, buffer->piece.data(), want, record)) return false;
    FeedHashing(&buffer->hashing, buffer->piece.data(), want);
    offset += want;
  }
  FinishHashing(&buffer->hashing, &record->digests);
  return true;
}

// The open file's verdict, and with -z its members'.
void InspectOpened(const ScanContext& scan, ScanFile file, InspectBuffer* buffer, Record* out) {
  const ScanMode mode = scan.mode;
  Record& record = *out;
  record.sizeKnown = true;
  const uint64_t size = record.size;
  // Memory as large as the file needs, up to both windows or one chunk.
  const uint64_t room = mode == ScanMode::Whole
                            ? std::min<uint64_t>(size, buffer->chunk) + kHeaderReach
                            : std::min<uint64_t>(size, kJoinedWindows);
  if (buffer->bytes.size() < room) buffer->bytes.resize(room);
  uint8_t* const bytes = buffer->bytes.data();
  if (mode == ScanMode::Whole && size > kHeavyFile && buffer->heavy) buffer->heavy();
  const bool hashed = scan.hashes.empty() || HashFile(scan, file, buffer, &record);
  if (!hashed) {
    // The error is the record.
  } else if (size < kMinInput) {
    record.status = Status::TooSmall;
  } else if (mode == ScanMode::Whole) {
    InspectWhole(file, &record, buffer);
  } else if (mode == ScanMode::Window || size <= kJoinedWindows) {
    const uint32_t count =
        static_cast<uint32_t>(std::min<uint64_t>(size, mode == ScanMode::Window ? kWindowSize
                                                                                : kJoinedWindows));
    if (ReadFirst(file, bytes, count, &record)) {
      if (record.size < kMinInput) {
        record.status = Status::TooSmall;
      } else {
        const uint64_t read = std::min<uint64_t>(count, record.size);
        ChooseFromWindows(bytes, mode == ScanMode::Window ? read : record.size, mode, &record);
      }
    }
  } else if (ReadExactly(file, 0, bytes, kWindowSize + kPastHead, &record)) {
    // The few bytes past the head window go aside before the tail's read.
    uint8_t past[kPastHead];
    std::copy(bytes + kWindowSize, bytes + kWindowSize + kPastHead, past);
    if (ReadExactly(file, size - kWindowSize, bytes + kWindowSize, kWindowSize, &record)) {
      ChooseFromWindows(bytes, size, mode, &record, past);
      if (MaySearchForLoneBlock(record)) SearchForEarlyBlock(file, buffer, &record);
    }
  }
  if (scan.archives.enabled && record.status != Status::Error) {
    const bool laid = (mode == ScanMode::HeadAndTail || mode == ScanMode::Deep) &&
                      record.size >= kMinInput;
    InspectArchive(scan, file, record.size, laid ? buffer->bytes.data() : nullptr, buffer,
                   &record);
  }
}

}  // namespace

void InspectItem(const ScanContext& scan, WalkItem* item, InspectBuffer* buffer, Record* record) {
  record->path = std::move(item->path);
  ScanFile file;
  bool opened = false;
  // Memory that cannot be had for one file is its error record; the
  // scan goes on.
  try {
    if (item->standardInput) {
      InspectStandardInput(scan, buffer, record);
    } else {
      opened = OpenItem(item, buffer, record, &file);
      if (opened) InspectOpened(scan, file, buffer, record);
    }
  } catch (const std::bad_alloc&) {
    LoseToMemory(record);
  }
  if (opened) CloseFile(file);
}

Record InspectBytes(const ScanContext& scan, const uint8_t* bytes, uint64_t size,
                    std::string name, InspectBuffer* buffer) {
  Record record;
  record.path = std::move(name);
  record.size = size;
  ScanFile file{-1};
  file.memory = bytes;
  file.memorySize = size;
  try {
    InspectOpened(scan, file, buffer, &record);
  } catch (const std::bad_alloc&) {
    LoseToMemory(&record);
  }
  return record;
}
