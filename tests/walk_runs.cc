// In-process runs of the walk and the hand-off over the fake tree.
#include "walk_runs.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "fake_dirs.h"
#include "scan/inspect.h"
#include "scan/order.h"
#include "scan/walk/walk.h"

namespace fake {

std::string Describe(const Record& record) {
  // The status's numeric value picks the word, so this order must match the enum's; a value beyond
  // the sixth would read past the array.
  static const char* const kStatus[] = {"packed",     "tampered",  "damaged",
                                        "not packed", "too small", "error"};
  // The tree's paths are '/'-separated; a Windows walk joins with '\'.
  std::string line = record.path;
  std::replace(line.begin(), line.end(), '\\', '/');
  line += ": ";
  // Returns before the status is looked up, so a left-out record shows neither status nor error.
  if (record.leftOut) return line + "left out";
  line += kStatus[static_cast<size_t>(record.status)];
  if (record.status == Status::Error) line += ": " + record.error;
  return line;
}

ScanContext FakeScan(unsigned jobs, size_t listingBudget, bool listAhead) {
  ScanContext scan;
  scan.jobs = jobs;
  scan.walk.dirs = &kDirectories;
  scan.walk.listingBudget = listingBudget;
  scan.walk.listAhead = listAhead;
  return scan;
}

namespace {

// Both runs feed their sink through here, so they get the same items in the same order: the paths
// first, then the list. Only SendPath is handed the counts.
void SendAll(const ScanContext& scan, const WalkRun& run, const ItemSink& sink,
             WalkCounts* counts) {
  for (const std::string& path : run.paths) {
    SendPath(path, run.follow, scan.filters, scan.walk, sink, counts);
  }
  if (!run.listPath.empty()) WalkList(run.listPath, false, run.follow, scan.walk, sink);
}

void Take(Record&& record, WalkResult* result) {
  if (record.skipped) {
    ++result->skipped;
  } else {
    result->records.push_back(Describe(record));
  }
}

}  // namespace

WalkResult WalkHere(const ScanContext& scan, const WalkRun& run) {
  WalkResult result;
  WalkCounts counts;
  InspectBuffer buffer;
  // Inspection opens through the same directory source as the walk.
  buffer.dirs.source = scan.walk.dirs;
  ItemSink sink;
  sink.send = [&](WalkItem&& item) {
    // A settled item already carries its record; for the others, inspection fills it in place
    // before Take moves it out.
    if (!item.settled) InspectItem(scan, &item, &buffer, &item.record);
    EXPECT_FALSE(item.directory) << item.record.path;
    Take(std::move(item.record), &result);
  };
  // Nothing to flush, since send finishes each item before it returns.
  sink.flush = [] {};
  SendAll(scan, run, sink, &counts);
  ReleaseDirectories(&buffer.dirs);
  // Added, not assigned, because Take has already counted the records marked skipped.
  result.skipped += counts.skipped.load();
  result.leftOut = counts.leftOut.load();
  return result;
}

WalkResult WalkOrdered(const ScanContext& scan, const WalkRun& run) {
  WalkResult result;
  WalkCounts counts;
  OrderedRoles roles;
  // Runs on the walker thread, so it touches only counts; result is left to take, on the calling
  // thread.
  roles.walk = [&](const ItemSink& sink) { SendAll(scan, run, sink, &counts); };
  roles.take = [&](Record&& record) { Take(std::move(record), &result); };
  roles.idle = [] {};
  roles.stop = [](const char* why) { ADD_FAILURE() << why; };
  roles.counts = &counts;
  RunOrdered(scan, roles);
  result.skipped += counts.skipped.load();
  result.leftOut = counts.leftOut.load();
  return result;
}

std::string FirstDifference(const std::vector<std::string>& expected,
                            const std::vector<std::string>& got) {
  // Runs to the longer length, so a missing tail counts as a difference: expected {a, b} against
  // {a} gives "record 1: expected b, got (none)".
  for (size_t k = 0; k < expected.size() || k < got.size(); ++k) {
    const std::string want = k < expected.size() ? expected[k] : "(none)";
    const std::string have = k < got.size() ? got[k] : "(none)";
    if (want != have) {
      return "record " + std::to_string(k) + ": expected " + want + ", got " + have;
    }
  }
  return "";
}

std::vector<uint8_t> Plain() { return std::vector<uint8_t>(300, 2); }

}  // namespace fake
