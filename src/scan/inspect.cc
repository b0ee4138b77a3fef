// One file's inspection: windows or chunks read, every magic decoded, one
// header chosen.
#include "scan/inspect.h"

#include <algorithm>

#include "platform/scan_fs.h"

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

void Conclude(const Choice& choice, Record* record) {
  if (!choice.any) {
    record->status = Status::NotPacked;
    return;
  }
  record->status = Status::Packed;
  record->header = ChosenHeader(choice);
}

// --whole: chunk by chunk, the last kHeaderReach - 1 bytes of each carried
// to the front of the next so that a magic or header across the seam is
// seen whole, and seen once.
void InspectWhole(ScanFile file, Record* record, InspectBuffer* buffer) {
  const uint64_t size = record->size;
  uint8_t* const bytes = buffer->bytes.data();
  Choice choice;
  uint64_t base = 0;  // file offset of bytes[0]
  uint32_t held = 0;  // bytes at the front carried from the last chunk
  for (;;) {
    const uint64_t next = base + held;
    const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(buffer->chunk, size - next));
    if (!ReadExactly(file, next, bytes + held, want, record)) return;
    const uint32_t count = held + want;
    const bool last = next + want == size;
    if (base == 0) record->rtm32Stub = HasStubMarker(WindowFrom(bytes, 0, count));
    // Magics starting in the carried tail are decoded with the next chunk.
    const uint32_t stopAt = last || count < kHeaderReach ? count : count - (kHeaderReach - 1);
    FeedCandidates(bytes, count, stopAt, base, size, ScanMode::Whole, &choice, record);
    if (last) break;
    held = count - stopAt;
    std::copy(bytes + stopAt, bytes + count, bytes);
    base += stopAt;
  }
  Conclude(choice, record);
}

}  // namespace

void FeedChoice(Choice* choice, const FoundHeader& candidate) {
  if (ChecksumMatches(candidate.fields)) {
    choice->anyMatch = true;
    choice->lastMatch = candidate;
  }
  if (!choice->anyHead && candidate.where == Where::Head) {
    choice->anyHead = true;
    choice->firstHead = candidate;
  }
  if (!choice->anyTail && candidate.where == Where::Tail) {
    choice->anyTail = true;
    choice->firstTail = candidate;
  }
  if (!choice->any) {
    choice->any = true;
    choice->first = candidate;
  }
}

const FoundHeader& ChosenHeader(const Choice& choice) {
  if (choice.anyMatch) return choice.lastMatch;
  if (choice.anyHead) return choice.firstHead;
  if (choice.anyTail) return choice.firstTail;
  return choice.first;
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
    candidate.fields = DecodeHeader(WindowFrom(bytes, at, count), 0);
    FeedChoice(choice, candidate);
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

void ChooseFromWindows(const uint8_t* bytes, uint64_t size, ScanMode mode, Record* record) {
  const uint32_t headCount = static_cast<uint32_t>(std::min<uint64_t>(size, kWindowSize));
  record->rtm32Stub = HasStubMarker(WindowFrom(bytes, 0, headCount));
  if (mode == ScanMode::Window) {
    const uint32_t at = FindMagicFrom(WindowFrom(bytes, 0, headCount), 0);
    if (at == kNoHeader) {
      record->status = Status::NotPacked;
      return;
    }
    record->status = Status::Packed;
    record->header.offset = at;
    record->header.where = Where::Head;
    record->header.fields = DecodeHeader(WindowFrom(bytes, 0, headCount), at);
    return;
  }
  Choice choice;
  if (size <= kJoinedWindows) {
    const uint32_t count = static_cast<uint32_t>(size);
    FeedCandidates(bytes, count, count, 0, size, mode, &choice, record);
  } else {
    FeedCandidates(bytes, kWindowSize, kWindowSize, 0, size, mode, &choice, record);
    FeedCandidates(bytes + kWindowSize, kWindowSize, kWindowSize, size - kWindowSize, size, mode,
                   &choice, record);
  }
  Conclude(choice, record);
}

uint32_t ChunkForJobs(unsigned jobs) {
  const uint64_t share = kWholeBudget / std::max(1u, jobs);
  return static_cast<uint32_t>(
      std::min<uint64_t>(kChunkSize, std::max<uint64_t>(kLeastChunk, share)));
}

namespace {

constexpr char kNotRegular[] = "not a regular file";

// Opens the item: by name inside its directory, or a path given as given.
bool OpenItem(const WalkItem& item, InspectBuffer* buffer, Record* record, ScanFile* file) {
  std::string error;
  if (item.dir == nullptr) {
    if (OpenRegular(record->path, file, &record->size, &error)) return true;
    SetError(record, error);
    return false;
  }
  const ScanDir* dir = nullptr;
  if (ReachDirectory(&buffer->dirs, item.dir, &dir, &error) &&
      OpenRegularAt(*dir, record->path.substr(item.nameAt), item.follow, file, &record->size,
                    &error)) {
    return true;
  }
  if (error == kNotRegular) {
    record->skipped = true;
  } else {
    SetError(record, error);
  }
  return false;
}

}  // namespace

Record InspectItem(WalkItem* item, ScanMode mode, InspectBuffer* buffer) {
  Record record;
  record.path = std::move(item->path);
  ScanFile file;
  if (!OpenItem(*item, buffer, &record, &file)) return record;
  record.sizeKnown = true;
  const uint64_t size = record.size;
  // Memory as large as the file needs, up to both windows or one chunk.
  const uint64_t room = mode == ScanMode::Whole
                            ? std::min<uint64_t>(size, buffer->chunk) + kHeaderReach
                            : std::min<uint64_t>(size, kJoinedWindows);
  if (buffer->bytes.size() < room) buffer->bytes.resize(room);
  uint8_t* const bytes = buffer->bytes.data();
  if (size < kMinInput) {
    record.status = Status::TooSmall;
  } else if (mode == ScanMode::Whole) {
    InspectWhole(file, &record, buffer);
  } else if (mode == ScanMode::Window || size <= kJoinedWindows) {
    const uint32_t count =
        static_cast<uint32_t>(std::min<uint64_t>(size, mode == ScanMode::Window ? kWindowSize
                                                                                : kJoinedWindows));
    if (ReadExactly(file, 0, bytes, count, &record)) {
      ChooseFromWindows(bytes, mode == ScanMode::Window ? count : size, mode, &record);
    }
  } else if (ReadExactly(file, 0, bytes, kWindowSize, &record) &&
             ReadExactly(file, size - kWindowSize, bytes + kWindowSize, kWindowSize, &record)) {
    ChooseFromWindows(bytes, size, mode, &record);
  }
  CloseFile(file);
  return record;
}
