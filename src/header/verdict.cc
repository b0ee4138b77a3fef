// The verdict on a file from bytes already read: candidates decoded and
// judged, one header chosen, the record's verdict concluded.
#include "header/verdict.h"

#include <algorithm>

namespace {

// A window over bytes[at, count), no longer than pakpeek's window and so
// within ReadWindow's 16-bit count.
ReadWindow WindowFrom(const uint8_t* bytes, uint32_t at, uint32_t count) {
  const uint32_t left = count - at;
  return ReadWindow{const_cast<uint8_t*>(bytes + at),
                    static_cast<uint16_t>(std::min(left, kWindowSize))};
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

// A size no length check rules out, 256 times which still fits 64 bits:
// the verdict a stream's candidate would have were the stream endless.
constexpr uint64_t kOpenSize = 1ull << 55;

// What FeedChoice makes of a candidate.
enum class Standing : uint8_t { None, Damaged, Sound };

Standing StandingOf(const HeaderChecks& checks, const HeaderFields& fields, bool withMagic) {
  if (IsSound(checks)) return Standing::Sound;
  return withMagic && IsDamaged(checks, fields) ? Standing::Damaged : Standing::None;
}

// The checks of a candidate with its magic at offset of a file of traits.
HeaderChecks ChecksWithMagic(const ReadWindow& header, const HeaderFields& fields,
                             uint64_t offset, const FileTraits& traits) {
  HeaderChecks checks = CheckInFile(header, fields, offset, traits);
  CheckOneEdit(header, fields, offset, traits, &checks);
  return checks;
}

// A candidate without its magic is fed only when sound and at home.
bool MaglessFits(const ReadWindow& header, const HeaderFields& fields, uint64_t offset,
                 const FileTraits& traits) {
  return IsSound(CheckInFile(header, fields, offset, traits)) &&
         FitsWithoutMagic(header, fields, traits, offset);
}

FileTraits TraitsSized(FileTraits traits, uint64_t size) {
  traits.size = size;
  return traits;
}

// Keeps a candidate whose verdict waits on the stream's length.
void Defer(Deferral* deferral, const FoundHeader& candidate, const ReadWindow& header,
           bool withMagic) {
  if (deferral->waiting.size() >= kMaxDeferred) {
    deferral->lost = true;
    return;
  }
  Deferred kept;
  kept.candidate = candidate;
  kept.withMagic = withMagic;
  std::copy(header.bytes, header.bytes + std::min<uint32_t>(header.count, kHeaderReach),
            kept.bytes);
  deferral->waiting.push_back(kept);
}

// The deferred candidates, judged by the length now known.
void FeedDeferred(const Deferral& deferral, uint64_t size, const FileTraits& traits,
                  Choice* choice) {
  for (const Deferred& kept : deferral.waiting) {
    const ReadWindow header{const_cast<uint8_t*>(kept.bytes), kHeaderReach};
    const HeaderFields& fields = kept.candidate.fields;
    const uint64_t offset = kept.candidate.offset;
    const FileTraits sized = TraitsSized(traits, size);
    if (kept.withMagic) {
      FeedChoice(choice, kept.candidate, ChecksWithMagic(header, fields, offset, sized), true);
    } else if (MaglessFits(header, fields, offset, sized)) {
      FeedChoice(choice, kept.candidate, CheckInFile(header, fields, offset, sized), false);
    }
  }
}

// True when the choice would take no notice of the candidate's checks: a
// search for a lone block's header that this one does not match.
bool PassedOver(const Choice& choice, const HeaderFields& fields) {
  return choice.matchEarly && !MatchesEarlyBlock(fields, choice.early);
}

}  // namespace

void SearchSpan(WholeSearch* search, const uint8_t* bytes, uint32_t count, bool last,
                Judgement* record) {
  // Before a stream's end its length is at least what has come.
  const bool late = search->size == kUnknownSize;
  Deferral* const deferral = late ? &search->deferral : nullptr;
  if (late) search->deferral.least = search->base + count;
  const uint64_t size = late ? search->deferral.least : search->size;
  if (search->base == 0) {
    record->rtm32Stub = HasStubMarker(WindowFrom(bytes, 0, count));
    search->traits = TraitsOf(bytes, count, size);
    search->headCount = std::min(count, kEarlyReach);
    std::copy(bytes, bytes + search->headCount, search->head);
  }
  const uint32_t stopAt = last || count < kHeaderReach ? count : count - (kHeaderReach - 1);
  FeedCandidates(bytes, count, stopAt, search->base, TraitsSized(search->traits, size),
                 ScanMode::Whole, &search->choice,
                 search->list ? record : nullptr, deferral);
  FeedMagless(bytes, count, 0, stopAt, search->base, TraitsSized(search->traits, size),
              ScanMode::Whole, &search->choice, deferral);
  if (last) return;
  search->held = count - stopAt;
  search->base += stopAt;
}

// Unless last, the bytes a magic may start in without its header being
// whole are carried to the front for the next chunk, so that a magic or
// header across the seam is seen whole, and seen once.
void SearchChunk(WholeSearch* search, uint8_t* bytes, uint32_t count, bool last,
                 Judgement* record) {
  SearchSpan(search, bytes, count, last, record);
  if (!last) std::copy(bytes + count - search->held, bytes + count, bytes);
}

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
  search->lengthLate = size == kUnknownSize;
  search->deferral.least = 0;
  search->deferral.waiting.clear();
  search->deferral.lost = false;
}

void FeedWhole(WholeSearch* search, const uint8_t* bytes, size_t count, Judgement* record) {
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

bool FinishWhole(WholeSearch* search, Judgement* record) {
  // The last chunk of a stream is searched by its length, now known.
  if (search->lengthLate) search->size = search->base + search->filled;
  SearchChunk(search, search->chunk.data(), search->filled, true, record);
  if (search->deferral.lost) return false;
  search->traits.size = search->size;
  FeedDeferred(search->deferral, search->size, search->traits, &search->choice);
  Conclude(search->choice, search->head, search->headCount, search->traits, ScanMode::Whole,
           record);
  // A header's window is named by the length, known only now.
  if (search->lengthLate && record->hasHeader) {
    record->header.where = WhereOf(record->header.offset, search->size);
  }
  return true;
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

bool FinishLoneBlockSearch(WholeSearch* search, const uint8_t* windows, uint64_t size,
                           Judgement* record) {
  if (search->lengthLate) {
    // Aimed by a head judged as if the stream had no end: a block whose
    // original size is more than 256 times the length is no block, and
    // one after it may be the block.
    const uint32_t headCount = static_cast<uint32_t>(std::min<uint64_t>(size, kWindowSize));
    const EarlyBlock lone = LoneEarlyBlock(windows, headCount, TraitsOf(windows, headCount, size));
    if (!lone.found) return true;
    if (lone.offset != search->choice.early.offset) return false;
  }
  Judgement searched = *record;
  ResetVerdict(&searched);
  if (!FinishWhole(search, &searched)) return false;
  *record = std::move(searched);
  if (FoundSomething(record->status)) record->release = ReleaseIn(windows, size, *record);
  return true;
}

bool MaySearchForLoneBlock(const Judgement& record, uint64_t size) {
  return size > kJoinedWindows && !record.hasHeader &&
         (record.status == Status::NotPacked || record.status == Status::Tampered);
}

void SearchJoinedForLoneBlock(const uint8_t* bytes, uint32_t size, Judgement* record) {
  if (size > kJoinedWindows || record->hasHeader ||
      (record->status != Status::NotPacked && record->status != Status::Tampered)) {
    return;
  }
  WholeSearch search;
  search.size = size;
  const uint32_t headCount = std::min<uint32_t>(size, kWindowSize);
  if (!AimAtLoneBlock(&search, bytes, headCount, size, 0)) return;
  ResetVerdict(record);
  // The last chunk's bytes are only read.
  SearchChunk(&search, const_cast<uint8_t*>(bytes), size, true, record);
  Conclude(search.choice, search.head, search.headCount, search.traits, ScanMode::Whole, record);
}

void FeedChoice(Choice* choice, const FoundHeader& candidate, const HeaderChecks& checks,
                bool withMagic) {
  if (withMagic) ++choice->magics;
  // A header one edit from sound is the block's by what the edit makes of
  // it: a flipped format byte is no other format.
  const HeaderFields& own = checks.oneEditAway ? checks.repaired : candidate.fields;
  if (choice->matchEarly && !MatchesEarlyBlock(own, choice->early)) return;
  if (IsSound(checks)) {
    if (!choice->anySound || candidate.offset >= choice->lastSound.offset) {
      choice->anySound = true;
      choice->lastSound = candidate;
    }
  } else if (withMagic && IsDamaged(checks, candidate.fields)) {
    if (!choice->anyDamaged || candidate.offset < choice->firstDamaged.offset) {
      choice->anyDamaged = true;
      choice->firstDamaged = candidate;
      choice->damage = !checks.codesInUse ? Damage::Codes
                       : checks.checksumOk  ? Damage::Lengths
                                            : Damage::Checksum;
    }
  }
}

void Conclude(const Choice& choice, const uint8_t* head, uint32_t headCount,
              const FileTraits& traits, ScanMode mode, Judgement* record) {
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
                    const FileTraits& traits, ScanMode mode, Choice* choice, Judgement* list,
                    Deferral* deferral) {
  const FileTraits sized = deferral != nullptr ? TraitsSized(traits, deferral->least) : traits;
  const uint64_t size = sized.size;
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
    const HeaderChecks checks = ChecksWithMagic(header, candidate.fields, candidate.offset, sized);
    if (deferral != nullptr && !PassedOver(*choice, candidate.fields) &&
        StandingOf(checks, candidate.fields, true) !=
            StandingOf(ChecksWithMagic(header, candidate.fields, candidate.offset,
                                       TraitsSized(traits, kOpenSize)),
                       candidate.fields, true)) {
      Defer(deferral, candidate, header, true);
    } else {
      FeedChoice(choice, candidate, checks, true);
    }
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
                 uint64_t base, const FileTraits& traits, ScanMode mode, Choice* choice,
                 Deferral* deferral) {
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
    const bool fits = MaglessFits(header, candidate.fields, candidate.offset, traits);
    std::copy(bytes + at, bytes + at + 4, candidate.magic);
    if (deferral != nullptr && !PassedOver(*choice, candidate.fields) &&
        fits != MaglessFits(header, candidate.fields, candidate.offset,
                            TraitsSized(traits, kOpenSize))) {
      Defer(deferral, candidate, header, false);
    } else if (fits) {
      FeedChoice(choice, candidate,
                 CheckInFile(header, candidate.fields, candidate.offset, traits), false);
    }
  }
}

std::string ReleaseIn(const uint8_t* bytes, uint64_t size, const Judgement& record) {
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

void ChooseFromWindows(const uint8_t* bytes, uint64_t size, ScanMode mode, Judgement* record,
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
    FeedCandidates(bytes, count, count, 0, traits, mode, &choice, record);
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
    FeedCandidates(bytes, kWindowSize, headStop, 0, traits, mode, &choice, record);
    FeedCandidates(tail, kWindowSize, kWindowSize, tailBase, traits, mode, &choice, record);
    FeedMagless(bytes, kWindowSize, 0, std::min(edge, headStop), 0, traits, mode, &choice);
    FeedMagless(tail, kWindowSize, kWindowSize - edge, kWindowSize, tailBase, traits, mode,
                &choice);
    if (past != nullptr) {
      uint8_t seam[kSeam + kPastHead];
      std::copy(bytes + headStop, bytes + kWindowSize, seam);
      std::copy(past, past + kPastHead, seam + kSeam);
      const uint64_t base = headStop;
      FeedCandidates(seam, sizeof seam, kSeam, base, traits, mode, &choice, record);
      if (edge > headStop) FeedMagless(seam, sizeof seam, 0, kSeam, base, traits, mode, &choice);
    }
  }
  Conclude(choice, bytes, headCount, traits, mode, record);
  if (size <= kJoinedWindows) SearchJoinedForLoneBlock(bytes, static_cast<uint32_t>(size), record);
  if (FoundSomething(record->status)) record->release = ReleaseIn(bytes, size, *record);
}

