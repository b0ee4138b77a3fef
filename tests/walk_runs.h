// In-process runs of the walk over the tree of fake_dirs.h: on the test's
// thread alone (the walk, then each item's opening and inspection, as a
// run with no thread to spare does), or through the ordered hand-off with
// its walker thread and workers. Each gives the records in the order they
// come, one line each, so that both are held to one expectation.
#ifndef PAKPEEK_TESTS_WALK_RUNS_H_
#define PAKPEEK_TESTS_WALK_RUNS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "scan/context.h"
#include "scan/record.h"

namespace fake {

// A record as one line: "path: not packed", "path: error: message", its
// path '/'-separated on every system.
std::string Describe(const Record& record);

// What a run is given: paths (SendPath each), then a list's names.
struct WalkRun {
  std::vector<std::string> paths;
  std::string listPath;  // a list on disk, or none
  bool follow = false;
};

// The records as the printers show them: those marked skipped (a walk's
// file that was no regular file any more when opened) only counted, with
// what the walk skipped itself.
struct WalkResult {
  std::vector<std::string> records;
  uint64_t skipped = 0;
  uint64_t leftOut = 0;
};

// A scan's settings over the fake tree: jobs workers, the listing budget
// given, listing ahead on threads of the walk's own or not.
ScanContext FakeScan(unsigned jobs, size_t listingBudget, bool listAhead);

// The walk and every item's inspection on this thread (paths only).
WalkResult WalkHere(const ScanContext& scan, const WalkRun& run);

// The walk through RunOrdered, records taken on this thread.
WalkResult WalkOrdered(const ScanContext& scan, const WalkRun& run);

// Where two lists of records part: the first record that differs, or that
// one list lacks, with its index; "" when they are the same.
std::string FirstDifference(const std::vector<std::string>& expected,
                            const std::vector<std::string>& got);

// 300 bytes of one value, which no header reads as packed.
std::vector<uint8_t> Plain();

}  // namespace fake

#endif  // PAKPEEK_TESTS_WALK_RUNS_H_
