// Which zips are cut into ranges, what a range's reader finds at the end,
// and where the ranges start.
#include "scan/archive/zipsplit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "fixture.h"

namespace {

using fixture::Bytes;

void Put16(Bytes* out, uint32_t value) {
  out->push_back(static_cast<uint8_t>(value));
  out->push_back(static_cast<uint8_t>(value >> 8));
}

void Put32(Bytes* out, uint64_t value) {
  Put16(out, static_cast<uint32_t>(value & 0xFFFF));
  Put16(out, static_cast<uint32_t>(value >> 16 & 0xFFFF));
}

void Put64(Bytes* out, uint64_t value) {
  Put32(out, value & 0xFFFFFFFF);
  Put32(out, value >> 32);
}

void PutText(Bytes* out, const std::string& text) {
  out->insert(out->end(), text.begin(), text.end());
}

// A zip of stored members of the given sizes, named m0, m1, ...; in front,
// the bytes of stub; with zip64, a zip64 end and locator before the end,
// whose own fields then say 0xFFFF and 0xFFFFFFFF.
struct Laid {
  std::string stub;
  std::vector<uint32_t> sizes = {10, 2000, 30};
  bool zip64 = false;
  std::string comment;
  bool sameStart = false;  // the last entry's place is the first's
};

Bytes LayZip(const Laid& laid) {
  Bytes zip;
  PutText(&zip, laid.stub);
  std::vector<uint64_t> starts;
  for (size_t k = 0; k < laid.sizes.size(); ++k) {
    starts.push_back(zip.size());
    PutText(&zip, "PK\x03\x04");
    Put16(&zip, 10);
    for (int n = 0; n < 6; ++n) Put16(&zip, 0);  // flags, method, time, date, crc
    Put16(&zip, 0);
    Put32(&zip, laid.sizes[k]);
    Put32(&zip, laid.sizes[k]);
    Put16(&zip, static_cast<uint32_t>(std::to_string(k).size() + 1));
    Put16(&zip, 0);
    PutText(&zip, "m" + std::to_string(k));
    zip.insert(zip.end(), laid.sizes[k], 0x41);
  }
  const uint64_t directory = zip.size();
  for (size_t k = 0; k < laid.sizes.size(); ++k) {
    PutText(&zip, "PK\x01\x02");
    Put16(&zip, 20);
    Put16(&zip, 10);
    for (int n = 0; n < 6; ++n) Put16(&zip, 0);
    Put32(&zip, laid.sizes[k]);
    Put32(&zip, laid.sizes[k]);
    Put16(&zip, static_cast<uint32_t>(std::to_string(k).size() + 1));
    for (int n = 0; n < 4; ++n) Put16(&zip, 0);  // extra, comment, disk, internal
    Put32(&zip, 0);
    const bool same = laid.sameStart && k + 1 == laid.sizes.size();
    Put32(&zip, same ? starts[0] : starts[k]);
    PutText(&zip, "m" + std::to_string(k));
  }
  const uint64_t length = zip.size() - directory;
  const uint64_t count = laid.sizes.size();
  if (laid.zip64) {
    const uint64_t end64 = zip.size();
    PutText(&zip, "PK\x06\x06");
    Put64(&zip, 44);
    Put16(&zip, 45);
    Put16(&zip, 45);
    Put32(&zip, 0);
    Put32(&zip, 0);
    Put64(&zip, count);
    Put64(&zip, count);
    Put64(&zip, length);
    Put64(&zip, directory);
    PutText(&zip, "PK\x06\x07");
    Put32(&zip, 0);
    Put64(&zip, end64);
    Put32(&zip, 1);
  }
  PutText(&zip, "PK\x05\x06");
  Put32(&zip, 0);
  Put16(&zip, laid.zip64 ? 0xFFFF : count);
  Put16(&zip, laid.zip64 ? 0xFFFF : count);
  Put32(&zip, laid.zip64 ? 0xFFFFFFFF : length);
  Put32(&zip, laid.zip64 ? 0xFFFFFFFF : directory);
  Put16(&zip, static_cast<uint32_t>(laid.comment.size()));
  PutText(&zip, laid.comment);
  return zip;
}

ScanFile InMemory(const Bytes& bytes) {
  ScanFile file{-1};
  file.memory = bytes.data();
  file.memorySize = bytes.size();
  return file;
}

// A directory record of the given sizes and start (0xFFFFFFFF where extra's
// zip64 field holds the value), name and extra field.
Bytes DirectoryRecord(uint32_t compressed, uint32_t start, const std::string& name,
                      const Bytes& extra, uint32_t disk = 0) {
  Bytes record;
  PutText(&record, "PK\x01\x02");
  Put16(&record, 45);
  Put16(&record, 45);
  for (int n = 0; n < 6; ++n) Put16(&record, 0);
  Put32(&record, compressed);
  Put32(&record, compressed);
  Put16(&record, static_cast<uint32_t>(name.size()));
  Put16(&record, static_cast<uint32_t>(extra.size()));
  Put16(&record, 0);
  Put16(&record, disk);
  Put16(&record, 0);
  Put32(&record, 0);
  Put32(&record, start);
  PutText(&record, name);
  record.insert(record.end(), extra.begin(), extra.end());
  return record;
}

// An extra field of id whose data are the 64-bit values, cut to bytes when given.
Bytes ExtraOf(uint32_t id, const std::vector<uint64_t>& values, size_t bytes = SIZE_MAX) {
  Bytes data;
  for (uint64_t value : values) Put64(&data, value);
  data.resize(std::min(bytes, data.size()));
  Bytes extra;
  Put16(&extra, id);
  Put16(&extra, static_cast<uint32_t>(data.size()));
  extra.insert(extra.end(), data.begin(), data.end());
  return extra;
}

}  // namespace

TEST(PlanZipSplit, ZipsThatRangesReadAsTheOneReader) {
  const uint32_t big = 200000;  // a member that ends near the end record
  const struct {
    const char* name;
    Laid laid;
    bool planned;
  } cases[] = {
      {"plain", {}, true},
      {"a comment", {"", {10, 2000, 30}, false, "said"}, true},
      {"zip64", {"", {10, 2000, 30}, true, ""}, true},
      {"a big last member", {"", {10, big}, false, ""}, true},
      {"data in front", {"MZ", {10, 2000, 30}, false, ""}, false},
      {"no entry", {"", {}, false, ""}, false},
      {"two entries at one start", {"", {10, 2000, 30}, false, "", true}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes zip = LayZip(c.laid);
    ZipPlan plan;
    EXPECT_EQ(c.planned, PlanZipSplit(InMemory(zip), zip.size(), &plan));
    if (!c.planned) continue;
    EXPECT_EQ(c.laid.sizes.size(), plan.entries.size());
    EXPECT_EQ(0u, plan.entries[0].start);
  }
  // The end record's comment must end the file; a cut file has no end.
  Bytes longer = LayZip({});
  longer.push_back(0);
  ZipPlan plan;
  EXPECT_FALSE(PlanZipSplit(InMemory(longer), longer.size(), &plan));
  const Bytes whole = LayZip({});
  const Bytes cut(whole.begin(), whole.end() - 30);
  EXPECT_FALSE(PlanZipSplit(InMemory(cut), cut.size(), &plan));
}

// A range's view, the file up to its end record and then the range's directory and end,
// is itself a zip of the range's entries at their places.
TEST(RangeDirectory, ViewIsAZipOfTheRange) {
  for (const bool zip64 : {false, true}) {
    SCOPED_TRACE(zip64);
    Laid laid;
    laid.sizes = {10, 20, 30, 40, 50};
    laid.zip64 = zip64;
    const Bytes zip = LayZip(laid);
    ZipPlan plan;
    ASSERT_TRUE(PlanZipSplit(InMemory(zip), zip.size(), &plan));
    const std::vector<uint8_t> tail = RangeDirectory(plan, 1, 4);
    ASSERT_FALSE(tail.empty());
    Bytes view(zip.begin(), zip.begin() + static_cast<std::ptrdiff_t>(plan.endAt));
    view.insert(view.end(), tail.begin(), tail.end());
    ZipPlan ranged;
    // Its first entry is not at 0: the view is read as the file is, not planned again.
    PlanZipSplit(InMemory(view), view.size(), &ranged);
    ASSERT_EQ(3u, ranged.entries.size());
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(plan.entries[k + 1].start, ranged.entries[k].start);
  }
}

TEST(CutRanges, ByEntriesOrByWeight) {
  Laid laid;
  laid.sizes.assign(64, 100);
  laid.sizes[10] = 4u << 20;  // one big member weighs as much as all the rest
  const Bytes zip = LayZip(laid);
  ZipPlan plan;
  ASSERT_TRUE(PlanZipSplit(InMemory(zip), zip.size(), &plan));
  ZipCut byEntries;
  byEntries.always = true;
  byEntries.range = 30;
  EXPECT_EQ((std::vector<size_t>{0, 30, 60, 64}), CutRanges(plan, 4, byEntries));
  // By weight, the big member closes a range of its own, and the ranges
  // after it hold at least kLeastRange entries' weight.
  const std::vector<size_t> starts = CutRanges(plan, 4, ZipCut());
  EXPECT_EQ((std::vector<size_t>{0, 11, 28, 45, 62, 64}), starts);
}

// zip64's field gives the values its record leaves unset, in order (the size, the
// compressed size, the start), each bounds-checked as the reader checks it.
TEST(ReadZipEntry, Zip64FieldsAsTheReaderReadsThem) {
  const uint32_t unset = 0xFFFFFFFF;
  const uint64_t far = 5ull << 30;
  Bytes timeThenZip64 = ExtraOf(0x5455, {7}, 5);
  const Bytes zip64 = ExtraOf(1, {far});
  timeThenZip64.insert(timeThenZip64.end(), zip64.begin(), zip64.end());
  const struct {
    const char* name;
    Bytes record;
    bool read;
    uint64_t compressed;
    uint64_t start;
  } cases[] = {
      {"plain", DirectoryRecord(10, 20, "a", {}), true, 10, 20},
      {"zip64 start", DirectoryRecord(10, unset, "a", ExtraOf(1, {far})), true, 10, far},
      {"zip64 sizes and start",
       DirectoryRecord(unset, unset, "a", ExtraOf(1, {far + 1, far + 2, far + 3})), true,
       far + 2, far + 3},
      {"after another field", DirectoryRecord(10, unset, "a", timeThenZip64), true, 10, far},
      {"a field for a value the record has", DirectoryRecord(10, 20, "a", ExtraOf(1, {far})),
       true, 10, 20},
      {"zip64 field too short", DirectoryRecord(unset, unset, "a", ExtraOf(1, {1, 2, 3}, 20)),
       false, 0, 0},
      {"start unset, no field", DirectoryRecord(10, unset, "a", {}), false, 0, 0},
      {"past INT64_MAX", DirectoryRecord(10, unset, "a", ExtraOf(1, {1ull << 63})), false, 0, 0},
      {"a field past the extra",
       DirectoryRecord(10, 20, "a", Bytes{0x01, 0x00, 0x10, 0x00, 0, 0}), false, 0, 0},
      {"bytes left after the fields", DirectoryRecord(10, 20, "a", Bytes{0x99, 0x99, 0}), false,
       0, 0},
      {"another disk", DirectoryRecord(10, 20, "a", {}, 1), false, 0, 0},
      {"a resource fork", DirectoryRecord(10, 20, "__MACOSX/._a", {}), false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZipPlan::Entry entry{};
    ASSERT_EQ(c.read, ReadZipEntry(c.record.data(), c.record.size(), &entry));
    if (!c.read) continue;
    EXPECT_EQ(c.compressed, entry.compressed);
    EXPECT_EQ(c.start, entry.start);
    EXPECT_EQ(c.record.size(), entry.length);
  }
  // The record's own lengths must fill it exactly.
  const Bytes plain = DirectoryRecord(10, 20, "a", {});
  ZipPlan::Entry entry{};
  EXPECT_FALSE(ReadZipEntry(plain.data(), plain.size() - 1, &entry));
}

// A view's end past 4 GiB or of 65,535 entries and more is zip64's: its end record, a
// locator naming it, and an end record whose fields say so; a plain zip's small one stays plain.
TEST(EndedDirectory, Zip64WhereThePlacesDoNotFit) {
  const Bytes records = DirectoryRecord(10, 20, "a", {});
  ZipPlan plan;
  plan.endAt = 5ull << 30;
  const std::vector<uint8_t> view = EndedDirectory(records, 1, plan);
  ASSERT_EQ(records.size() + 56 + 20 + 22, view.size());
  const uint8_t* end64 = view.data() + records.size();
  const auto le64 = [](const uint8_t* at) {
    uint64_t value = 0;
    for (int k = 7; k >= 0; --k) value = value << 8 | at[k];
    return value;
  };
  EXPECT_EQ(0, memcmp(end64, "PK\x06\x06", 4));
  EXPECT_EQ(1u, le64(end64 + 32));
  EXPECT_EQ(records.size(), le64(end64 + 40));
  EXPECT_EQ(plan.endAt, le64(end64 + 48));
  const uint8_t* locator = end64 + 56;
  EXPECT_EQ(0, memcmp(locator, "PK\x06\x07", 4));
  EXPECT_EQ(plan.endAt + records.size(), le64(locator + 8));
  EXPECT_EQ(1u, le64(locator + 16) & 0xFFFFFFFF);
  const Bytes end(locator + 20, view.data() + view.size());
  EXPECT_EQ((Bytes{'P', 'K', 5, 6, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                   0xFF, 0xFF, 0xFF, 0xFF, 0, 0}),
            end);
  plan.endAt = 1000;
  EXPECT_EQ(records.size() + 22, EndedDirectory(records, 1, plan).size());
  EXPECT_EQ(records.size() + 98, EndedDirectory(records, 0xFFFF, plan).size());
}

// A walk over the directory in blocks, across their edges, finds the entries the plan
// parses whole; a zip whose starts do not rise in the directory's order is not read in order.
TEST(ZipInOrder, WalkedInBlocks) {
  Laid laid;
  laid.sizes.assign(30000, 0);  // a directory of more than a block
  laid.zip64 = true;
  const Bytes zip = LayZip(laid);
  ZipPlan plan;
  ASSERT_TRUE(PlanZipSplit(InMemory(zip), zip.size(), &plan));
  ASSERT_GT(plan.directoryLength, 1u << 20);
  EXPECT_TRUE(ZipInOrder(InMemory(zip), plan));
  ZipWalk walk;
  StartZipWalk(InMemory(zip), plan, &walk);
  const uint8_t* record = nullptr;
  ZipPlan::Entry entry{};
  size_t count = 0;
  while (NextZipEntry(&walk, &record, &entry)) {
    ASSERT_LT(count, plan.entries.size());
    EXPECT_EQ(plan.entries[count].start, entry.start);
    EXPECT_EQ(0, memcmp(record, plan.directory.data() + plan.entries[count].at, entry.length));
    ++count;
  }
  EXPECT_FALSE(walk.failed);
  EXPECT_EQ(plan.entries.size(), count);
  for (const bool sameStart : {false, true}) {
    Laid small;
    small.sameStart = sameStart;
    const Bytes other = LayZip(small);
    ZipPlan found;
    ASSERT_TRUE(FindZipDirectory(InMemory(other), other.size(), &found));
    EXPECT_EQ(!sameStart, ZipInOrder(InMemory(other), found));
  }
  // The directory cut short: the walk fails.
  ZipPlan cut = plan;
  cut.directoryLength -= 10;
  EXPECT_FALSE(ZipInOrder(InMemory(zip), cut));
}

// A zip is cut by its size and its members' bytes on average, from a lower size where most
// members are encrypted.
TEST(WorthSplitting, BySizeAndMembers) {
  const struct {
    const char* name;
    uint64_t size;
    size_t members;
    uint64_t compressed;  // each member's
    size_t encrypted;
    bool worth;
  } cases[] = {
      {"2 MiB of 2 KiB members", 2u << 20, 1000, 2048, 0, true},
      {"just under 2 MiB", (2u << 20) - 1, 1000, 2048, 0, false},
      {"tiny members", 8u << 20, 65536, 40, 0, false},
      {"members of 1 KiB", 8u << 20, 8000, 1024, 0, true},
      {"512 KiB, most encrypted", 512u << 10, 200, 2048, 100, true},
      {"512 KiB, fewer encrypted", 512u << 10, 200, 2048, 99, false},
      {"encrypted tiny members", 8u << 20, 65536, 52, 65536, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZipPlan plan;
    for (size_t k = 0; k < c.members; ++k) {
      plan.entries.push_back({k * 100, c.compressed, 0, 0, k < c.encrypted});
    }
    EXPECT_EQ(c.worth, WorthSplitting(plan, c.size));
  }
}
