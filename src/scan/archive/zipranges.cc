// The file's own zip read as the one reader reads it, and in ranges: the
// names its central directory stores (where libarchive would change them),
// each range's reader over a view of the file (zipsplit.cc cuts the
// ranges), and the ranges' records put together in archive order.
#include "scan/archive/reader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "platform/scan_fs.h"
#include "platform/win_names.h"
#include "scan/archive/names.h"
#include "scan/archive/sniff.h"
#include "scan/archive/zipsplit.h"
#include "scan/context.h"
#include "scan/print/escape.h"

namespace archive_read {
namespace {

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

// The name an entry stored as stored has, in UTF-8 where it is flagged so
// (its bytes, which may not be UTF-8), else in code page 437.
std::string StoredName(const ZipName& stored) {
  return stored.utf8 ? stored.bytes : Cp437ToUtf8(stored.bytes);
}

// Whether libarchive gave the entry stored its name (shown, nullptr when it
// gave none): a name of system 0 (MS-DOS, as libarchive reads it from the
// version needed, so nearly every one) with '\\' and no '/' has every '\\'
// turned into '/', and one flagged UTF-8 that is not has none.
bool LibarchiveWouldShow(const ZipName& stored, const std::string& name, const char* shown) {
  const bool valid = IsValidUtf8(name);
  if (stored.utf8 && !valid) return shown == nullptr;
  if (shown == nullptr) return false;
  std::string turned = name;
  if (stored.dos && valid && turned.find('/') == std::string::npos) {
    std::replace(turned.begin(), turned.end(), '\\', '/');
  }
  return turned == shown;
}

}  // namespace

// The name of an entry of the file's own archive. A zip's entry gets the
// name its directory stores, where libarchive changed it: a name with a
// '\\' in it (which it takes for a Windows separator), or one flagged UTF-8
// that is not (which it cannot give at all); other formats' and other names
// are as libarchive gives them.
std::string FileMemberName(Reading* reading, archive* a, archive_entry* entry) {
  if ((archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) != ARCHIVE_FORMAT_ZIP ||
      reading->file == nullptr) {
    return MemberName(a, entry);
  }
  if (!reading->zipRead) {
    reading->zipRead = true;
    reading->zipNames = ReadZipDirectory(*reading->file);
  }
  if (reading->zipNext >= reading->zipNames.size()) return MemberName(a, entry);
  const ZipName& stored = reading->zipNames[reading->zipNext++];
  const std::string name = StoredName(stored);
  std::string shown;
  const bool given = LibarchiveName(a, entry, &shown);
  if (LibarchiveWouldShow(stored, name, given ? shown.c_str() : nullptr)) return name;
  return MemberName(a, entry);
}

namespace {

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
                  reading.shortOfMemory;
}

// The least bytes a zip of more than kMostSplit entries takes (a local
// header and a directory record each): a smaller file is not looked at.
constexpr uint64_t kLeastInOrder = uint64_t{kMostSplit} * (30 + 46);

// Reads one range of the file's zip, whose directory records and end are
// view, with the file's own reading: its records go to the file's record
// as the one reader's do, under the same limits. False when its reader
// could not be made or opened (why in *failure).
bool ReadRangeInOrder(Reading* reading, ScanFile file, const ZipPlan& plan,
                      const std::vector<uint8_t>& view, std::string* failure) {
  Source source;
  source.file = file;
  source.view = &view;
  source.viewAt = plan.endAt;
  source.size = plan.endAt + view.size();
  source.reading = reading;
  // The one reader's first look, at the file's end, counted the whole file
  // as consumed (ReadZipInOrder): nothing here counts again.
  source.reached = source.size;
  source.piece = LevelAt(reading->buffer, 0).input.data();
  const ReaderHold hold(NewReader(reading->scan->archives), FreeReader);
  archive* a = hold.get();
  if (a == nullptr) {
    *failure = kNoMemory;
    return false;
  }
  Source* own = reading->file;
  reading->file = &source;
  archive_read_set_read_callback(a, ReadFromFile);
  archive_read_set_seek_callback(a, SeekInFile);
  archive_read_set_skip_callback(a, SkipInFile);
  archive_read_set_callback_data(a, &source);
  Record* record = reading->top;
  bool opened = archive_read_open1(a) == ARCHIVE_OK;
  if (!opened) *failure = ArchiveFailure(a, true);
  try {
    if (opened) ReadMembers(reading, a, {}, 1, record);
  } catch (const std::bad_alloc&) {
    DropPlaceholders(&record->members, 0);
    record->archiveError = kNoMemory;
  }
  reading->file = own;
  return opened;
}

// The next count entries of walk at most: their directory records, how
// many, and (where names holds the directory's) their names in reading.
std::vector<uint8_t> NextRecords(ZipWalk* walk, size_t count, const std::vector<ZipName>& names,
                                 size_t first, Reading* reading, size_t* taken) {
  std::vector<uint8_t> records;
  const uint8_t* record = nullptr;
  ZipPlan::Entry entry;
  *taken = 0;
  while (*taken < count && NextZipEntry(walk, &record, &entry)) {
    records.insert(records.end(), record, record + entry.length);
    ++*taken;
  }
  reading->zipRead = true;
  reading->zipNext = 0;
  reading->zipNames.clear();
  if (!names.empty()) {
    reading->zipNames.assign(names.begin() + static_cast<std::ptrdiff_t>(first),
                             names.begin() + static_cast<std::ptrdiff_t>(first + *taken));
  }
  return records;
}

// Reads a zip of more entries than the ranges' records may hold together
// in order, one range after the other on this worker, each with a reader
// over a view of the file and its own directory: the file's records are
// the one reader's, while no reader holds more than a range's directory
// (libarchive's seekable reader holds a zip's whole directory). False, with
// nothing changed, for a zip the walk finds it cannot read so.
bool ReadZipInOrder(Reading* reading, ScanFile file, uint64_t size) {
  const ZipCut& cut = CurrentZipCut();
  if (!cut.inOrder && size < kLeastInOrder) return false;
  ZipPlan plan;
  const bool found = FindZipDirectory(file, size, &plan);
  if (!cut.inOrder && (!found || plan.count <= kMostSplit)) return false;
  // The names the one reader would take from the directory: none for a
  // zip of more than 65,534 entries.
  std::vector<ZipName> names;
  if (found) names = ReadZipDirectory(*reading->file);
  if (!found || plan.count < 2 || !ZipInOrder(file, plan) ||
      (!names.empty() && names.size() != plan.count)) {
    if (cut.inOrder) SayZipRead("one reader", 0);
    return false;
  }
  // A view's end is a zip64 one, which any count and place fit.
  plan.zip64 = true;
  const size_t per = cut.range > 0 ? cut.range : kInOrderRange;
  ZipWalk walk;
  StartZipWalk(file, plan, &walk);
  Record* record = reading->top;
  // As the one reader's first look at the file's end does.
  if (size > reading->file->reached) {
    reading->consumed += size - reading->file->reached;
    reading->file->reached = size;
  }
  size_t first = 0;
  size_t ranges = 0;
  while (first < plan.count && !reading->stopped && record->archiveError.empty()) {
    std::string failure;
    size_t taken = 0;
    try {
      std::vector<uint8_t> records = NextRecords(&walk, per, names, first, reading, &taken);
      if (taken == 0) {
        // Walked whole before: the directory can no longer be read.
        record->archiveError = "cannot read the zip's central directory again";
        break;
      }
      const std::vector<uint8_t> view = EndedDirectory(std::move(records), taken, plan);
      if (ReadRangeInOrder(reading, file, plan, view, &failure)) failure.clear();
    } catch (const std::bad_alloc&) {
      failure = kNoMemory;
    }
    // Before any record is made, the one reader may still read it all.
    if (!failure.empty() && ranges == 0 && Placed(reading) == 0) {
      if (cut.inOrder) SayZipRead("one reader", 0);
      return false;
    }
    if (!failure.empty()) {
      record->archiveError = failure;
      break;
    }
    first += taken;
    ++ranges;
  }
  reading->zipNames = std::vector<ZipName>();
  SayZipRead("in order", ranges);
  return true;
}

}  // namespace

// Reads the zip of the file's own archive in ranges on this worker and
// helpers, its members' records put together in archive order into the
// file's record, as the one reader would make them. False, with nothing
// changed, for a zip it does not split or whose ranges did not read as the
// one reader would: the one reader reads it then.
bool ReadZipInRanges(Reading* reading, ScanFile file, uint64_t size) {
  const FileTurn* turn = reading->buffer->turn;
  const unsigned jobs = reading->scan->jobs;
  const ZipCut& cut = CurrentZipCut();
  if (cut.never) return false;
  if (ReadZipInOrder(reading, file, size)) return true;
  if (cut.inOrder || (!cut.always && (jobs < 2 || size < kLeastEncryptedSplit))) return false;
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
      (!cut.always && (plan.entries.size() > kMostSplit || !WorthSplitting(plan, size)))) {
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
  // The one reader counts the whole file as consumed from its first look,
  // at the file's end: it expands past its budget only once the bytes
  // delivered pass the budget and the file's size together.
  share.budget = reading->budget > UINT64_MAX - size ? UINT64_MAX : reading->budget + size;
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

}  // namespace archive_read
