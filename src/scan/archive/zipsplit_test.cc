// Which zips are cut into ranges, what a range's reader finds at the end,
// and where the ranges start.
#include "scan/archive/zipsplit.h"

#include <gtest/gtest.h>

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
