// One file's inspection: windows or chunks read, every magic decoded, one
// header chosen.
#include "scan/inspect.h"

#include <algorithm>

#include "platform/scan_fs.h"
#include "scan/archive.h"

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

// Searches bytes[0, count) of a --whole pass, the chunk at search->base;
// unless last, the bytes a magic may start in without its header being
// whole are carried to the front for the next chunk, so that a magic or
// header across the seam is seen whole, and seen once.
void SearchChunk(WholeSearch* search, uint8_t* bytes, uint32_t count, bool last,
                 Record* record) {
  if (search->base == 0) record->rtm32Stub = HasStubMarker(WindowFrom(bytes, 0, count));
  const uint32_t stopAt = last || count < kHeaderReach ? count : count - (kHeaderReach - 1);
  FeedCandidates(bytes, count, stopAt, search->base, search->size, ScanMode::Whole,
                 &search->choice, record);
  if (last) return;
  search->held = count - stopAt;
  std::copy(bytes + stopAt, bytes + count, bytes);
  search->base += stopAt;
}

// --whole on a file: chunk by chunk, read straight into the buffer.
void InspectWhole(ScanFile file, Record* record, InspectBuffer* buffer) {
  const uint64_t size = record->size;
  uint8_t* const bytes = buffer->bytes.data();
  WholeSearch search;
  search.size = size;
  for (;;) {
    const uint64_t next = search.base + search.held;
    const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(kChunkSize, size - next));
    if (!ReadExactly(file, next, bytes + search.held, want, record)) return;
    const bool last = next + want == size;
    SearchChunk(&search, bytes, search.held + want, last, record);
    if (last) break;
  }
  Conclude(search.choice, record);
}

}  // namespace

void StartWhole(WholeSearch* search, uint64_t size) {
  search->choice = Choice();
  search->size = size;
  search->base = 0;
  search->held = 0;
  search->filled = 0;
  search->chunk.resize(kChunkSize + kHeaderReach);
}

void FeedWhole(WholeSearch* search, const uint8_t* bytes, size_t count, Record* record) {
  while (count > 0) {
    const uint32_t full = search->held + kChunkSize;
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
  Conclude(search->choice, record);
}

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

Record InspectFile(const std::string& path, bool probe, ScanMode mode, InspectBuffer* buffer) {
  Record record;
  record.path = path;
  ScanFile file;
  std::string error;
  PathInfo info;
  if (probe) {
    // Symbolic links given are followed. A FIFO, socket or device is
    // refused before it is opened: opening some devices has effects.
    if (!StatPath(path, true, &info, &error)) {
      SetError(&record, error);
      return record;
    }
    if (info.type == EntryType::Directory) {
      record.isDirectory = true;
      return record;
    }
    if (info.type != EntryType::File) {
      SetError(&record, "not a regular file");
      return record;
    }
  }
  if (!OpenRegular(path, &file, &record.size, &error)) {
    SetError(&record, error);
    return record;
  }
  record.sizeKnown = true;
  const size_t room = mode == ScanMode::Whole ? kChunkSize + kHeaderReach : kJoinedWindows;
  if (buffer->bytes.size() < room) buffer->bytes.resize(room);
  uint8_t* const bytes = buffer->bytes.data();
  const uint64_t size = record.size;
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
  if (CurrentArchiveSettings().enabled && record.status != Status::Error) {
    const bool laid = mode == ScanMode::HeadAndTail && size >= kMinInput;
    InspectArchive(file, size, laid ? bytes : nullptr, mode, buffer, &record);
  }
  CloseFile(file);
  return record;
}
