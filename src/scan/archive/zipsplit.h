// One big zip on disk read on several threads. Its central directory says
// where each member's local header starts, so its members are cut into
// ranges of consecutive entries, and each range is read by a reader of its
// own over a view of the file: every byte as it is up to the directory's
// end record, followed by a directory of that range's entries alone and an
// end record for it. Each reader is the same seekable reader of the same
// bytes as the one reader of the whole file, so a member's name, type,
// data and errors come out the same; zipranges.cc reads the ranges, and puts
// their records together in archive order. Anything the view could change
// (zip64 places and sizes in the entries, an end record not at the end,
// data in front, a directory that does not parse whole, entries that share
// a start or run into the end record) keeps the one reader.
#ifndef PAKPEEK_SCAN_ARCHIVE_ZIPSPLIT_H_
#define PAKPEEK_SCAN_ARCHIVE_ZIPSPLIT_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/scan_fs.h"

struct ZipPlan {
  uint64_t endAt = 0;  // where the end record starts: the view's bytes up to it are the file's
  std::vector<uint8_t> directory;  // the central directory's bytes
  struct Entry {
    uint64_t start;  // its local header
    uint32_t at;     // its record in directory
    uint32_t length;
  };
  std::vector<Entry> entries;  // by start, as the reader takes them
};

// The plan of a zip of size bytes that can be read in ranges; false for one
// that must be read by one reader. Reads the file's tail, its directory and
// the local headers of the entries that end near the end record.
bool PlanZipSplit(ScanFile file, uint64_t size, ZipPlan* plan);

// What a reader of entries [from, to) finds at the plan's endAt: their
// directory records as the file stores them, then an end record of them.
// Empty when that view could read as another kind of end (zip64).
std::vector<uint8_t> RangeDirectory(const ZipPlan& plan, size_t from, size_t to);

// How a zip is cut: into about kRangesPerThread ranges for each thread, of
// about equal weight (compressed bytes, and kEntryWeight for each entry),
// each of at least kLeastRange entries' weight; only a zip of at least
// kLeastSplit bytes and of 2 * kLeastRange to kMostSplit entries is cut.
// Test builds (PAKPEEK_SCAN_TEST_HOOKS) read PAKPEEK_SCAN_TEST_ZIP_RANGE
// (entries per range, any zip of two entries or more cut; 0: never cut),
// and with PAKPEEK_SCAN_TEST_ZIP_SAY set write to standard error how each
// zip was read.
struct ZipCut {
  bool never = false;   // every zip by one reader
  bool always = false;  // any zip of two entries or more cut
  size_t range = 0;     // entries per range, when always
  bool say = false;
};
const ZipCut& CurrentZipCut();
constexpr size_t kLeastRange = 16;
constexpr size_t kRangesPerThread = 16;
constexpr uint64_t kEntryWeight = 4096;
constexpr uint64_t kLeastSplit = 4u << 20;
// The ranges' records are put together into one list, which for a moment
// holds them twice: a zip of more entries than this keeps the one reader.
constexpr size_t kMostSplit = 1u << 18;

// The ranges of plan's zip for threads threads: their first entries, then
// the number of entries.
std::vector<size_t> CutRanges(const ZipPlan& plan, unsigned threads, const ZipCut& cut);

// Takes up to want helper threads of the jobs - 1 a run may add to its
// workers at once; returns how many it may start. GiveHelpers gives back.
unsigned TakeHelpers(unsigned want, unsigned jobs);
void GiveHelpers(unsigned count);

// Runs read(k, reader) for every k in [0, ranges), each once, on the
// calling thread (reader 0) and on up to helpers threads more (readers 1
// to helpers), each taking the next k not taken; start(reader) runs first
// on each thread started. Threads that cannot start leave the ranges to
// the others. Returns when every read is done.
void RunRanges(size_t ranges, unsigned helpers, const std::function<void(unsigned)>& start,
               const std::function<void(size_t, unsigned)>& read);

// For the test output of PAKPEEK_SCAN_TEST_ZIP_SAY: "ranges N" or "one reader".
void SayZipRead(const char* how, size_t ranges);

#endif  // PAKPEEK_SCAN_ARCHIVE_ZIPSPLIT_H_
