// Archives read with libarchive, as streams: the only code that calls it.
// A member's bytes are pulled once; they feed its windows (or its --whole
// chunks) and, when it is an archive itself, the reader opened on it.
#include "scan/archive/archive.h"

#include "scan/archive/libarchive.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <ctime>
#include <memory>
#include <new>

#include "platform/scan_fs.h"
#include "platform/win_names.h"
#include "scan/archive/decoder.h"
#include "scan/archive/kept.h"
#include "scan/archive/stream.h"
#include "scan/archive/zipsplit.h"
#include "scan/context.h"
#include "scan/print/escape.h"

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

namespace {

// Member names reach the records as UTF-8 where the archive records a
// character set (zip, ISO 9660 Joliet) and as their bytes where it does
// not (tar, cpio, ar); in the "C" locale libarchive would refuse the
// former. The character type it needs is set for the reading thread alone,
// for as long as one file is read: a library must leave its host's locale
// as it is, and nothing else of the scanner depends on it. (Windows has no
// such locale: MemberName takes libarchive's wide names there.)
struct Utf8OnThread {
  Utf8OnThread() : before(UseUtf8OnThread()) {}
  ~Utf8OnThread() { RestoreThreadLocale(before); }
  Utf8OnThread(const Utf8OnThread&) = delete;
  Utf8OnThread& operator=(const Utf8OnThread&) = delete;
  const ThreadLocale before;
};

// libarchive is fed and read in pieces of this size.
constexpr uint32_t kPiece = 1u << 16;

void FreeLevel(ArchiveLevel* level) { delete level; }

// Level 0 holds the file's input alone; the levels below it hold their
// members' windows and chunks, and read from the member above.
ArchiveLevel& LevelAt(InspectBuffer* buffer, size_t depth) {
  while (buffer->levels.size() <= depth) {
    buffer->levels.emplace_back(new ArchiveLevel, FreeLevel);
    if (buffer->levels.size() == 1) buffer->levels.back()->input.resize(kPiece);
  }
  return *buffer->levels[depth];
}

// The levels a worker keeps from file to file: deeper ones are made again
// when a file nests that far, so that one deep file does not leave every
// worker holding its levels.
constexpr size_t kLevelsKept = 3;

void FreeDeepLevels(InspectBuffer* buffer) {
  if (buffer->levels.size() > kLevelsKept) {
    buffer->levels.erase(buffer->levels.begin() + kLevelsKept, buffer->levels.end());
    // glibc keeps what a thread frees in that thread's arena: given back,
    // the deep levels of every worker do not stay resident together.
    GiveBackFreedMemory();
  }
}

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

bool HasAt(const uint8_t* bytes, uint32_t count, uint32_t at, const char* magic, size_t length) {
  return at + length <= count && memcmp(bytes + at, magic, length) == 0;
}

bool Holds(const uint8_t* bytes, uint32_t count, const char* magic, size_t length) {
  const uint8_t* end = bytes + count;
  return std::search(bytes, end, magic, magic + length) != end;
}

// A tar header's checksum: the octal number at 148, over the header's 512
// bytes with that field read as spaces. Old tar headers have no magic.
bool TarChecksumHolds(const uint8_t* head, uint32_t count) {
  if (count < 512 || head[0] == 0) return false;
  uint32_t stored = 0;
  uint32_t at = 148;
  while (at < 156 && head[at] == ' ') ++at;
  uint32_t digits = 0;
  for (; at < 156 && head[at] >= '0' && head[at] <= '7'; ++at, ++digits) {
    stored = stored * 8 + (head[at] - '0');
  }
  if (digits == 0 || (at < 156 && head[at] != ' ' && head[at] != 0)) return false;
  uint32_t sum = 0;
  for (uint32_t k = 0; k < 512; ++k) sum += k >= 148 && k < 156 ? ' ' : head[k];
  return sum == stored;
}

struct Signature {
  uint32_t offset;
  const char* bytes;
  uint8_t length;
};

// Containers and compressed streams, by the bytes at their start.
constexpr Signature kSignatures[] = {
    {0, "PK\x03\x04", 4},
    {0, "PK\x05\x06", 4},
    {0, "PK\x07\x08", 4},
    {0, "7z\xBC\xAF\x27\x1C", 6},
    {0, "Rar!\x1A\x07", 6},
    {0, "\x1F\x8B", 2},
    {0, "\x1F\x9D", 2},
    {0, "BZh", 3},
    {0, "\xFD\x37\x7A\x58\x5A\x00", 6},
    {0, "\x5D\x00\x00", 3},
    {0, "LZIP", 4},
    {0, "\x28\xB5\x2F\xFD", 4},
    {0, "\x04\x22\x4D\x18", 4},
    {0, "\x02\x21\x4C\x18", 4},
    {0, "!<arch>\n", 8},
    {0, "070707", 6},
    {0, "070701", 6},
    {0, "070702", 6},
    {0, "\xC7\x71", 2},
    {0, "\x71\xC7", 2},
    {257, "ustar", 5},
    {32769, "CD001", 5},
    {0, "MSCF", 4},
    {0, "xar!", 4},
    {2, "-lh", 3},
    {2, "-lz", 3},
    {0, "\xED\xAB\xEE\xDB", 4},
    {0, "begin ", 6},
    {0, "begin-base64 ", 13},
};

}  // namespace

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

bool LooksLikeArchive(const uint8_t* head, uint32_t headCount, const uint8_t* tail,
                      uint32_t tailCount) {
  for (const Signature& s : kSignatures) {
    if (HasAt(head, headCount, s.offset, s.bytes, s.length)) return true;
  }
  if (TarChecksumHolds(head, headCount)) return true;
  // A self-extracting archive is looked for in files on disk only: read
  // from a stream, its directory at its end could not be reached.
  const bool program = tail != nullptr && (HasAt(head, headCount, 0, "MZ", 2) ||
                                           HasAt(head, headCount, 0, "\x7F\x45\x4C\x46", 4));
  return program && (Holds(tail, tailCount, "PK\x05\x06", 4) ||
                     Holds(head, headCount, "7z\xBC\xAF\x27\x1C", 6) ||
                     Holds(head, headCount, "Rar!\x1A\x07", 6));
}

namespace {

struct Source;
struct SplitShare;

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
// while at most the file's budget prove that the one reader would not have
// stopped at a limit either; past it, the zip is read by the one reader.
struct SplitShare {
  std::atomic<uint64_t> expanded{0};
  uint64_t budget = 0;
  std::atomic<bool> abandoned{false};
  // The file's part of the decoder budget: its ranges are one file there,
  // so that one waits for none of its own (the share is kept under the
  // budget's lock).
  DecoderShare* decoders = nullptr;
};

DecoderShare* DecodersOf(Reading* reading) {
  return reading->split != nullptr ? reading->split->decoders : &reading->decoders;
}

// A reader's part of the decoder budget, given back when it ends.
struct DecoderHold {
  Reading* reading;
  uint64_t need = 0;
  ~DecoderHold();
};

// What one open reader holds beside its decoder's dictionary: libarchive's
// buffers and, below the file, the level's windows and first bytes (about
// 520 KiB were measured per level of a tar.gz nested 63 deep).
constexpr uint64_t kReaderCost = 512u << 10;

// Takes what a reader on the stream that starts with bytes holds, its
// decoder's dictionary and, nested, its --whole chunk included; false with
// the archive error why when it cannot be had.
bool TakeDecoder(DecoderHold* hold, const uint8_t* bytes, size_t count, uint64_t chunk,
                 std::string* why) {
  const FileTurn* turn = hold->reading->buffer->turn;
  const uint64_t need =
      kReaderCost + chunk +
      DecoderMemory(bytes, static_cast<uint32_t>(std::min<size_t>(count, UINT32_MAX)));
  const uint64_t most = hold->reading->scan->archives.maxMemory;
  if (!TakeDecoderMemory(DecodersOf(hold->reading), need, most, why,
                         turn != nullptr ? turn->first : nullptr,
                         turn != nullptr ? turn->context : nullptr)) {
    return false;
  }
  hold->need = need;
  return true;
}

std::string Plain(archive* a, const char* otherwise) {
  const char* text = archive_error_string(a);
  return text != nullptr && *text != 0 ? text : otherwise;
}

// libarchive reads no encrypted 7z, its directory or its data, whatever the
// password.
constexpr char kSevenZipEncrypted[] = "7z encryption is not supported by the archive reader";

bool SevenZipEncrypted(archive* a) {
  return archive_format(a) == ARCHIVE_FORMAT_7ZIP && archive_read_has_encrypted_entries(a) == 1;
}

// Why the archive a cannot be read on.
std::string ArchiveFailure(archive* a) {
  return SevenZipEncrypted(a) ? kSevenZipEncrypted : Plain(a, "archive cannot be read");
}

DecoderHold::~DecoderHold() { GiveDecoderMemory(DecodersOf(reading), need); }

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

// What each entry of an archive counts for against the limits, beside its data.
constexpr uint64_t kEntryCost = 512;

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
};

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
  const uint64_t end = source->view != nullptr ? source->viewAt : source->size;
  const uint32_t want =
      static_cast<uint32_t>(std::min<uint64_t>(kPiece, end - source->offset));
  uint32_t got = 0;
  if (want > 0 &&
      !ReadAt(source->file, source->offset, source->piece, want, &got, &source->error)) {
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

// A reader of every format and compressor libarchive decodes by itself:
// never mtree (its entries name files on disk to read) nor the filters
// that run outside programs.
void SupportFilters(archive* a) {
  archive_read_support_filter_bzip2(a);
  archive_read_support_filter_compress(a);
  archive_read_support_filter_gzip(a);
  archive_read_support_filter_lz4(a);
  archive_read_support_filter_lzip(a);
  archive_read_support_filter_lzma(a);
  archive_read_support_filter_rpm(a);
  archive_read_support_filter_uu(a);
  archive_read_support_filter_xz(a);
  archive_read_support_filter_zstd(a);
}

archive* NewReader(const ArchiveSettings& settings, const std::string* only = nullptr) {
  archive* a = archive_read_new();
  if (a == nullptr) return nullptr;
  SupportFilters(a);
  archive_read_support_format_7zip(a);
  archive_read_support_format_ar(a);
  archive_read_support_format_cab(a);
  archive_read_support_format_cpio(a);
  archive_read_support_format_iso9660(a);
  archive_read_support_format_lha(a);
  archive_read_support_format_rar(a);
  archive_read_support_format_rar5(a);
  archive_read_support_format_tar(a);
  archive_read_support_format_xar(a);
  archive_read_support_format_zip(a);
  archive_read_support_format_raw(a);
  if (only != nullptr) {
    archive_read_add_passphrase(a, only->c_str());
    return a;
  }
  for (const std::string& word : settings.passwords) {
    archive_read_add_passphrase(a, word.c_str());
  }
  return a;
}

// A reader of compressed streams alone: whatever they hold is one member.
archive* NewRawReader() {
  archive* a = archive_read_new();
  if (a == nullptr) return nullptr;
  SupportFilters(a);
  archive_read_support_format_raw(a);
  return a;
}

// A member's name: its bytes where the format records no character set,
// else its characters in UTF-8 (the locale set above).
std::string MemberName(archive_entry* entry) {
#ifdef _WIN32
  // Names in the code page are no use to the UTF-8 records: libarchive's
  // wide names are UTF-16, as the format gives them or from the code page
  // where it records no character set.
  const wchar_t* wide = archive_entry_pathname_w(entry);
  if (wide != nullptr) {
    return Utf8FromUtf16(reinterpret_cast<const char16_t*>(wide), wcslen(wide));
  }
  const char* name = archive_entry_pathname_utf8(entry);
#else
  const char* name = archive_entry_pathname(entry);
  if (name == nullptr) name = archive_entry_pathname_utf8(entry);
#endif
  return name != nullptr ? name : "(name cannot be read)";
}

void ReadMembers(Reading* reading, archive* a, const std::vector<std::string>& chain, size_t depth,
                 Record* holder);
bool WantsEachPassword(const Reading* reading, archive_entry* entry, const Record& record);
std::string FileMemberName(Reading* reading, archive* a, archive_entry* entry);
void ReadWithEachPassword(Reading* reading, size_t count, size_t at, Record* record);
bool EmptyCompressedTar(archive* a);
void ReadRawStream(Reading* reading, Source* source, const std::vector<std::string>& chain,
                   size_t depth);

void FreeReader(archive* a) { archive_read_free(a); }
using ReaderHold = std::unique_ptr<archive, void (*)(archive*)>;

// A reader of the file's own archive again (with the one password only,
// when given), its entries up to the count-th read and skipped: the
// count-th is the current one, in *entry. source and piece hold its input.
ReaderHold ReaderAtEntry(Reading* reading, size_t count, const std::string* only, Source* source,
                         std::vector<uint8_t>* piece, archive_entry** entry);

// Reads the current member of a (entry) into record, opening it as an
// archive in turn when it is one and the depth allows; with no entry and
// no archive, the bytes of stream (standard input) stand in for a member's.
// False when a's reader failed for good: nothing more may be asked of it.
bool ReadMember(Reading* reading, archive* a, archive_entry* entry, size_t depth, Record* record,
                const ReadNext* stream = nullptr) {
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
  // as it passes, from the opening bytes on.
  level.loneBlock = (mode == ScanMode::HeadAndTail || mode == ScanMode::Deep) && claimed &&
                    claim > kJoinedWindows && !m.failed &&
                    AimAtLoneBlock(&level.whole, level.windows.head.data(), headCount, claim,
                                   ChunkAtDepth(reading->buffer->chunk, depth));
  if (level.loneBlock) FeedWhole(&level.whole, level.opening.data(), level.opening.size(), record);
  const ArchiveSettings& settings = reading->scan->archives;
  const bool looks =
      !m.failed && LooksLikeArchive(level.windows.head.data(), headCount, nullptr, 0);
  if (looks && depth + 1 > settings.depth) {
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
    if (nested != nullptr) {
      archive_read_set_read_callback(nested, ReadFromMember);
      archive_read_set_callback_data(nested, &source);
      if (archive_read_open1(nested) == ARCHIVE_OK) {
        ReadMembers(reading, nested, record->member, depth + 1, record);
        empty = EmptyCompressedTar(nested);
      } else {
        record->archiveError = ArchiveFailure(nested);
      }
    }
    if (empty && source.keptAll) {
      Source again;
      again.member = &m;
      again.replay = &source.kept;
      again.keptAll = false;
      ReadRawStream(reading, &again, record->member, depth + 1);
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
    if (reading->stopped) {
      record->error = reading->limit;
    } else if (entry != nullptr && archive_entry_is_data_encrypted(entry) &&
               SevenZipEncrypted(a)) {
      record->error = kSevenZipEncrypted;
    } else if (entry != nullptr && archive_entry_is_data_encrypted(entry)) {
      record->error =
          settings.passwords.empty()
              ? "encrypted member: no password given (--password)"
              : "encrypted member: none of the passwords given opens it (" + m.error + ")";
    } else {
      record->error = m.error;
    }
    return !m.fatal;
  }
  const uint64_t size = level.windows.total;
  record->sizeKnown = true;
  record->size = size;
  if (claimed && claim != size) {
    record->status = Status::Error;
    record->error = "member streams " + std::to_string(size) + " bytes, its header says " +
                    std::to_string(claim);
    return true;
  }
  FinishHashing(&level.hashing, &record->digests);
  JudgeStream(level.windows, &level.whole, claimed, level.loneBlock, mode,
              &reading->buffer->bytes, record);
  level.loneBlock = false;
  return true;
}

// A regular file, or an entry with no file-type bits at all (a cpio or ar
// member of mode 0644, a RAR 5 entry from a Unix host), which extraction
// writes as a regular file too.
bool IsRegular(archive_entry* entry) {
  const mode_t type = archive_entry_filetype(entry);
  return type == AE_IFREG || type == 0;
}

// A member's place kept in the file's records while it is read: one left
// empty by a failure that passed through is no record, and is let go.
bool IsOpen(const Record& record);

void DropPlaceholders(std::vector<Record>* out, size_t from) {
  out->erase(std::remove_if(out->begin() + static_cast<std::ptrdiff_t>(from), out->end(),
                            [](const Record& r) { return IsOpen(r); }),
             out->end());
}

// ReadMember, with a member that runs out of memory an error record of its
// own. No exception passes through libarchive (the callbacks catch theirs),
// so a's reader is left between two of its calls and the archive goes on.
bool ReadMemberOrNoMemory(Reading* reading, archive* a, archive_entry* entry, size_t depth,
                          Record* record) {
  try {
    return ReadMember(reading, a, entry, depth, record);
  } catch (const std::bad_alloc&) {
    record->archiveError.clear();
    record->status = Status::Error;
    record->error = kNoMemory;
    return true;
  }
}

// Whether a reader that opened stands on a compressed stream or a real
// archive: raw input with no compressor is any file at all.
bool IsArchive(archive* a) {
  return archive_format(a) != ARCHIVE_FORMAT_RAW || archive_filter_count(a) > 1;
}

// Reads every member of a, whose own record is holder (the members'
// records go to the file's record, in order).
// About the bytes a member's record holds while it waits to be printed.
uint64_t HeldBytes(const Record& record) {
  uint64_t bytes = sizeof(Record) + record.path.capacity() + record.error.capacity() +
                   record.archiveError.capacity() +
                   record.member.capacity() * sizeof(std::string) +
                   record.candidates.capacity() * sizeof(Candidate) +
                   record.tamper.capacity() * sizeof(Tamper);
  for (const std::string& name : record.member) bytes += name.capacity();
  return bytes;
}

// The file's members so far, kept ones included, and the one at a place.
size_t Placed(const Reading* reading) { return reading->settled + reading->top->members.size(); }

Record& PlaceAt(Reading* reading, size_t at) { return reading->top->members[at - reading->settled]; }

// A place for a member whose record is made after the records of its own
// members (an unfilled place has no member names).
size_t TakePlace(Reading* reading) {
  reading->top->members.emplace_back();
  return Placed(reading) - 1;
}

// Lets go of every member after the place at, which is not yet settled.
void CutAfter(Reading* reading, size_t at) {
  reading->top->members.resize(at + 1 - reading->settled);
}

// An unfilled place has neither member names nor kept listings; a record
// with listings alone stands for records kept before, in their order.
bool IsOpen(const Record& record) { return record.member.empty() && record.kept == nullptr; }

// Keeps the file's members [from, to) into kept, in order, and lets go of
// them (also of those kept before memory ran short); settled counts those
// let go from the front.
void KeepRange(Reading* reading, size_t from, size_t to, KeptMembers* kept, size_t* settled) {
  const FileTurn* turn = reading->buffer->turn;
  std::vector<Record>& out = reading->top->members;
  size_t done = from;
  const auto letGo = [&] {
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(from),
              out.begin() + static_cast<std::ptrdiff_t>(done));
    if (settled != nullptr) *settled += done - from;
  };
  try {
    for (; done < to; ++done) {
      Record& element = out[done];
      if (element.kept != nullptr) {
        AppendKept(kept, element.kept.get());
      } else {
        turn->keep(turn->context, element, kept);
        reading->heldRecords -= std::min(reading->heldRecords, HeldBytes(element));
      }
    }
  } catch (const std::bad_alloc&) {
    letGo();
    throw;
  }
  letGo();
}

// Hands the file's member records, once their places are filled, to the
// turn's keep, which holds them as they will be written: those at the
// front, before any place still open, into the file's own kept listings;
// those after the last place still open into listings of their own there,
// which its archive may still drop (a password tried again) and which
// join the front once the places before them are filled.
void Settle(Reading* reading) {
  const FileTurn* turn = reading->buffer->turn;
  if (turn == nullptr || turn->keep == nullptr) return;
  std::vector<Record>& out = reading->top->members;
  size_t count = 0;
  while (count < out.size() && !IsOpen(out[count])) ++count;
  if (count > 0) {
    if (reading->top->kept == nullptr) reading->top->kept = std::make_shared<KeptMembers>();
    KeepRange(reading, 0, count, reading->top->kept.get(), &reading->settled);
  }
  size_t last = out.size();
  while (last > 0 && !IsOpen(out[last - 1])) --last;
  if (last == 0 || last == out.size()) return;
  if (out[last].kept == nullptr) {
    auto kept = std::make_shared<KeptMembers>();
    turn->keep(turn->context, out[last], kept.get());
    reading->heldRecords -= std::min(reading->heldRecords, HeldBytes(out[last]));
    out[last] = Record();
    out[last].kept = std::move(kept);
  }
  KeepRange(reading, last + 1, out.size(), out[last].kept.get(), nullptr);
}

// What the file's kept listings take, its own and those among its members.
uint64_t KeptBytesOf(const Reading* reading) {
  const FileTurn* turn = reading->buffer->turn;
  const Record* top = reading->top;
  uint64_t bytes = top->kept != nullptr ? KeptBytes(*top->kept) : 0;
  if (turn == nullptr || turn->keep == nullptr) return bytes;
  for (const Record& element : top->members) {
    if (element.kept != nullptr) bytes += KeptBytes(*element.kept);
  }
  return bytes;
}

// Tells the hand-off that the file's member records grew by record (held
// whole until settled); it may wait there while other files' records take
// too much. What it is told only grows: the most the file held at once.
void HoldRecord(Reading* reading, const Record& record) {
  const FileTurn* turn = reading->buffer->turn;
  // A range's records are told of, and kept, once the ranges are put together.
  if (reading->split != nullptr) return;
  reading->heldRecords += HeldBytes(record);
  Settle(reading);
  if (turn == nullptr || turn->hold == nullptr) return;
  const uint64_t now = reading->heldRecords + KeptBytesOf(reading);
  if (now <= reading->told) return;
  const uint64_t grown = now - reading->told;
  reading->told = now;
  turn->hold(turn->context, grown);
}

// At the file's end: every record left is settled, and the kept runs
// finished. Records that memory runs short for stay whole, after the kept.
void SettleAll(Reading* reading) {
  try {
    Settle(reading);
    if (reading->top->kept != nullptr) FinishKept(reading->top->kept.get());
  } catch (const std::bad_alloc&) {
  }
}

// Whether the file's members are past the cap of records held whole.
bool PastCap(const Reading* reading) {
  const FileTurn* turn = reading->buffer->turn;
  return reading->top->kept == nullptr && (turn == nullptr || turn->keep == nullptr) &&
         Placed(reading) >= kMaxMembers;
}

// After a member that its reader failed on for good, the file's own archive
// goes on with a fresh reader at the next entry, this many times at most;
// a nested archive, read from a stream, cannot be read again and ends.
constexpr int kFreshReaders = 16;

void ReadMembers(Reading* reading, archive* a, const std::vector<std::string>& chain, size_t depth,
                 Record* holder) {
  bool first = true;
  // The fresh reader, once the first one failed, and its input.
  ReaderHold fresh(nullptr, FreeReader);
  Source freshSource;
  std::vector<uint8_t> freshPiece;
  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(a, &entry);
    if (status == ARCHIVE_EOF) {
      // An archive of no entries (an empty zip or tar.gz) is one still.
      if (first && IsArchive(a)) holder->archive = true;
      break;
    }
    if (first && status >= ARCHIVE_WARN && !IsArchive(a)) return;
    holder->archive = true;
    first = false;
    if (depth == 1 && status >= ARCHIVE_WARN) ++reading->entries;
    // Every entry counts as the size of a tar header, so that an archive
    // of countless empty entries reaches the limit too.
    Expand(reading, kEntryCost);
    if (!reading->stopped && Expansion(reading) > reading->budget) StopAtLimit(reading);
    if (reading->stopped) {
      holder->archiveError = reading->limit;
      break;
    }
    if (status < ARCHIVE_WARN) {
      // A member whose header cannot be read ends the archive: the reader
      // cannot tell where the next one starts.
      holder->archiveError = ArchiveFailure(a);
      break;
    }
    const std::string name = depth == 1 ? FileMemberName(reading, a, entry) : MemberName(entry);
    if (!IsRegular(entry)) continue;
    // A hard link names a member already read.
    if (archive_entry_hardlink(entry) != nullptr && archive_entry_size(entry) == 0) continue;
    Record record;
    record.path = reading->top->path;
    record.member = chain;
    record.member.push_back(name);
    if (PastCap(reading)) {
      // The first member past the cap says so in its own record.
      Stop(reading, "more than " + std::to_string(kMaxMembers) + " members");
      holder->archiveError = reading->limit;
      record.error = reading->limit;
      reading->top->members.push_back(std::move(record));
      break;
    }
    const size_t at = TakePlace(reading);
    const bool goesOn = ReadMemberOrNoMemory(reading, a, entry, depth, &record);
    // The reader's failure, kept before a password read again may mend the record.
    const std::string failure = goesOn ? std::string() : record.error;
    if (depth == 1 && WantsEachPassword(reading, entry, record)) {
      ReadWithEachPassword(reading, static_cast<size_t>(archive_file_count(a)), at, &record);
    }
    Record& placed = PlaceAt(reading, at);
    placed = std::move(record);
    if (placed.error == kNoMemory) {
      DropPlaceholders(&reading->top->members, at + 1 - reading->settled);
    }
    HoldRecord(reading, placed);
    if (!goesOn && depth == 1 && reading->file != nullptr &&
        reading->freshReaders < kFreshReaders && !reading->stopped) {
      ++reading->freshReaders;
      freshPiece.resize(kPiece);
      archive_entry* skipped = nullptr;
      const size_t count = static_cast<size_t>(archive_file_count(a));
      fresh = ReaderAtEntry(reading, count, nullptr, &freshSource, &freshPiece, &skipped);
      if (fresh != nullptr) {
        a = fresh.get();
        continue;
      }
    }
    if (!goesOn) {
      // The archive ends with the failure that ended its reader.
      holder->archiveError = failure;
      break;
    }
    if (reading->stopped) break;
  }
}

uint16_t Le16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }
uint32_t Le32(const uint8_t* bytes);

// The central directory of the zip the file holds: its entries' names, by
// where their local headers start (a program in front shifts them all
// alike). Nothing when there is none to read or it is too large (a zip64
// directory is left to libarchive alone).
std::vector<ZipName> ReadZipDirectory(const Source& file) {
  constexpr uint64_t kMostDirectory = 64ull << 20;
  std::vector<ZipName> names;
  const uint64_t span = file.size - file.base;
  const uint32_t tailCount = static_cast<uint32_t>(std::min<uint64_t>(span, 22 + 65535));
  std::vector<uint8_t> tail(tailCount);
  uint32_t got = 0;
  std::string error;
  const uint64_t tailAt = file.size - tailCount;
  if (tailCount < 22 || !ReadAt(file.file, tailAt, tail.data(), tailCount, &got, &error) ||
      got != tailCount) {
    return names;
  }
  uint32_t end = tailCount - 22 + 1;
  while (end-- > 0 && memcmp(tail.data() + end, "PK\x05\x06", 4) != 0) {
  }
  if (end > tailCount) return names;
  const uint8_t* record = tail.data() + end;
  const uint64_t count = Le16(record + 10);
  const uint64_t size = Le32(record + 12);
  const uint64_t offset = Le32(record + 16);
  const uint64_t at = tailAt + end;
  if (count == 0xFFFF || offset == 0xFFFFFFFF || size > kMostDirectory || offset + size > at) {
    return names;
  }
  const uint64_t shift = at - (offset + size);
  std::vector<uint8_t> directory(static_cast<size_t>(size));
  if (size > 0 && (!ReadAt(file.file, offset + shift, directory.data(),
                           static_cast<uint32_t>(size), &got, &error) || got != size)) {
    return names;
  }
  for (size_t k = 0; k + 46 <= directory.size() && names.size() < count;) {
    const uint8_t* entry = directory.data() + k;
    if (memcmp(entry, "PK\x01\x02", 4) != 0) break;
    const size_t nameLength = Le16(entry + 28);
    const size_t next = k + 46 + nameLength + Le16(entry + 30) + Le16(entry + 32);
    if (next > directory.size()) break;
    names.push_back({Le32(entry + 42) + shift, (Le16(entry + 8) & 0x800) != 0,
                     entry[7] == 0, std::string(reinterpret_cast<const char*>(entry) + 46,
                                                nameLength)});
    k = next;
  }
  // libarchive keeps the first entry of each start, in the order of starts.
  std::stable_sort(names.begin(), names.end(),
                   [](const ZipName& x, const ZipName& y) { return x.start < y.start; });
  names.erase(std::unique(names.begin(), names.end(),
                          [](const ZipName& x, const ZipName& y) { return x.start == y.start; }),
              names.end());
  return names;
}

// The name libarchive gives a zip entry stored as stored: a name of system
// 0 (MS-DOS, as libarchive reads it from the version needed, so nearly
// every one) with '\\' and no '/' has every '\\' turned into '/', and one
// flagged UTF-8 that is not has none.
bool LibarchiveWouldShow(const ZipName& stored, const char* shown) {
  const bool valid = IsValidUtf8(stored.bytes);
  if (stored.utf8 && !valid) return shown == nullptr;
  if (shown == nullptr) return false;
  std::string name = stored.bytes;
  if (stored.dos && valid && name.find('/') == std::string::npos) {
    std::replace(name.begin(), name.end(), '\\', '/');
  }
  return name == shown;
}

// The name of an entry of the file's own archive. A zip's entry gets the
// bytes its directory stores, where libarchive changed them: a name with a
// '\\' in it (which it takes for a Windows separator), or one flagged UTF-8
// that is not (which it cannot give at all); other formats' and other names
// are as libarchive gives them.
std::string FileMemberName(Reading* reading, archive* a, archive_entry* entry) {
  if ((archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) != ARCHIVE_FORMAT_ZIP ||
      reading->file == nullptr) {
    return MemberName(entry);
  }
  if (!reading->zipRead) {
    reading->zipRead = true;
    reading->zipNames = ReadZipDirectory(*reading->file);
  }
  if (reading->zipNext >= reading->zipNames.size()) return MemberName(entry);
  const ZipName& stored = reading->zipNames[reading->zipNext++];
#ifdef _WIN32
  const char* shown = archive_entry_pathname_utf8(entry);
#else
  const char* shown = archive_entry_pathname(entry);
#endif
  return LibarchiveWouldShow(stored, shown) ? stored.bytes : MemberName(entry);
}

// Zip's traditional encryption checks a password by one byte, so a wrong one
// given before the right one passes that check for about one member in 256,
// and libarchive then reads the data with it alone: such a member of the
// file's own archive is read again, alone, with each password in turn.
bool WantsEachPassword(const Reading* reading, archive_entry* entry, const Record& record) {
  return record.status == Status::Error && !reading->stopped && reading->file != nullptr &&
         archive_entry_is_data_encrypted(entry) && record.error != kSevenZipEncrypted &&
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
  source->offset = source->base;
  source->reading = reading;
  source->reached = reading->file->reached;
  source->piece = piece->data();
  archive_read_set_read_callback(a.get(), ReadFromFile);
  archive_read_set_seek_callback(a.get(), SeekInFile);
  archive_read_set_skip_callback(a.get(), SkipInFile);
  archive_read_set_callback_data(a.get(), source);
  bool found = archive_read_open1(a.get()) == ARCHIVE_OK;
  while (found && static_cast<size_t>(archive_file_count(a.get())) < count) {
    found = archive_read_next_header(a.get(), entry) >= ARCHIVE_WARN;
  }
  if (!found) a.reset();
  return a;
}

// A compressed stream whose data opens with 512 zero bytes (a disk image, a
// firmware dump) passes for a tar of no entries, tar's end being such a
// block. A stream that reads so is read again as one raw member.
bool EmptyCompressedTar(archive* a) {
  return archive_file_count(a) == 0 && archive_filter_count(a) > 1 &&
         (archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_TAR;
}

// Reads the compressed stream of source once more as one raw member of
// chain, at depth; when its data is zeros alone it is the empty tar it
// claimed to be, and no member is left.
void ReadRawStream(Reading* reading, Source* source, const std::vector<std::string>& chain,
                   size_t depth) {
  archive* raw = NewRawReader();
  if (raw == nullptr) return;
  if (source->member != nullptr) {
    archive_read_set_read_callback(raw, ReadFromMember);
  } else {
    archive_read_set_read_callback(raw, ReadFromFile);
    archive_read_set_skip_callback(raw, SkipInFile);
  }
  archive_read_set_callback_data(raw, source);
  archive_entry* entry = nullptr;
  if (archive_read_open1(raw) == ARCHIVE_OK &&
      archive_read_next_header(raw, &entry) >= ARCHIVE_WARN) {
    Record record;
    record.path = reading->top->path;
    record.member = chain;
    record.member.push_back(MemberName(entry));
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

uint32_t Le32(const uint8_t* bytes) {
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

uint32_t Crc32(const uint8_t* bytes, size_t count) {
  uint32_t crc = 0xFFFFFFFF;
  for (size_t k = 0; k < count; ++k) {
    crc ^= bytes[k];
    for (int bit = 0; bit < 8; ++bit) crc = crc >> 1 ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

// Whether a 7z archive starts at offset: its signature, and the CRC of its
// start header holding (a stub may carry the signature's bytes itself).
bool SevenZipAt(ScanFile file, uint64_t size, uint64_t offset) {
  uint8_t start[32];
  uint32_t got = 0;
  std::string error;
  if (offset == 0 || offset > size || size - offset < sizeof start ||
      !ReadAt(file, offset, start, sizeof start, &got, &error) || got != sizeof start) {
    return false;
  }
  return memcmp(start, "7z\xBC\xAF\x27\x1C", 6) == 0 && start[6] == 0 &&
         Le32(start + 8) == Crc32(start + 12, 20);
}

// Where a little-endian ELF program's image ends: at the end of its table
// of sections, which linkers write last; 0 when it cannot be told.
uint64_t ElfImageEnd(const uint8_t* head, uint32_t headCount) {
  if (headCount < 0x40 || head[5] != 1) return 0;
  if (head[4] == 2) {
    uint64_t table = 0;
    for (int k = 7; k >= 0; --k) table = table << 8 | head[0x28 + k];
    return table > UINT64_MAX / 2 ? 0 : table + uint64_t{Le16(head + 0x3C)} * Le16(head + 0x3A);
  }
  if (head[4] != 1) return 0;
  return uint64_t{Le32(head + 0x20)} + uint64_t{Le16(head + 0x30)} * Le16(head + 0x2E);
}

// Where a 7z archive starts in a program that extracts it (a
// self-extracting archive): right after the program's image, which ends
// where a Windows program's last section's bytes end or an ELF program's
// table of sections, or else at the first signature in its head. libarchive
// looks for it only between 160 KiB and 384 KiB; 0: none.
uint64_t SevenZipAfterStub(ScanFile file, uint64_t size, const uint8_t* head,
                           uint32_t headCount) {
  if (HasAt(head, headCount, 0, "\x7F\x45\x4C\x46", 4)) {
    const uint64_t end = ElfImageEnd(head, headCount);
    return SevenZipAt(file, size, end) ? end : 0;
  }
  if (!HasAt(head, headCount, 0, "MZ", 2) || headCount < 0x40) return 0;
  const uint32_t pe = Le32(head + 0x3C);
  if (pe <= headCount - 24 && memcmp(head + pe, "PE\0\0", 4) == 0) {
    const uint32_t sections = head[pe + 6] | head[pe + 7] << 8;
    const uint32_t table = pe + 24 + (head[pe + 20] | head[pe + 21] << 8);
    uint64_t end = 0;
    for (uint32_t k = 0; k < sections && table + 40 * (k + 1) <= headCount; ++k) {
      const uint8_t* section = head + table + 40 * k;
      end = std::max<uint64_t>(end, uint64_t{Le32(section + 20)} + Le32(section + 16));
    }
    if (SevenZipAt(file, size, end)) return end;
  }
  static constexpr char kSignature[] = "7z\xBC\xAF\x27\x1C";
  const uint8_t* at = head;
  const uint8_t* stop = head + headCount;
  while ((at = std::search(at + 1, stop, kSignature, kSignature + 6)) != stop) {
    if (SevenZipAt(file, size, static_cast<uint64_t>(at - head))) return at - head;
  }
  return 0;
}

// One range of a zip read in ranges: its members' records (in its top's
// members) and how its reading ended.
struct ZipRange {
  Record top;
  int freshReaders = 0;
  // Not read as the one reader would have read it: the zip goes to that one.
  bool failed = false;
};

// Reads entries [from, to) of plan's zip in file into range, through a
// reader of its own over a view of the file (RangeDirectory), into buffer
// (the worker's own, or on a helper the helper's).
void ReadZipRange(ScanFile file, const ZipPlan& plan, size_t from, size_t to,
                  const std::vector<ZipName>& names, const Reading& whole, InspectBuffer* buffer,
                  SplitShare* share, ZipRange* range) {
  range->top.path = whole.top->path;
  const std::vector<uint8_t> view = RangeDirectory(plan, from, to);
  Reading reading;
  reading.scan = whole.scan;
  reading.buffer = buffer;
  reading.top = &range->top;
  // The ranges together are held to the file's budget (SplitShare).
  reading.budget = UINT64_MAX;
  reading.split = share;
  reading.zipRead = true;
  if (!names.empty()) {
    reading.zipNames.assign(names.begin() + static_cast<std::ptrdiff_t>(from),
                            names.begin() + static_cast<std::ptrdiff_t>(to));
  }
  DecoderHold decoder{&reading};
  std::string why;
  const ReaderHold hold(
      !view.empty() && TakeDecoder(&decoder, nullptr, 0, 0, &why)
          ? NewReader(reading.scan->archives)
          : nullptr,
      FreeReader);
  archive* a = hold.get();
  range->failed = true;
  if (a == nullptr) return;
  Source source;
  source.file = file;
  source.view = &view;
  source.viewAt = plan.endAt;
  source.size = plan.endAt + view.size();
  source.reading = &reading;
  source.piece = LevelAt(buffer, 0).input.data();
  reading.file = &source;
  archive_read_set_read_callback(a, ReadFromFile);
  archive_read_set_seek_callback(a, SeekInFile);
  archive_read_set_skip_callback(a, SkipInFile);
  archive_read_set_callback_data(a, &source);
  try {
    if (archive_read_open1(a) != ARCHIVE_OK) return;
    ReadMembers(&reading, a, {}, 1, &range->top);
    // Known from the first entry on: read as a zip, as the one reader reads it.
    if ((archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) != ARCHIVE_FORMAT_ZIP) return;
  } catch (const std::bad_alloc&) {
    return;
  }
  range->freshReaders = reading.freshReaders;
  // A range that stopped early did so for the ranges' budget, or at the
  // cap on members; one that ended without an error read every entry. A
  // member that ran short of memory might not have with the one reader.
  range->failed = reading.stopped ||
                  (range->top.archiveError.empty() && reading.entries != to - from) ||
                  std::any_of(range->top.members.begin(), range->top.members.end(),
                              [](const Record& r) { return r.error == kNoMemory; });
}

// Reads the zip of the file's own archive in ranges on this worker and
// helpers, its members' records put together in archive order into the
// file's record, as the one reader would make them. False, with nothing
// changed, for a zip it does not split or whose ranges did not read as the
// one reader would: the one reader reads it then.
bool ReadZipInRanges(Reading* reading, ScanFile file, uint64_t size) {
  const FileTurn* turn = reading->buffer->turn;
  const unsigned jobs = reading->scan->jobs;
  const ZipCut& cut = CurrentZipCut();
  if (cut.never || (!cut.always && (jobs < 2 || size < kLeastSplit))) return false;
  // Only the file the printer waits for: its records are never held back,
  // where the one reader of any other keeps to the bound on held records
  // as it goes (and the other workers read those files meanwhile).
  if (!cut.always && turn != nullptr && turn->first != nullptr &&
      !turn->first(turn->context)) {
    return false;
  }
  ZipPlan plan;
  const size_t least = cut.always ? 2 : 2 * kLeastRange;
  if (!PlanZipSplit(file, size, &plan) || plan.entries.size() < least ||
      (!cut.always && plan.entries.size() > kMostSplit)) {
    SayZipRead("one reader", 0);
    return false;
  }
  // The names the one reader would take from the directory, entry for
  // entry; none for a zip64 one, whose names are libarchive's alone.
  const std::vector<ZipName> names = ReadZipDirectory(*reading->file);
  bool named = names.empty() || names.size() == plan.entries.size();
  for (size_t k = 0; named && k < names.size(); ++k) {
    named = names[k].start == plan.entries[k].start;
  }
  if (!named) {
    SayZipRead("one reader", 0);
    return false;
  }
  const unsigned threads = std::max(1u, jobs);
  const std::vector<size_t> starts = CutRanges(plan, threads, cut);
  const size_t count = starts.size() - 1;
  std::vector<ZipRange> ranges(count);
  SplitShare share;
  share.budget = reading->budget;
  share.decoders = &reading->decoders;
  // A helper reads into a buffer of its own, made on its thread; the
  // worker, reader 0, into its own (the settings are the reading's).
  const unsigned wanted = static_cast<unsigned>(std::min<size_t>(count - 1, threads - 1));
  std::vector<std::unique_ptr<InspectBuffer>> buffers(wanted + 1);
  const unsigned helpers = TakeHelpers(wanted, threads);
  const uint32_t chunk = reading->buffer->chunk;
  RunRanges(
      count, helpers,
      [&buffers, chunk](unsigned reader) {
        UseUtf8OnThread();  // for the thread's life: it ends with the ranges
        buffers[reader].reset(new (std::nothrow) InspectBuffer);
        if (buffers[reader] != nullptr) buffers[reader]->chunk = chunk;
      },
      [&](size_t k, unsigned reader) {
        ranges[k].failed = true;
        InspectBuffer* buffer = reader == 0 ? reading->buffer : buffers[reader].get();
        if (buffer == nullptr) return;
        try {
          ReadZipRange(file, plan, starts[k], starts[k + 1], names, *reading, buffer, &share,
                       &ranges[k]);
        } catch (const std::bad_alloc&) {
          ranges[k].failed = true;
        }
      });
  // The helpers' buffers go with their threads, before the ranges are put together.
  buffers.clear();
  GiveHelpers(helpers);
  // The one reader's limits over all the ranges before the one it ended in.
  size_t last = count - 1;
  int fresh = 0;
  uint64_t members = 0;
  bool same = !share.abandoned;
  for (size_t k = 0; same && k < count; ++k) {
    same = !ranges[k].failed;
    fresh += ranges[k].freshReaders;
    members += ranges[k].top.members.size();
    if (!ranges[k].top.archiveError.empty()) {
      last = k;
      break;
    }
  }
  // (The one reader stops at a member past the cap, not at the cap.)
  if (!same || fresh > kFreshReaders || members > kMaxMembers) {
    SayZipRead("one reader after ranges", 0);
    return false;
  }
  Record* record = reading->top;
  record->archive = ranges[0].top.archive;
  try {
    for (size_t k = 0; k <= last; ++k) {
      // In order, each told of and kept as the one reader's would be.
      for (Record& member : ranges[k].top.members) {
        record->members.push_back(std::move(member));
        HoldRecord(reading, record->members.back());
      }
      // Let go of each range as it is put in.
      std::vector<Record>().swap(ranges[k].top.members);
      record->archiveError = ranges[k].top.archiveError;
    }
  } catch (const std::bad_alloc&) {
    // As for the one reader: the file's records so far stay, its reading ends.
    DropPlaceholders(&record->members, 0);
    record->archiveError = kNoMemory;
  }
  SayZipRead("ranges", count);
  return true;
}

}  // namespace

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
  const uint64_t base = SevenZipAfterStub(file, size, laid, headCount);
  if (base == 0 && !LooksLikeArchive(laid, headCount, tail, tailCount)) return;
  if (buffer->heavy) buffer->heavy();
  const Utf8OnThread utf8;

  Reading reading;
  reading.scan = &scan;
  reading.buffer = buffer;
  reading.top = record;
  reading.budget = settings.maxExpand;
  if (settings.maxRatio > 0) {
    const uint64_t byRatio =
        size > UINT64_MAX / settings.maxRatio ? UINT64_MAX : size * settings.maxRatio;
    reading.budget = std::min(reading.budget, std::max(kRatioFloor, byRatio));
  }
  DecoderHold decoder{&reading};
  if (!TakeDecoder(&decoder, laid, headCount, 0, &record->archiveError)) return;
  ReaderHold hold(NewReader(settings), FreeReader);
  archive* a = hold.get();
  if (a == nullptr) return;
  Source source;
  source.file = file;
  source.size = size;
  source.base = base;
  source.offset = base;
  source.reading = &reading;
  source.reached = base;
  source.piece = level.input.data();
  reading.file = &source;
  archive_read_set_read_callback(a, ReadFromFile);
  archive_read_set_seek_callback(a, SeekInFile);
  archive_read_set_skip_callback(a, SkipInFile);
  archive_read_set_callback_data(a, &source);
  bool split = false;
  try {
    split = base == 0 && ReadZipInRanges(&reading, file, size);
  } catch (const std::bad_alloc&) {
    // Nothing was put in the record: the one reader reads it.
  }
  bool empty = false;
  if (split) {
    // Its members are in the record, read in ranges.
    SettleAll(&reading);
  } else if (archive_read_open1(a) == ARCHIVE_OK) {
    try {
      ReadMembers(&reading, a, {}, 1, record);
    } catch (const std::bad_alloc&) {
      // The file's records so far stay; its reading ends here.
      DropPlaceholders(&record->members, 0);
      record->archiveError = kNoMemory;
    }
    SettleAll(&reading);
    empty = EmptyCompressedTar(a);
  } else {
    // Any file at all opens as raw input: a reader that fails to open
    // found a compressor's signature whose stream then failed to decode.
    record->archiveError = ArchiveFailure(a);
  }
  hold.reset();
  // A limit that stopped the reading is said on the file's own record too.
  if (reading.stopped && record->archiveError.empty()) record->archiveError = reading.limit;
  if (empty) {
    Source stream;
    stream.file = file;
    stream.size = size;
    stream.offset = base;
    stream.reading = &reading;
    stream.reached = source.reached;
    stream.piece = level.input.data();
    ReadRawStream(&reading, &stream, {}, 1);
    SettleAll(&reading);
  }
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
