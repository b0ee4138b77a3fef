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

}  // namespace

void SearchSpan(WholeSearch* search, const uint8_t* bytes, uint32_t count, bool last,
                Judgement* record) {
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

void FinishWhole(WholeSearch* search, Judgement* record) {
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

void FinishLoneBlockSearch(WholeSearch* search, const uint8_t* windows, uint64_t size,
                           Judgement* record) {
  ResetVerdict(record);
  FinishWhole(search, record);
  if (FoundSomething(record->status)) record->release = ReleaseIn(windows, size, *record);
}

bool MaySearchForLoneBlock(const Judgement& record, uint64_t size) {
  return size > kJoinedWindows && !record.hasHeader &&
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
                    uint64_t size, ScanMode mode, Choice* choice, Judgement* list) {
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

