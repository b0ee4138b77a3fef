// The libarchive read loop: a member's bytes pulled once from its archive's
// reader, into its windows (or its --whole chunks) and, when it is an
// archive itself, into the reader opened on it; the readers' input
// callbacks over the file and over a member; the file's limits. The
// readers are made in readers.cc, an archive's members taken in turn in
// members.cc.
#include "scan/archive/reader.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

#include "platform/win_names.h"
#include "scan/archive/sniff.h"
#include "scan/archive/stream.h"
#include "scan/context.h"

namespace archive_read {

// The member being read at one depth: where its bytes go as they pass.
// libarchive hands its data out in blocks at offsets; a gap between them
// (a sparse member's hole) is zeros, which pass as well.
struct Member {
  Reading* reading;
  archive* a;  // the archive it is a member of
  const ReadNext* stream = nullptr;  // or, for standard input, where its bytes come from
  ArchiveLevel* level;
  Record* record;
  bool failed = false;
  std::string error;
  uint64_t position = 0;           // bytes passed so far
  const uint8_t* block = nullptr;  // a block not yet passed, at blockAt
  size_t blockCount = 0;
  uint64_t blockAt = 0;
  bool ended = false;
  uint64_t claim = 0;    // the length its archive states, or kUnknownSize
  bool pending = false;  // the opening bytes not yet given to a reader opened on it
  // The reader of its archive failed for good (ARCHIVE_FATAL, or blocks
  // that make no progress): nothing more may be asked of it.
  bool fatal = false;
  uint32_t idle = 0;  // blocks in a row that brought no byte
  bool noMemory = false;  // an allocation failed while a reader pulled it
};

void Stop(Reading* reading, const std::string& why) {
  reading->stopped = true;
  reading->limit = "expansion limit: " + why;
}

// Counts bytes delivered (or an entry's cost) against the file.
void Expand(Reading* reading, uint64_t bytes) {
  reading->expanded += bytes;
  SplitShare* split = reading->split;
  if (split == nullptr) return;
  if (split->expanded.fetch_add(bytes) + bytes > split->budget) split->abandoned = true;
  if (split->abandoned && !reading->stopped) Stop(reading, "left to one reader");
}

uint64_t Expansion(const Reading* reading) {
  return reading->expanded > reading->consumed ? reading->expanded - reading->consumed : 0;
}

void StopAtLimit(Reading* reading) {
  const bool byRatio = reading->budget < reading->scan->archives.maxExpand;
  Stop(reading, "the file expands past " + std::to_string(reading->budget) + " bytes" +
                    (byRatio ? " (--max-ratio)" : " (--max-expand)"));
}

namespace {


// --whole: the chunk of a member at depth (1 for the file's own members).
// Each level has kNestedFloor and its share of the rest of the worker's
// share: half for the file's members, a quarter a level deeper and so on,
// so that a worker's nested chunks together, at the deepest nesting
// --archive-depth allows, take no more than its share (a file's chunk).
constexpr uint32_t kNestedFloor = 1u << 10;
constexpr uint32_t kMostLevels = 64;

uint32_t ChunkAtDepth(uint32_t share, size_t depth) {
  const uint32_t floors = kMostLevels * (kNestedFloor + kHeaderReach);
  const uint32_t rest = share > floors ? share - floors : 0;
  return kNestedFloor + (rest >> std::min<size_t>(depth, 31));
}

// Empty blocks in a row, each at no new offset, after which a member's
// data is taken to make no progress: a reader that failed may hand such
// blocks back for ever.
constexpr uint32_t kIdleBlocks = 64;

constexpr uint8_t kZeros[kPiece] = {};

// Counts a block that brings no byte and no hole; too many in a row end
// the member and its archive.
bool MakesProgress(Member* m, size_t count, uint64_t at) {
  if (count > 0 || at > std::max(m->position, m->blockAt)) {
    m->idle = 0;
    return true;
  }
  if (++m->idle < kIdleBlocks) return true;
  m->error = "member data makes no progress";
  m->failed = true;
  m->fatal = true;
  return false;
}

void Take(Member* m, const uint8_t* bytes, size_t count) {
  Reading* reading = m->reading;
  if (reading->watching && !reading->nonZero && bytes != kZeros) {
    reading->nonZero = std::any_of(bytes, bytes + count, [](uint8_t b) { return b != 0; });
  }
  FeedStream(&m->level->windows, bytes, count);
  FeedHashing(&m->level->hashing, bytes, count);
  if (m->reading->scan->mode == ScanMode::Whole || m->level->loneBlock) {
    FeedWhole(&m->level->whole, bytes, count, m->record);
  }
}

// Passes the next piece of the member: its count (its bytes at *bytes,
// valid until the next pull), 0 at its end, or -1 when it fails or a
// limit is reached.
la_ssize_t PullMember(Member* m, const uint8_t** bytes) {
  Reading* reading = m->reading;
  // The run was stopped: the archive is left between two pieces, as a
  // file read whole is between two chunks.
  const std::atomic<bool>* runStop = reading->buffer->stop;
  if (!reading->stopped && runStop != nullptr && runStop->load(std::memory_order_relaxed)) {
    reading->stopped = true;
    reading->limit = kStopped;
  }
  if (m->failed || reading->stopped) {
    m->failed = true;
    return -1;
  }
  while (m->blockCount == 0 && m->position >= m->blockAt && !m->ended) {
    if (m->stream != nullptr) {
      uint32_t got = 0;
      if (!(*m->stream)(m->level->input.data(), kPiece, &got, &m->error)) {
        m->failed = true;
        return -1;
      }
      m->ended = got == 0;
      m->block = m->level->input.data();
      m->blockCount = got;
      m->blockAt = m->position;
      continue;
    }
    const void* block = nullptr;
    size_t count = 0;
    la_int64_t at = 0;
    const int status = archive_read_data_block(m->a, &block, &count, &at);
    if (status == ARCHIVE_EOF) {
      // A last hole ends where the end is given, up to the length the
      // archive states; past it (xar gives offsets that run on from the
      // members before) the offset is not taken.
      m->ended = true;
      if (at > 0 && static_cast<uint64_t>(at) <= m->claim) {
        m->blockAt = std::max(m->blockAt, static_cast<uint64_t>(at));
      }
      break;
    }
    if (status < ARCHIVE_WARN || at < 0 || static_cast<uint64_t>(at) < m->position) {
      m->error = Plain(m->a, "member data cannot be read");
      m->failed = true;
      m->fatal = status == ARCHIVE_FATAL;
      return -1;
    }
    if (!MakesProgress(m, count, static_cast<uint64_t>(at))) return -1;
    m->block = static_cast<const uint8_t*>(block);
    m->blockCount = count;
    m->blockAt = static_cast<uint64_t>(at);
  }
  size_t count = 0;
  if (m->position < m->blockAt) {
    count = static_cast<size_t>(std::min<uint64_t>(kPiece, m->blockAt - m->position));
    *bytes = kZeros;
  } else if (m->blockCount > 0) {
    count = m->blockCount;
    *bytes = m->block;
    m->blockCount = 0;
  } else {
    return 0;
  }
  if (*bytes != kZeros) Expand(reading, count);
  if (Expansion(reading) > reading->budget) {
    StopAtLimit(reading);
    m->failed = true;
    return -1;
  }
  m->position += count;
  Take(m, *bytes, count);
  return static_cast<la_ssize_t>(count);
}

constexpr size_t kKept = 4 * kPiece;

void Keep(Source* source, const void* block, la_ssize_t count) {
  if (!source->keptAll || count <= 0) return;
  if (source->kept.size() + static_cast<size_t>(count) > kKept) {
    source->keptAll = false;
    source->kept.clear();
    return;
  }
  const uint8_t* bytes = static_cast<const uint8_t*>(block);
  source->kept.insert(source->kept.end(), bytes, bytes + count);
}

}  // namespace

// libarchive is C: no exception may pass through it, so a callback that
// runs out of memory fails its read instead.
la_ssize_t ReadMemberBlock(archive* a, Source* source, const void** block);

la_ssize_t ReadFromMember(archive* a, void* data, const void** block) {
  Source* source = static_cast<Source*>(data);
  try {
    return ReadMemberBlock(a, source, block);
  } catch (const std::bad_alloc&) {
    source->member->noMemory = true;
    source->member->failed = true;
    return -1;
  }
}

la_ssize_t ReadMemberBlock(archive* a, Source* source, const void** block) {
  // Past its first entry a reader is no tar of none: nothing more is kept.
  if (source->keptAll && archive_file_count(a) > 0) {
    source->keptAll = false;
    std::vector<uint8_t>().swap(source->kept);
  }
  Member* m = source->member;
  if (source->replay != nullptr) {
    *block = source->replay->data();
    const la_ssize_t count = static_cast<la_ssize_t>(source->replay->size());
    source->replay = nullptr;
    return count;
  }
  if (m->pending) {
    m->pending = false;
    *block = m->level->opening.data();
    Keep(source, *block, static_cast<la_ssize_t>(m->level->opening.size()));
    m->reading->consumed += m->level->opening.size();
    return static_cast<la_ssize_t>(m->level->opening.size());
  }
  const uint8_t* bytes = nullptr;
  const la_ssize_t count = PullMember(m, &bytes);
  *block = bytes;
  Keep(source, bytes, count);
  if (count > 0 && bytes != kZeros) m->reading->consumed += static_cast<uint64_t>(count);
  return count;
}

la_ssize_t ReadFileBlock(archive* a, void* data, const void** block);

la_ssize_t ReadFromFile(archive* a, void* data, const void** block) {
  try {
    return ReadFileBlock(a, data, block);
  } catch (const std::bad_alloc&) {
    archive_set_error(a, ENOMEM, "not enough memory");
    return -1;
  }
}

namespace {

// The part of a split zip that holds the offset, or the last.
const Volume& VolumeAt(const std::vector<Volume>& volumes, uint64_t offset) {
  for (const Volume& volume : volumes) {
    if (offset < volume.at + volume.size) return volume;
  }
  return volumes.back();
}

}  // namespace

la_ssize_t ReadFileBlock(archive* a, void* data, const void** block) {
  Source* source = static_cast<Source*>(data);
  if (source->view != nullptr && source->offset >= source->viewAt) {
    const uint64_t from = source->offset - source->viewAt;
    const uint64_t at = std::min<uint64_t>(from, source->view->size());
    const size_t count =
        static_cast<size_t>(std::min<uint64_t>(kPiece, source->view->size() - at));
    *block = source->view->data() + at;
    source->offset += count;
    return static_cast<la_ssize_t>(count);
  }
  ScanFile file = source->file;
  uint64_t end = source->view != nullptr ? source->viewAt : source->size;
  uint64_t within = source->offset;  // the offset in file
  if (source->volumes != nullptr) {
    const Volume& volume = VolumeAt(*source->volumes, source->offset);
    file = volume.file;
    end = std::min(end, volume.at + volume.size);
    within = source->offset - std::min(source->offset, volume.at);
  }
  const uint32_t want =
      static_cast<uint32_t>(std::min<uint64_t>(kPiece, end - std::min(end, source->offset)));
  uint32_t got = 0;
  if (want > 0 && !ReadAt(file, within, source->piece, want, &got, &source->error)) {
    archive_set_error(a, EIO, "%s", source->error.c_str());
    return -1;
  }
  source->offset += got;
  if (source->reading != nullptr && source->offset > source->reached) {
    source->reading->consumed += source->offset - std::max(source->reached, source->base);
    source->reached = source->offset;
  }
  *block = source->piece;
  return got;
}

la_int64_t SeekInFile(archive*, void* data, la_int64_t offset, int whence) {
  Source* source = static_cast<Source*>(data);
  // Offsets are the archive's own, from its start at base.
  const int64_t from = whence == SEEK_SET   ? static_cast<int64_t>(source->base)
                       : whence == SEEK_CUR ? static_cast<int64_t>(source->offset)
                                            : static_cast<int64_t>(source->size);
  const int64_t to = from + offset;
  if (to < static_cast<int64_t>(source->base)) return ARCHIVE_FATAL;
  source->offset = std::min<uint64_t>(static_cast<uint64_t>(to), source->size);
  return static_cast<la_int64_t>(source->offset - source->base);
}

la_int64_t SkipInFile(archive*, void* data, la_int64_t request) {
  Source* source = static_cast<Source*>(data);
  if (request <= 0) return 0;
  const uint64_t skip =
      std::min<uint64_t>(static_cast<uint64_t>(request), source->size - source->offset);
  source->offset += skip;
  return static_cast<la_int64_t>(skip);
}

// Reads the current member of a (entry) into record, opening it as an
// archive in turn when it is one and the depth allows; with no entry and
// no archive, the bytes of stream (standard input) stand in for a member's.
// False when a's reader failed for good: nothing more may be asked of it.
MemberRead ReadMember(Reading* reading, archive* a, archive_entry* entry, size_t depth,
                      Record* record, const ReadNext* stream) {
  ArchiveLevel& level = LevelAt(reading->buffer, depth);
  level.loneBlock = false;
  const ScanMode mode = reading->scan->mode;
  const bool claimed = entry != nullptr && archive_entry_size_is_set(entry) != 0;
  const uint64_t claim = claimed ? static_cast<uint64_t>(archive_entry_size(entry)) : 0;
  // --whole keeps the tail window too: the release is read from the windows.
  StartStream(&level.windows, mode != ScanMode::Window, claimed ? claim : kUnknownSize);
  if (mode == ScanMode::Whole) {
    StartWhole(&level.whole, claimed ? claim : kUnknownSize,
               ChunkAtDepth(reading->buffer->chunk, depth));
  }
  StartHashing(&level.hashing, reading->scan->hashes);
  Member m;
  m.reading = reading;
  m.a = a;
  m.stream = stream;
  m.level = &level;
  m.record = record;
  m.claim = claimed ? claim : kUnknownSize;
  // The opening bytes first, the head window at least: a reader opened on
  // the member is given them back before the rest is pulled.
  level.opening.clear();
  const uint8_t* bytes = nullptr;
  while (level.windows.total < kWindowSize) {
    const la_ssize_t count = PullMember(&m, &bytes);
    if (count <= 0) break;
    level.opening.insert(level.opening.end(), bytes, bytes + count);
  }
  const uint32_t headCount =
      static_cast<uint32_t>(std::min<uint64_t>(level.windows.total, kWindowSize));
  // A member over both windows may move its header between them (data
  // appended): with a lone early block in its head, the rest is searched
  // as it passes, from the opening bytes on. One whose length shows only
  // at its end is searched so whenever its head is whole.
  const bool overWindows = claimed ? claim > kJoinedWindows : headCount == kWindowSize;
  level.loneBlock = (mode == ScanMode::HeadAndTail || mode == ScanMode::Deep) && overWindows &&
                    !m.failed &&
                    AimAtLoneBlock(&level.whole, level.windows.head.data(), headCount,
                                   claimed ? claim : kUnknownSize,
                                   ChunkAtDepth(reading->buffer->chunk, depth));
  if (level.loneBlock) FeedWhole(&level.whole, level.opening.data(), level.opening.size(), record);
  const ArchiveSettings& settings = reading->scan->archives;
  const bool looks =
      !m.failed && LooksLikeArchive(level.windows.head.data(), headCount, nullptr, 0);
  const std::string unreadable =
      looks ? UnreadableFormat(level.windows.head.data(), headCount) : std::string();
  if (!unreadable.empty()) {
    record->archive = SignedFormat(level.windows.head.data(), headCount) == Signed::ThinAr;
    record->archiveError = unreadable;
  } else if (looks && depth + 1 > settings.depth) {
    record->archiveError = "not opened: depth limit " + std::to_string(settings.depth);
  } else if (looks) {
    DecoderHold decoder{reading};
    const uint64_t chunk =
        mode == ScanMode::Whole ? ChunkAtDepth(reading->buffer->chunk, depth + 1) : 0;
    const bool weighed = TakeDecoder(&decoder, level.opening.data(), level.opening.size(), chunk,
                                     &record->archiveError);
    const ReaderHold hold(weighed ? NewReader(settings) : nullptr, FreeReader);
    archive* nested = hold.get();
    Source source;
    source.member = &m;
    m.pending = true;
    bool empty = false;
    Unzstd unzstd;
    const uint32_t opened = static_cast<uint32_t>(level.opening.size());
    if (nested != nullptr) {
      const bool unwrapped =
          WantsOwnZstd(level.opening.data(), opened) &&
          StartUnzstd(&unzstd, level.opening.data(), opened, ReadFromMember, &source);
      archive_read_set_read_callback(nested, unwrapped ? ReadUnzstd : ReadFromMember);
      archive_read_set_callback_data(nested,
                                     unwrapped ? static_cast<void*>(&unzstd) : &source);
      if (archive_read_open1(nested) == ARCHIVE_OK) {
        ReadMembers(reading, nested, record->member, depth + 1, record, level.opening.data(),
                    static_cast<uint32_t>(level.opening.size()));
        empty = EmptyCompressedTar(nested, unwrapped);
      } else {
        record->archiveError = OpenFailure(nested, level.opening.data(),
                                           static_cast<uint32_t>(level.opening.size()),
                                           depth + 1, settings.depth, false);
      }
    }
    if (empty && source.keptAll) {
      Source again;
      again.member = &m;
      again.replay = &source.kept;
      again.keptAll = false;
      ReadRawStream(reading, &again, record->member, depth + 1, level.opening.data(),
                    static_cast<uint32_t>(level.opening.size()));
    }
  }
  // What the reader above did not pull (all of it when there was none).
  while (PullMember(&m, &bytes) > 0) {
  }
  if (m.noMemory) throw std::bad_alloc();
  if (m.failed) {
    // The reader opened on it saw its input end: the member's own failure
    // is what the record says.
    record->archiveError.clear();
    record->status = Status::Error;
    MemberRead read;
    read.goesOn = !m.fatal;
    // The file's own archive alone is read by a reader that seeks.
    const bool seekable = depth == 1 && reading->file != nullptr;
    if (reading->stopped) {
      read.failure = Failure::Limit;
      record->error = reading->limit;
    } else if (entry != nullptr && archive_entry_is_data_encrypted(entry) &&
               SevenZipEncrypted(a)) {
      read.failure = Failure::SevenZipEncrypted;
    } else if (entry != nullptr && archive_entry_is_data_encrypted(entry)) {
      read.failure = Failure::Encrypted;
      record->error =
          settings.passwords.empty()
              ? "encrypted member: no password given (--password)"
              : "encrypted member: none of the passwords given opens it (" + m.error + ")";
    } else {
      read.failure = a != nullptr ? DataFailure(a, seekable) : Failure::Data;
      record->error = m.error;
    }
    if (FailureWords(read.failure) != nullptr) record->error = FailureWords(read.failure);
    return read;
  }
  const uint64_t size = level.windows.total;
  record->sizeKnown = true;
  record->size = size;
  if (claimed && claim != size) {
    record->status = Status::Error;
    record->error = "member streams " + std::to_string(size) + " bytes, its header says " +
                    std::to_string(claim);
    return {true, Failure::Length};
  }
  FinishHashing(&level.hashing, &record->digests);
  JudgeStream(level.windows, &level.whole, level.loneBlock, mode,
              &reading->buffer->bytes, record);
  level.loneBlock = false;
  return {};
}

}  // namespace archive_read
