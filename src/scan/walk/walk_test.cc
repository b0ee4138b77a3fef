#include "scan/walk/walk.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_dirs.h"
#include "walk_runs.h"

namespace {

using fake::WalkResult;
using fake::WalkRun;

// How a walk is run: on the test's thread alone, with or without listing
// ahead, or through the hand-off with one worker or many.
struct Threading {
  const char* name;
  bool ordered;
  unsigned jobs;
  bool listAhead;
};
constexpr Threading kThreadings[] = {
    {"here", false, 1, false},
    {"here, listed ahead", false, 1, true},
    {"-j 1", true, 1, true},
    {"-j 8", true, 8, true},
};

WalkResult Walk(const Threading& threading, const WalkRun& run,
                size_t budget = kListingBudgetBytes) {
  const ScanContext scan = fake::FakeScan(threading.jobs, budget, threading.listAhead);
  return threading.ordered ? fake::WalkOrdered(scan, run) : fake::WalkHere(scan, run);
}

class WalkInProcess : public testing::Test {
 protected:
  void SetUp() override { fake::Reset(); }
  // Every directory the walk opened is closed by the end of its run.
  void TearDown() override { EXPECT_EQ(0u, fake::OpenDirectories()); }
};

// A tree of every kind of entry: names out of order (the fake lists them
// backwards), a chain deeper than the directories a thread holds open, a
// directory of more files than the hand-off holds in flight, links to a
// file and back up to the top, a special file and an empty directory.
void LayMixedTree() {
  fake::AddDirectory("t");
  fake::AddFile("t/b.txt", fake::Plain());
  fake::AddFile("t/A", fake::Plain());
  fake::AddDirectory("t/a");
  fake::AddFile("t/a/z", fake::Plain());
  fake::AddFile("t/a/y", std::vector<uint8_t>());
  std::string level = "t/a/deep";
  for (int depth = 0; depth < 40; ++depth) {
    fake::AddDirectory(level);
    fake::AddFile(level + "/f", fake::Plain());
    level += "/d";
  }
  fake::AddLink("t/c-link", "t/b.txt");
  fake::AddSpecial("t/d-fifo");
  fake::AddDirectory("t/e-empty");
  fake::AddLink("t/loop", "t");
  fake::AddDirectory("t/many");
  for (int k = 0; k < 5000; ++k) {
    fake::AddFile("t/many/f" + std::to_string(10000 + k), fake::Plain());
  }
}

// Each level's "d" comes before its "f": the deepest file first.
std::vector<std::string> MixedRecords(bool follow) {
  std::vector<std::string> deep;
  std::string level = "t/a/deep";
  for (int depth = 0; depth < 40; ++depth) {
    deep.insert(deep.begin(), level + "/f: not packed");
    level += "/d";
  }
  std::vector<std::string> expected = {"t/A: not packed"};
  expected.insert(expected.end(), deep.begin(), deep.end());
  expected.push_back("t/a/y: too small");
  expected.push_back("t/a/z: not packed");
  expected.push_back("t/b.txt: not packed");
  if (follow) expected.push_back("t/c-link: not packed");
  if (follow) expected.push_back("t/loop: error: directory loop");
  for (int k = 0; k < 5000; ++k) {
    expected.push_back("t/many/f" + std::to_string(10000 + k) + ": not packed");
  }
  return expected;
}

// The walk gives the same records in the same order however it is run:
// bytewise name order, depth first, links skipped unless followed.
TEST_F(WalkInProcess, SameRecordsAtEveryThreading) {
  LayMixedTree();
  for (const bool follow : {false, true}) {
    const std::vector<std::string> expected = MixedRecords(follow);
    for (const Threading& threading : kThreadings) {
      SCOPED_TRACE(std::string(threading.name) + (follow ? ", --follow" : ""));
      WalkRun run;
      run.paths = {"t"};
      run.follow = follow;
      const WalkResult result = Walk(threading, run);
      EXPECT_EQ("", fake::FirstDifference(expected, result.records));
      // The FIFO, and without --follow the two links.
      EXPECT_EQ(follow ? 1u : 3u, result.skipped);
    }
  }
}

// Paths given: a file, a missing one, a special file, a directory; each
// in its place.
TEST_F(WalkInProcess, PathsGivenInTheirOrder) {
  fake::AddDirectory("d");
  fake::AddFile("d/f", fake::Plain());
  fake::AddFile("p", fake::Plain());
  fake::AddSpecial("fifo");
  fake::AddLink("to-d", "d");
  const std::vector<std::string> expected = {
      "p: not packed", "missing: error: no such file or directory",
      "fifo: error: not a regular file", "d/f: not packed", "to-d/f: not packed", "p: not packed"};
  for (const Threading& threading : kThreadings) {
    SCOPED_TRACE(threading.name);
    WalkRun run;
    run.paths = {"p", "missing", "fifo", "d", "to-d", "p"};
    EXPECT_EQ(expected, Walk(threading, run).records);
  }
}

// -x: a directory on another device is left out, counted as the filters' others, and what
// lies beside it is walked; without -x it is walked as any other.
TEST_F(WalkInProcess, OtherFileSystemLeftOutWithX) {
  fake::AddDirectory("t");
  fake::AddFile("t/a", fake::Plain());
  fake::AddDirectory("t/mnt");
  fake::AddFile("t/mnt/m", fake::Plain());
  fake::AddFile("t/z", fake::Plain());
  fake::SetDevice("t/mnt", 2);
  for (const bool x : {false, true}) {
    for (const Threading& threading : kThreadings) {
      SCOPED_TRACE(std::string(threading.name) + (x ? ", -x" : ""));
      ScanContext scan =
          fake::FakeScan(threading.jobs, kListingBudgetBytes, threading.listAhead);
      scan.filters.oneFileSystem = x;
      WalkRun run;
      run.paths = {"t"};
      const WalkResult result =
          threading.ordered ? fake::WalkOrdered(scan, run) : fake::WalkHere(scan, run);
      std::vector<std::string> expected = {"t/a: not packed", "t/mnt/m: not packed",
                                           "t/z: not packed"};
      if (x) expected.erase(expected.begin() + 1);
      EXPECT_EQ(expected, result.records);
      EXPECT_EQ(x ? 1u : 0u, result.leftOut);
    }
  }
}

// A big directory below a big directory with a listing budget of 64 KiB:
// the one above gives back names it has not walked yet and lists them
// again later, so that the one below is listed in passes of a quarter of
// the budget at least; the order is the one a budget that holds both
// gives, and a budget smaller still only takes more passes.
TEST_F(WalkInProcess, ListingBudgetCutsPassesNotOrder) {
  const std::string pad(36, 'x');
  fake::AddDirectory("big");
  fake::AddDirectory("big/0sub");
  std::vector<std::string> expected;
  for (int k = 0; k < 6000; ++k) {
    const std::string path = "big/0sub/" + std::to_string(10000 + k) + pad;
    fake::AddFile(path, fake::Plain());
    expected.push_back(path + ": not packed");
  }
  for (int k = 0; k < 1500; ++k) {
    const std::string path = "big/" + std::to_string(10000 + k) + pad;
    fake::AddFile(path, fake::Plain());
    expected.push_back(path + ": not packed");
  }
  const struct {
    size_t budget;
    size_t above;      // passes over big, exactly
    size_t belowMost;  // over big/0sub, at most (one more when listed ahead)
  } cases[] = {
      {kListingBudgetBytes, 1, 2},
      // 40-byte names: 240,000 bytes below in passes of at least 8 KiB kept (half
      // of the quarter), 60,000 above, listed again for the half it gave back.
      {64u << 10, 2, 31},
      {8u << 10, 0, 0},
  };
  for (const auto& one : cases) {
    for (const Threading& threading : kThreadings) {
      SCOPED_TRACE(std::string(threading.name) + ", budget " + std::to_string(one.budget));
      const size_t above = fake::ListingsOf("big");
      const size_t below = fake::ListingsOf("big/0sub");
      WalkRun run;
      run.paths = {"big"};
      EXPECT_EQ("", fake::FirstDifference(expected, Walk(threading, run, one.budget).records));
      if (one.above == 0) continue;
      EXPECT_EQ(one.above, fake::ListingsOf("big") - above);
      EXPECT_LE(fake::ListingsOf("big/0sub") - below, one.belowMost);
    }
  }
}

// Entries swapped between the listing of their directory and their opening: a directory
// and a file become links to what lies outside the walk, a file a FIFO, a directory a
// regular file. Without --follow nothing is followed or read: the links and the FIFO are
// skipped, the file that stands where a directory was listed gets its record, and nothing
// of outside/ shows.
TEST_F(WalkInProcess, EntriesSwappedAfterTheListingAreNotFollowed) {
  for (const Threading& threading : kThreadings) {
    SCOPED_TRACE(threading.name);
    fake::Reset();
    fake::AddDirectory("outside");
    fake::AddDirectory("outside/secret-dir");
    fake::AddFile("outside/secret-dir/s1", fake::Plain());
    fake::AddFile("outside/secret", fake::Plain());
    fake::AddDirectory("t");
    fake::AddDirectory("t/a-dir");
    fake::AddFile("t/a-dir/inner", fake::Plain());
    fake::AddFile("t/b-file", fake::Plain());
    fake::AddFile("t/c-file", fake::Plain());
    fake::AddDirectory("t/d-dir");
    fake::AddFile("t/d-dir/inner", fake::Plain());
    fake::AddFile("t/e-file", fake::Plain());
    fake::AddDirectory("stage");
    fake::AddLink("stage/a-dir", "outside/secret-dir");
    fake::AddLink("stage/b-file", "outside/secret");
    fake::AddSpecial("stage/c-file");
    fake::AddFile("stage/d-dir", fake::Plain());
    std::vector<std::pair<std::string, std::string>> renames;
    for (const char* name : {"a-dir", "b-file", "c-file", "d-dir"}) {
      renames.emplace_back(std::string("t/") + name, std::string("moved-") + name);
      renames.emplace_back(std::string("stage/") + name, std::string("t/") + name);
    }
    fake::RenameAfterListing(renames);
    WalkRun run;
    run.paths = {"t"};
    const WalkResult result = Walk(threading, run);
    const std::vector<std::string> expected = {"t/d-dir: not packed", "t/e-file: not packed"};
    EXPECT_EQ(expected, result.records);
    EXPECT_EQ(3u, result.skipped);
  }
}

// A directory replaced by another right after the walk listed it: its files are opened
// inside the directory reached again by its name, which is not the one listed, so each is
// an error record and nothing of the one put in its place is read.
TEST_F(WalkInProcess, DirectoryReplacedAfterItsListing) {
  for (const Threading& threading : kThreadings) {
    SCOPED_TRACE(threading.name);
    fake::Reset();
    fake::AddDirectory("t");
    fake::AddDirectory("t/d");
    fake::AddFile("t/d/a", fake::Plain());
    fake::AddFile("t/d/b", fake::Plain());
    fake::AddFile("t/e", fake::Plain());
    fake::AddDirectory("stage");
    fake::AddDirectory("stage/d");
    fake::AddFile("stage/d/a", fake::Plain());
    fake::AddFile("stage/d/b", fake::Plain());
    fake::RenameAfterListing({{"t/d", "old-d"}, {"stage/d", "t/d"}}, "t/d");
    WalkRun run;
    run.paths = {"t"};
    const std::vector<std::string> expected = {
        "t/d/a: error: directory changed during the walk",
        "t/d/b: error: directory changed during the walk", "t/e: not packed"};
    EXPECT_EQ(expected, Walk(threading, run).records);
  }
}

}  // namespace
