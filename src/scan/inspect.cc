// One file's inspection: windows or chunks read, and handed to the verdict
// (header/verdict.cc); a stream's windows laid for it.
#include "scan/inspect.h"

#include <algorithm>
#include <new>

#include "platform/scan_fs.h"
#include "scan/archive/archive.h"
#include "scan/context.h"
#include "scan/walk/open.h"

namespace {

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

// Reads the first count bytes of a file into into, in one read, but for
// the first held bytes, which are there already. A short read means that
// the file shrank, but on a file system of nominal sizes it is all the
// file holds: record->size becomes what it yields.
bool ReadFirst(ScanFile file, uint8_t* into, uint32_t count, uint32_t held, Record* record) {
  if (held >= count) return true;
  uint32_t got = 0;
  std::string error;
  if (!ReadAt(file, held, into + held, count - held, &got, &error)) {
    SetError(record, error);
    return false;
  }
  if (got == count - held) return true;
  if (!SizeIsNominal(file)) {
    SetError(record, "file changed while being read");
    return false;
  }
  record->size = held + got;
  return true;
}

// Whether the run was stopped: the file being read is left where it is.
bool StopAsked(const std::atomic<bool>* stop, Record* record) {
  if (stop == nullptr || !stop->load(std::memory_order_relaxed)) return false;
  SetError(record, kStopped);
  return true;
}

// Every byte of a file, chunk by chunk of chunk bytes read into bytes
// (room for chunk + kHeaderReach), fed to search; false when a read failed
// (the record then says why).
bool SearchFile(ScanFile file, uint8_t* bytes, uint32_t chunk, const std::atomic<bool>* stop,
                WholeSearch* search, Record* record) {
  const uint64_t size = record->size;
  search->size = size;
  for (;;) {
    if (StopAsked(stop, record)) return false;
    const uint64_t next = search->base + search->held;
    const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(chunk, size - next));
    if (!ReadExactly(file, next, bytes + search->held, want, record)) return false;
    const bool last = next + want == size;
    SearchChunk(search, bytes, search->held + want, last, record);
    if (last) return true;
  }
}

// SearchFile over bytes in memory: the same spans, searched in place.
void SearchInMemory(const uint8_t* bytes, uint32_t chunk, WholeSearch* search, Record* record) {
  const uint64_t size = record->size;
  search->size = size;
  for (;;) {
    const uint64_t next = search->base + search->held;
    const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(chunk, size - next));
    const bool last = next + want == size;
    SearchSpan(search, bytes + search->base, search->held + want, last, record);
    if (last) return;
  }
}

// Reads the head and tail windows of a file into bytes as ChooseFromWindows
// lays them; false when a read failed.
bool ReadWindows(ScanFile file, uint64_t size, uint8_t* bytes, Record* record) {
  if (size <= kJoinedWindows) return ReadExactly(file, 0, bytes, static_cast<uint32_t>(size), record);
  return ReadExactly(file, 0, bytes, kWindowSize, record) &&
         ReadExactly(file, size - kWindowSize, bytes + kWindowSize, kWindowSize, record);
}

// --whole on a file: chunk by chunk, read straight into the buffer (a
// file in memory searched where it is); for a file that found something
// its windows are read again for the release. A file's map would spare the
// copy, but the search then takes each byte from memory rather than from
// the cache the read filled, and the faults of many threads contend: it
// measured slower at every -j.
void InspectWhole(ScanFile file, Record* record, InspectBuffer* buffer) {
  WholeSearch search;
  if (file.memory != nullptr) {
    SearchInMemory(file.memory, buffer->chunk, &search, record);
  } else if (!SearchFile(file, buffer->bytes.data(), buffer->chunk, buffer->stop, &search,
                         record)) {
    return;
  }
  Conclude(search.choice, search.head, search.headCount, search.traits, ScanMode::Whole, record);
  if (!FoundSomething(record->status)) return;
  if (buffer->bytes.size() < kJoinedWindows) buffer->bytes.resize(kJoinedWindows);
  Record reread;
  if (ReadWindows(file, record->size, buffer->bytes.data(), &reread)) {
    record->release = ReleaseIn(buffer->bytes.data(), record->size, *record);
  }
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
  if (!SearchFile(file, buffer->body.data(), buffer->chunk, buffer->stop, &search, &searched)) {
    *record = std::move(searched);
    return;
  }
  ResetVerdict(record);
  Conclude(search.choice, search.head, search.headCount, search.traits, ScanMode::Whole, record);
  if (FoundSomething(record->status)) {
    record->release = ReleaseIn(buffer->bytes.data(), record->size, *record);
  }
}

// A stream that cannot be judged in one pass: its error record, its size
// and digests kept.
void LeaveUnjudged(Record* record) {
  ResetVerdict(record);
  record->candidates.clear();
  record->candidatesOmitted = 0;
  SetError(record, kUnjudgedStream);
}

}  // namespace

void JudgeStream(const StreamWindows& windows, WholeSearch* whole, bool loneBlock, ScanMode mode,
                 PageBytes* laid, Record* record) {
  const uint64_t size = windows.total;
  if (size < kMinInput) {
    record->status = Status::TooSmall;
  } else if (mode == ScanMode::Whole) {
    if (!FinishWhole(whole, record)) {
      LeaveUnjudged(record);
      return;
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
    // The bytes past the head window, as a file's first read takes them.
    const uint8_t* const past = size > kJoinedWindows ? windows.past : nullptr;
    ChooseFromWindows(laid->data(), mode == ScanMode::Window ? count : size, mode, record, past);
    if (loneBlock && MaySearchForLoneBlock(*record, record->size) &&
        !FinishLoneBlockSearch(whole, laid->data(), record->size, record)) {
      LeaveUnjudged(record);
    }
  }
}

void StartStreamSearches(StreamSearches* searches, ScanMode mode, WholeSearch* whole,
                         uint32_t chunkSize) {
  searches->whole = whole;
  searches->chunkSize = chunkSize;
  searches->mode = mode;
  searches->aimed = false;
  searches->lone = false;
  if (mode == ScanMode::Whole) StartWhole(whole, kUnknownSize, chunkSize);
}

void FeedStreamSearches(StreamSearches* searches, const StreamWindows& windows,
                        const uint8_t* bytes, size_t count, Record* record) {
  if (searches->mode == ScanMode::Whole || searches->lone) {
    FeedWhole(searches->whole, bytes, count, record);
    return;
  }
  if (searches->aimed || windows.total < kWindowSize) return;
  // The head is whole: a lone early block there has the rest searched for
  // its header, from the stream's first byte on.
  searches->aimed = true;
  const ScanMode mode = searches->mode;
  searches->lone = (mode == ScanMode::HeadAndTail || mode == ScanMode::Deep) &&
                   AimAtLoneBlock(searches->whole, windows.head.data(), kWindowSize,
                                  kUnknownSize, searches->chunkSize);
  if (!searches->lone) return;
  const uint64_t before = windows.total - count;  // the stream's offset of bytes[0]
  const size_t inHead = static_cast<size_t>(kWindowSize - before);
  FeedWhole(searches->whole, windows.head.data(), kWindowSize, record);
  FeedWhole(searches->whole, bytes + inHead, count - inHead, record);
}

void InspectStream(const ScanContext& scan, const ReadNext& next, InspectBuffer* buffer,
                   Record* record) {
  const ScanMode mode = scan.mode;
  StreamWindows& windows = buffer->windows;
  // --whole keeps the tail too: the release is read from the windows.
  StartStream(&windows, mode != ScanMode::Window, kUnknownSize);
  StreamSearches searches;
  StartStreamSearches(&searches, mode, &buffer->whole, buffer->chunk);
  StartHashing(&buffer->hashing, scan.hashes);
  if (buffer->piece.size() < buffer->chunk) buffer->piece.resize(buffer->chunk);
  for (;;) {
    if (StopAsked(buffer->stop, record)) return;
    uint32_t got = 0;
    std::string error;
    if (!next(buffer->piece.data(), buffer->chunk, &got, &error)) {
      SetError(record, error);
      return;
    }
    if (got == 0) break;
    const uint8_t* const bytes = buffer->piece.data();
    FeedStream(&windows, bytes, got);
    FeedStreamSearches(&searches, windows, bytes, got, record);
    FeedHashing(&buffer->hashing, bytes, got);
  }
  record->sizeKnown = true;
  record->size = windows.total;
  FinishHashing(&buffer->hashing, &record->digests);
  JudgeStream(windows, &buffer->whole, searches.lone, mode, &buffer->bytes, record);
}

uint32_t ChunkForJobs(unsigned jobs) {
  const uint64_t share = kWholeBudget / std::max(1u, jobs);
  return static_cast<uint32_t>(
      std::min<uint64_t>(kChunkSize, std::max<uint64_t>(kLeastChunk, share)));
}

namespace {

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

// A file of the kernel's that reports no size at all (/proc/cpuinfo,
// /proc/kallsyms) holds what it yields: it is read to its end once, as
// standard input is, and judged by those bytes. It was opened without
// blocking, so one that would wait for data (/proc/kmsg) ends in an error,
// and one that yields more than kKernelFileLimit (/proc/self/pagemap maps
// the whole address space, 256 GiB) is read no further.
constexpr uint64_t kKernelFileLimit = 16u << 20;
constexpr const char* kKernelFileTooBig = "a kernel file that yields more than 16 MiB";

bool ReadsAsStream(ScanFile file, uint64_t size) { return size == 0 && SizeIsNominal(file); }

void InspectKernelFile(const ScanContext& scan, ScanFile file, InspectBuffer* buffer,
                       Record* record) {
  uint64_t offset = 0;
  const ReadNext next = [file, &offset](uint8_t* into, uint32_t capacity, uint32_t* got,
                                        std::string* error) {
    if (offset >= kKernelFileLimit) {
      // A read past the limit tells a file of exactly the limit from a
      // longer one (a whole piece: /proc/self/pagemap reads in 8 bytes).
      if (!ReadAt(file, offset, into, capacity, got, error)) return false;
      if (*got == 0) return true;
      *error = kKernelFileTooBig;
      return false;
    }
    const uint32_t want =
        static_cast<uint32_t>(std::min<uint64_t>(capacity, kKernelFileLimit - offset));
    if (!ReadAt(file, offset, into, want, got, error)) return false;
    offset += *got;
    return true;
  };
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
    if (StopAsked(buffer->stop, record)) return false;
    const uint32_t want =
        static_cast<uint32_t>(std::min<uint64_t>(buffer->chunk, record->size - offset));
    if (!ReadExactly(file, offset, buffer->piece.data(), want, record)) return false;
    FeedHashing(&buffer->hashing, buffer->piece.data(), want);
    offset += want;
  }
  FinishHashing(&buffer->hashing, &record->digests);
  return true;
}

// The open file's verdict, and with -z its members'; the first held bytes
// of the file are in buffer->bytes already.
void InspectOpened(const ScanContext& scan, ScanFile file, InspectBuffer* buffer, Record* out,
                   uint32_t held = 0) {
  const ScanMode mode = scan.mode;
  Record& record = *out;
  record.sizeKnown = true;
  const uint64_t size = record.size;
  if (ReadsAsStream(file, size)) {
    InspectKernelFile(scan, file, buffer, out);
    return;
  }
  // Memory as large as the file needs, up to both windows or one chunk.
  const uint64_t room = mode == ScanMode::Whole
                            ? std::min<uint64_t>(size, buffer->chunk) + kHeaderReach
                            : std::min<uint64_t>(size, kJoinedWindows);
  if (buffer->bytes.size() < room) buffer->bytes.resize(room);
  uint8_t* const bytes = buffer->bytes.data();
  // A big file read whole (--whole, or every byte through --hash's digests)
  // is heavy: the rest of the worker's run goes back to the others, so that
  // big files are read on every worker rather than one after another.
  const bool whole = mode == ScanMode::Whole || !scan.hashes.empty();
  if (whole && size > kHeavyFile && buffer->heavy) buffer->heavy();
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
    if (ReadFirst(file, bytes, count, held, &record)) {
      if (record.size < kMinInput) {
        record.status = Status::TooSmall;
      } else {
        const uint64_t read = std::min<uint64_t>(count, record.size);
        ChooseFromWindows(bytes, mode == ScanMode::Window ? read : record.size, mode, &record);
      }
    }
  } else if (held >= kWindowSize + kPastHead ||
             ReadExactly(file, 0, bytes, kWindowSize + kPastHead, &record)) {
    // The few bytes past the head window go aside before the tail's read.
    uint8_t past[kPastHead];
    std::copy(bytes + kWindowSize, bytes + kWindowSize + kPastHead, past);
    if (ReadExactly(file, size - kWindowSize, bytes + kWindowSize, kWindowSize, &record)) {
      ChooseFromWindows(bytes, size, mode, &record, past);
      if (MaySearchForLoneBlock(record, record.size)) SearchForEarlyBlock(file, buffer, &record);
    }
  }
  if (scan.archives.enabled && record.status != Status::Error) {
    const bool laid = (mode == ScanMode::HeadAndTail || mode == ScanMode::Deep) &&
                      record.size >= kMinInput;
    InspectArchive(scan, file, record.size, laid ? buffer->bytes.data() : nullptr, buffer,
                   &record);
  }
}

// --min-size, --max-size: a file met in a walk (not a path given or a
// row of a list) is judged by the size its open already asked for, so that
// the bounds cost no system call of their own.
bool LeftOutBySize(const WalkFilters& filters, const WalkItem& item, const Record& record) {
  return Sizing(filters) && item.dir != nullptr && !item.listed &&
         !SizeKept(filters, record.size);
}

// Whether a file's first read can tell its size, so that its open need
// not ask: outside --whole, without digests, archives or bounds of size,
// the first bytes are read first in every mode.
bool SizeLater(const ScanContext& scan) {
  return scan.mode != ScanMode::Whole && scan.hashes.empty() && !scan.archives.enabled &&
         !Sizing(scan.filters);
}

// What the first read of a file opened without its size came to.
enum class FirstRead : uint8_t { Read, Failed, NotRegular };

// The first bytes of a file opened without asking its type and size, read
// into buffer->bytes, *held of them: a read that comes up short holds the
// whole file and gives its size; a full one leaves the size to be asked,
// the type with it. A read that fails asks what the file is: something
// other than a regular file that stands there now is NotRegular.
FirstRead ReadBeforeSize(ScanMode mode, ScanFile file, InspectBuffer* buffer, Record* record,
                         uint32_t* held) {
  const uint32_t want = mode == ScanMode::Window ? kWindowSize : kWindowSize + kPastHead;
  if (buffer->bytes.size() < want) buffer->bytes.resize(want);
  uint32_t got = 0;
  std::string error;
  std::string asked;
  uint64_t size = 0;
  if (!ReadOnce(file, 0, buffer->bytes.data(), want, &got, &error)) {
    if (AskRegular(file, &size, &asked) != FsStatus::Ok) return FirstRead::NotRegular;
    SetError(record, error);
    return FirstRead::Failed;
  }
  if (got == want && AskRegular(file, &size, &asked) != FsStatus::Ok) return FirstRead::NotRegular;
  record->size = got < want ? got : size;
  *held = got;
  return FirstRead::Read;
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
      bool sized = true;
      opened = OpenItem(item, &buffer->dirs, record, &file, SizeLater(scan), &sized);
      uint32_t held = 0;
      FirstRead first = FirstRead::Read;
      if (opened && !sized) first = ReadBeforeSize(scan.mode, file, buffer, record, &held);
      if (first == FirstRead::NotRegular) {
        // Skipped, as a walk's file that is no regular file any more is.
        CloseFile(file);
        opened = false;
        record->skipped = true;
      } else if (opened && LeftOutBySize(scan.filters, *item, *record)) {
        record->leftOut = true;
      } else if (opened && first == FirstRead::Read) {
        InspectOpened(scan, file, buffer, record, held);
      }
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

