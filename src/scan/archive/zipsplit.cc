// The cut of one big zip into ranges read side by side (zipsplit.h).
#include "scan/archive/zipsplit.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

uint16_t Le16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }

uint32_t Le32(const uint8_t* bytes) {
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

uint64_t Le64(const uint8_t* bytes) { return Le32(bytes) | uint64_t{Le32(bytes + 4)} << 32; }

void PutLe16(std::vector<uint8_t>* out, uint32_t value) {
  out->push_back(static_cast<uint8_t>(value));
  out->push_back(static_cast<uint8_t>(value >> 8));
}

void PutLe32(std::vector<uint8_t>* out, uint64_t value) {
  PutLe16(out, static_cast<uint32_t>(value & 0xFFFF));
  PutLe16(out, static_cast<uint32_t>(value >> 16 & 0xFFFF));
}

void PutLe64(std::vector<uint8_t>* out, uint64_t value) {
  PutLe32(out, value & 0xFFFFFFFF);
  PutLe32(out, value >> 32);
}

bool ReadExactly(ScanFile file, uint64_t at, uint8_t* into, uint32_t count) {
  uint32_t got = 0;
  std::string error;
  return ReadAt(file, at, into, count, &got, &error) && got == count;
}

// The same bound as the names read from the directory: a larger one is
// left to the one reader.
constexpr uint64_t kMostDirectory = 64ull << 20;
constexpr uint32_t kEndRecord = 22;
constexpr uint32_t kZip64Locator = 20;
constexpr uint32_t kZip64End = 56;
constexpr uint32_t kLocalHeader = 30;
// The most a data descriptor takes after a member's data (zip64 sizes and
// its signature).
constexpr uint64_t kMostDescriptor = 24;

// Where the end record of the file's last bytes tail[0, count) starts: it
// must end the file exactly, its comment last. count when there is none.
uint32_t EndRecordIn(const uint8_t* tail, uint32_t count) {
  for (uint32_t at = count - kEndRecord + 1; at-- > 0;) {
    if (memcmp(tail + at, "PK\x05\x06", 4) == 0) {
      return at + kEndRecord + Le16(tail + at + 20) == count ? at : count;
    }
  }
  return count;
}

constexpr uint32_t kDirectoryEntry = 46;
constexpr uint32_t kUnset32 = 0xFFFFFFFF;
// The most a directory record takes: its fixed part and three fields of up
// to 65,535 bytes.
constexpr size_t kMostRecord = kDirectoryEntry + 3 * 0xFFFFull;
// Directory bytes a walk reads at a time.
constexpr size_t kWalkBlock = 1u << 20;

// The 64-bit value of a zip64 extra field's next field, where its record's
// field says *value is unset: bounded by the field's bytes [*at, end), and
// at most INT64_MAX, as the reader takes it.
bool TakeZip64(const uint8_t* field, size_t* at, size_t end, uint64_t* value) {
  if (*value != kUnset32) return true;
  if (end - *at < 8) return false;
  *value = Le64(field + *at);
  *at += 8;
  return *value <= static_cast<uint64_t>(INT64_MAX);
}

// The record's extra fields [0, length): each one whole within them, and a
// zip64 field giving every value the record leaves unset (in its order:
// the size, the compressed size, the start).
bool ReadExtra(const uint8_t* extra, size_t length, uint64_t* size, uint64_t* compressed,
               uint64_t* start) {
  size_t k = 0;
  while (length - k >= 4) {
    const uint16_t id = Le16(extra + k);
    const size_t fieldEnd = k + 4 + Le16(extra + k + 2);
    if (fieldEnd > length) return false;
    size_t at = k + 4;
    if (id == 0x0001 && (!TakeZip64(extra, &at, fieldEnd, size) ||
                         !TakeZip64(extra, &at, fieldEnd, compressed) ||
                         !TakeZip64(extra, &at, fieldEnd, start))) {
      return false;
    }
    k = fieldEnd;
  }
  return k == length;
}

// Parses the directory's records into plan->entries (unsorted); false
// unless exactly count of them fill it, each one the one reader reads the
// same way in a view of its range.
bool ParseDirectory(uint64_t count, ZipPlan* plan) {
  const std::vector<uint8_t>& directory = plan->directory;
  size_t k = 0;
  while (k < directory.size()) {
    if (k + kDirectoryEntry > directory.size() || plan->entries.size() >= count) return false;
    const uint8_t* record = directory.data() + k;
    const size_t next =
        k + kDirectoryEntry + Le16(record + 28) + Le16(record + 30) + Le16(record + 32);
    ZipPlan::Entry entry;
    if (next > directory.size() || !ReadZipEntry(record, next - k, &entry)) return false;
    entry.at = static_cast<uint32_t>(k);
    entry.length = static_cast<uint32_t>(next - k);
    plan->entries.push_back(entry);
    k = next;
  }
  return plan->entries.size() == count;
}

// Whether an entry's data and descriptor end before the end record, so that
// the view and the file hand its reader the same bytes.
bool EndsBeforeEndRecord(ScanFile file, uint64_t endAt, const ZipPlan::Entry& entry) {
  if (entry.start >= endAt || entry.compressed >= endAt) return false;
  const uint64_t data = entry.compressed + kMostDescriptor;
  if (entry.start + kLocalHeader + 2 * 0xFFFFull + data <= endAt) return true;
  uint8_t local[kLocalHeader];
  if (entry.start + kLocalHeader > endAt ||
      !ReadExactly(file, entry.start, local, kLocalHeader)) {
    return false;
  }
  return entry.start + kLocalHeader + Le16(local + 26) + Le16(local + 28) + data <= endAt;
}

std::atomic<unsigned> gHelping{0};

ZipCut ReadCut() {
  ZipCut cut;
#ifdef PAKPEEK_SCAN_TEST_HOOKS
  const char* range = std::getenv("PAKPEEK_SCAN_TEST_ZIP_RANGE");
  if (range != nullptr) {
    cut.range = static_cast<size_t>(std::strtoull(range, nullptr, 10));
    cut.never = cut.range == 0;
    cut.always = cut.range > 0;
  }
  cut.inOrder = cut.always && std::getenv("PAKPEEK_SCAN_TEST_ZIP_IN_ORDER") != nullptr;
  cut.say = std::getenv("PAKPEEK_SCAN_TEST_ZIP_SAY") != nullptr;
#endif
  return cut;
}

}  // namespace

// The directory's count, length and offset from the zip64 end record that
// the locator before the end record at endAt names: one disk (as the
// locator must say for the reader to take it), the record right after the
// directory and right before the locator. False when there is none such.
bool ReadZip64End(ScanFile file, uint64_t endAt, uint64_t* count, uint64_t* length,
                  uint64_t* offset) {
  uint8_t locator[kZip64Locator];
  uint8_t end[kZip64End];
  if (endAt < kZip64Locator + kZip64End ||
      !ReadExactly(file, endAt - kZip64Locator, locator, kZip64Locator) ||
      memcmp(locator, "PK\x06\x07", 4) != 0 || Le32(locator + 4) != 0 ||
      Le32(locator + 16) != 1) {
    return false;
  }
  const uint64_t at = Le64(locator + 8);
  if (at != endAt - kZip64Locator - kZip64End || !ReadExactly(file, at, end, kZip64End) ||
      memcmp(end, "PK\x06\x06", 4) != 0 || Le64(end + 4) != kZip64End - 12 ||
      Le32(end + 16) != 0 || Le32(end + 20) != 0 || Le64(end + 24) != Le64(end + 32)) {
    return false;
  }
  *count = Le64(end + 32);
  *length = Le64(end + 40);
  *offset = Le64(end + 48);
  return *offset <= at && *length == at - *offset;
}

bool FindZipDirectory(ScanFile file, uint64_t size, ZipPlan* plan) {
  if (size < kEndRecord + kLocalHeader) return false;
  const uint32_t tailCount = static_cast<uint32_t>(std::min<uint64_t>(size, kEndRecord + 0xFFFF));
  std::vector<uint8_t> tail(tailCount);
  const uint64_t tailAt = size - tailCount;
  if (!ReadExactly(file, tailAt, tail.data(), tailCount)) return false;
  const uint32_t end = EndRecordIn(tail.data(), tailCount);
  if (end == tailCount) return false;
  const uint8_t* record = tail.data() + end;
  uint64_t count = Le16(record + 10);
  uint64_t length = Le32(record + 12);
  uint64_t offset = Le32(record + 16);
  plan->endAt = tailAt + end;
  // One disk, and the directory right before its end record (or the zip64
  // end's): with data in front of the zip, every place would be shifted.
  // A zip of 65,535 entries or more, or past 4 GiB, has a zip64 end, whose
  // values stand for the ones that do not fit.
  if (Le16(record + 4) != 0 || Le16(record + 6) != 0 || Le16(record + 8) != count) return false;
  uint64_t count64 = 0, length64 = 0, offset64 = 0;
  plan->zip64 = ReadZip64End(file, plan->endAt, &count64, &length64, &offset64);
  if (plan->zip64) {
    if ((count != 0xFFFF && count != count64) || (length != kUnset32 && length != length64) ||
        (offset != kUnset32 && offset != offset64)) {
      return false;
    }
    count = count64;
    length = length64;
    offset = offset64;
  } else if (count == 0xFFFF || length == kUnset32 || offset == kUnset32 ||
             offset + length != plan->endAt || plan->endAt < kZip64Locator) {
    return false;
  } else {
    uint8_t locator[4];
    if (!ReadExactly(file, plan->endAt - kZip64Locator, locator, 4) ||
        memcmp(locator, "PK\x06\x07", 4) == 0) {
      return false;
    }
  }
  uint8_t first[4];
  if (!ReadExactly(file, 0, first, 4) || memcmp(first, "PK\x03\x04", 4) != 0) return false;
  plan->count = count;
  plan->directoryAt = offset;
  plan->directoryLength = length;
  return true;
}

bool ReadZipEntry(const uint8_t* record, size_t length, ZipPlan::Entry* entry) {
  if (length < kDirectoryEntry || memcmp(record, "PK\x01\x02", 4) != 0) return false;
  const size_t nameLength = Le16(record + 28);
  const size_t extraLength = Le16(record + 30);
  if (kDirectoryEntry + nameLength + extraLength + Le16(record + 32) != length) return false;
  // Other disks are the one reader's.
  if (Le16(record + 34) != 0) return false;
  // A resource fork's entry may be paired with another by its name.
  const std::string name(reinterpret_cast<const char*>(record) + kDirectoryEntry, nameLength);
  if (name.find("__MACOSX") != std::string::npos) return false;
  uint64_t size = Le32(record + 24);
  entry->compressed = Le32(record + 20);
  entry->start = Le32(record + 42);
  if (!ReadExtra(record + kDirectoryEntry + nameLength, extraLength, &size, &entry->compressed,
                 &entry->start)) {
    return false;
  }
  entry->encrypted = (Le16(record + 8) & 1) != 0;
  entry->at = 0;
  entry->length = static_cast<uint32_t>(length);
  return entry->start != kUnset32 && entry->compressed != kUnset32;
}

bool PlanZipSplit(ScanFile file, uint64_t size, ZipPlan* plan) {
  if (!FindZipDirectory(file, size, plan) || plan->directoryLength > kMostDirectory) return false;
  plan->directory.resize(static_cast<size_t>(plan->directoryLength));
  if (plan->directoryLength > 0 &&
      !ReadExactly(file, plan->directoryAt, plan->directory.data(),
                   static_cast<uint32_t>(plan->directoryLength))) {
    return false;
  }
  if (!ParseDirectory(plan->count, plan)) return false;
  std::sort(plan->entries.begin(), plan->entries.end(),
            [](const ZipPlan::Entry& x, const ZipPlan::Entry& y) { return x.start < y.start; });
  for (size_t k = 0; k < plan->entries.size(); ++k) {
    const ZipPlan::Entry& entry = plan->entries[k];
    if ((k == 0 && entry.start != 0) || (k > 0 && entry.start == plan->entries[k - 1].start) ||
        !EndsBeforeEndRecord(file, plan->endAt, entry)) {
      return false;
    }
  }
  return !plan->entries.empty();
}

void StartZipWalk(ScanFile file, const ZipPlan& plan, ZipWalk* walk) {
  walk->file = file;
  walk->at = plan.directoryAt;
  walk->end = plan.directoryAt + plan.directoryLength;
  walk->from = walk->to = 0;
  walk->failed = false;
}

namespace {

// Has at least want unread bytes in the walk's block (fewer at the
// directory's end): the unread moved to the front, the rest read after.
bool FillWalk(ZipWalk* walk, size_t want) {
  if (walk->to - walk->from >= want) return true;
  if (walk->block.size() < kWalkBlock) walk->block.resize(kWalkBlock);
  std::copy(walk->block.begin() + static_cast<std::ptrdiff_t>(walk->from),
            walk->block.begin() + static_cast<std::ptrdiff_t>(walk->to), walk->block.begin());
  walk->to -= walk->from;
  walk->from = 0;
  const uint32_t count =
      static_cast<uint32_t>(std::min<uint64_t>(kWalkBlock - walk->to, walk->end - walk->at));
  if (count > 0 && !ReadExactly(walk->file, walk->at, walk->block.data() + walk->to, count)) {
    walk->failed = true;
    return false;
  }
  walk->at += count;
  walk->to += count;
  return walk->to - walk->from >= want;
}

}  // namespace

bool NextZipEntry(ZipWalk* walk, const uint8_t** record, ZipPlan::Entry* entry) {
  static_assert(kMostRecord <= kWalkBlock, "a directory record fits a walk's block");
  if (walk->failed || (walk->from == walk->to && walk->at == walk->end)) return false;
  walk->failed = true;
  if (!FillWalk(walk, kDirectoryEntry)) return false;
  const uint8_t* fixed = walk->block.data() + walk->from;
  const size_t length = kDirectoryEntry + Le16(fixed + 28) + Le16(fixed + 30) + Le16(fixed + 32);
  if (!FillWalk(walk, length)) return false;
  *record = walk->block.data() + walk->from;
  if (!ReadZipEntry(*record, length, entry)) return false;
  walk->from += length;
  walk->failed = false;
  return true;
}

bool ZipInOrder(ScanFile file, const ZipPlan& plan) {
  ZipWalk walk;
  StartZipWalk(file, plan, &walk);
  const uint8_t* record = nullptr;
  ZipPlan::Entry entry;
  uint64_t count = 0;
  uint64_t last = 0;
  while (NextZipEntry(&walk, &record, &entry)) {
    if ((count == 0 && entry.start != 0) || (count > 0 && entry.start <= last) ||
        !EndsBeforeEndRecord(file, plan.endAt, entry) || ++count > plan.count) {
      return false;
    }
    last = entry.start;
  }
  return !walk.failed && count == plan.count && count > 0;
}

std::vector<uint8_t> EndedDirectory(std::vector<uint8_t> view, uint64_t count,
                                    const ZipPlan& plan) {
  const uint64_t length = view.size();
  const bool zip64 = plan.zip64 || count >= 0xFFFF || plan.endAt >= kUnset32 ||
                     length >= kUnset32 || plan.endAt + length >= kUnset32;
  // Without a zip64 end, a locator's signature just before the end record
  // would be looked for.
  if (!zip64 && length >= kZip64Locator &&
      memcmp(view.data() + length - kZip64Locator, "PK\x06\x07", 4) == 0) {
    return {};
  }
  if (zip64) {
    const uint64_t end64 = plan.endAt + length;
    view.insert(view.end(), {'P', 'K', 6, 6});
    PutLe64(&view, kZip64End - 12);
    PutLe16(&view, 45);
    PutLe16(&view, 45);
    PutLe32(&view, 0);
    PutLe32(&view, 0);
    PutLe64(&view, count);
    PutLe64(&view, count);
    PutLe64(&view, length);
    PutLe64(&view, plan.endAt);
    view.insert(view.end(), {'P', 'K', 6, 7, 0, 0, 0, 0});
    PutLe64(&view, end64);
    PutLe32(&view, 1);
  }
  view.insert(view.end(), {'P', 'K', 5, 6, 0, 0, 0, 0});
  PutLe16(&view, zip64 ? 0xFFFF : static_cast<uint32_t>(count));
  PutLe16(&view, zip64 ? 0xFFFF : static_cast<uint32_t>(count));
  PutLe32(&view, zip64 ? kUnset32 : length);
  PutLe32(&view, zip64 ? kUnset32 : plan.endAt);
  PutLe16(&view, 0);
  return view;
}

std::vector<uint8_t> RangeDirectory(const ZipPlan& plan, size_t from, size_t to) {
  std::vector<uint8_t> view;
  for (size_t k = from; k < to; ++k) {
    const ZipPlan::Entry& entry = plan.entries[k];
    view.insert(view.end(), plan.directory.begin() + entry.at,
                plan.directory.begin() + entry.at + entry.length);
  }
  return EndedDirectory(std::move(view), to - from, plan);
}

const ZipCut& CurrentZipCut() {
  static const ZipCut cut = ReadCut();
  return cut;
}

bool WorthSplitting(const ZipPlan& plan, uint64_t size) {
  uint64_t compressed = 0;
  size_t encrypted = 0;
  for (const ZipPlan::Entry& entry : plan.entries) {
    compressed += entry.compressed;
    encrypted += entry.encrypted ? 1 : 0;
  }
  const size_t count = std::max<size_t>(1, plan.entries.size());
  const bool locked = 2 * encrypted >= count;
  return size >= (locked ? kLeastEncryptedSplit : kLeastSplit) &&
         compressed / count >= kLeastMemberBytes;
}

std::vector<size_t> CutRanges(const ZipPlan& plan, unsigned threads, const ZipCut& cut) {
  const size_t entries = plan.entries.size();
  std::vector<size_t> starts;
  if (cut.range > 0) {
    for (size_t at = 0; at < entries; at += cut.range) starts.push_back(at);
    starts.push_back(entries);
    return starts;
  }
  // By weight: a member's compressed bytes and a cost of its own, so that
  // a run of big members does not fall to one range.
  const auto weight = [](const ZipPlan::Entry& entry) {
    return entry.compressed + kEntryWeight;
  };
  uint64_t total = 0;
  for (const ZipPlan::Entry& entry : plan.entries) total += weight(entry);
  const uint64_t ranges = std::max<uint64_t>(1, uint64_t{threads} * kRangesPerThread);
  const uint64_t target = std::max<uint64_t>(kLeastRange * kEntryWeight, total / ranges);
  uint64_t held = 0;
  for (size_t at = 0; at < entries; ++at) {
    if (held == 0) starts.push_back(at);
    held += weight(plan.entries[at]);
    if (held >= target) held = 0;
  }
  starts.push_back(entries);
  return starts;
}

unsigned TakeHelpers(unsigned want, unsigned jobs) {
  const unsigned most = jobs > 1 ? jobs - 1 : 0;
  unsigned helping = gHelping.load();
  for (;;) {
    const unsigned take = helping >= most ? 0 : std::min(want, most - helping);
    if (take == 0) return 0;
    if (gHelping.compare_exchange_weak(helping, helping + take)) return take;
  }
}

void GiveHelpers(unsigned count) { gHelping -= count; }

void RunRanges(size_t ranges, unsigned helpers, const std::function<void(unsigned)>& start,
               const std::function<void(size_t, unsigned)>& read) {
  std::atomic<size_t> next{0};
  auto take = [&](unsigned reader) {
    for (size_t k; (k = next.fetch_add(1)) < ranges;) read(k, reader);
  };
  std::vector<std::thread> threads;
  for (unsigned reader = 1; reader <= helpers; ++reader) {
    try {
      threads.emplace_back([&, reader] {
        start(reader);
        take(reader);
      });
    } catch (...) {
      // No thread (or no memory for one): the ones started and this one
      // read what is left.
      break;
    }
  }
  take(0);
  for (std::thread& thread : threads) thread.join();
}

void SayZipRead(const char* how, size_t ranges) {
  if (!CurrentZipCut().say) return;
  if (ranges > 0) {
    std::fprintf(stderr, "zip: %s %zu\n", how, ranges);
  } else {
    std::fprintf(stderr, "zip: %s\n", how);
  }
}
