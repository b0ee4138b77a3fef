// One big zip on disk read on several threads. Its central directory says
// where each member's local header starts, so its members are cut into
// ranges of consecutive entries, and each range is read by a reader of its
// own over a view of the file: every byte as it is up to the directory's
// end record, followed by a directory of that range's entries alone and an
// end record for it. Each reader is the same seekable reader of the same
// bytes as the one reader of the whole file, so a member's name, type,
// data and errors come out the same; zipranges.cc reads the ranges, and puts
// their records together in archive order. zip64 places and sizes (the zip64
// end record and its locator, the 0x0001 extra field of the directory's
// entries) are read as the reader reads them, each field checked against the
// file; anything else the view could change (an end record not at the end,
// data in front, a directory that does not parse whole, entries that share a
// start or run into the end record) keeps the one reader. A zip of more
// entries than the ranges' records may hold at once is read in order, one
// range after the other, its directory walked in blocks (ZipWalk), so that
// no reader holds more than a range's directory.
#ifndef PAKPEEK_SCAN_ARCHIVE_ZIPSPLIT_H_
#define PAKPEEK_SCAN_ARCHIVE_ZIPSPLIT_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/scan_fs.h"

struct ZipPlan {
  uint64_t endAt = 0;  // where the end record starts: the view's bytes up to it are the file's
  bool zip64 = false;  // the file has a zip64 end record
  uint64_t count = 0;  // the entries the end record declares
  uint64_t directoryAt = 0;
  uint64_t directoryLength = 0;
  std::vector<uint8_t> directory;  // the central directory's bytes (not when walked)
  struct Entry {
    uint64_t start;       // its local header
    uint64_t compressed;  // its data's bytes
    uint32_t at;          // its record in directory
    uint32_t length;
    bool encrypted;
  };
  std::vector<Entry> entries;  // by start, as the reader takes them
};

// The plan of a zip of size bytes that can be read in ranges; false for one
// that must be read by one reader. Reads the file's tail, its directory and
// the local headers of the entries that end near the end record.
bool PlanZipSplit(ScanFile file, uint64_t size, ZipPlan* plan);

// The directory's place and count from the end records of a zip of size
// bytes (plan's endAt to directoryLength); false for one the ranges do not
// read. PlanZipSplit starts with it.
bool FindZipDirectory(ScanFile file, uint64_t size, ZipPlan* plan);

// The directory entry of record[0, length): its start, its data's size and
// whether it is encrypted, zip64's extra field read where the record's own
// fields say 0xFFFFFFFF; false for one the ranges do not read (another disk,
// a resource fork, an extra field that runs past its record, a zip64 field
// missing or too short).
bool ReadZipEntry(const uint8_t* record, size_t length, ZipPlan::Entry* entry);

// A walk over a directory too large to hold, in blocks: each entry's record
// (valid until the next step) and what it says.
struct ZipWalk {
  ScanFile file{-1};
  uint64_t at = 0;   // the file's next byte to read
  uint64_t end = 0;  // the directory's end
  std::vector<uint8_t> block;
  size_t from = 0;  // the block's unread bytes
  size_t to = 0;
  bool failed = false;
};
void StartZipWalk(ScanFile file, const ZipPlan& plan, ZipWalk* walk);

// The next entry's record and what it says; false at the directory's end
// or when it cannot be read or parsed (failed set).
bool NextZipEntry(ZipWalk* walk, const uint8_t** record, ZipPlan::Entry* entry);

// Whether the zip of plan (FindZipDirectory's), walked whole, can be read in
// order: its count of entries, parsed, their starts rising from 0 in the
// order of the directory (the reader's order), each one's data ending
// before the end record.
bool ZipInOrder(ScanFile file, const ZipPlan& plan);

// What a reader finds after the file's bytes up to endAt: the directory
// records of count entries, then an end record of them (zip64's, with its
// locator, where the file has one or the places do not fit a plain one).
// Empty when that view could read as another kind of end.
std::vector<uint8_t> EndedDirectory(std::vector<uint8_t> records, uint64_t count,
                                    const ZipPlan& plan);

// What a reader of entries [from, to) finds at the plan's endAt: their
// directory records as the file stores them, then an end record of them.
// Empty when that view could read as another kind of end.
std::vector<uint8_t> RangeDirectory(const ZipPlan& plan, size_t from, size_t to);

// How a zip is cut: into about kRangesPerThread ranges for each thread, of
// about equal weight (compressed bytes, and kEntryWeight for each entry),
// each of at least kLeastRange entries' weight; only a zip of 2 *
// kLeastRange to kMostSplit entries that WorthSplitting finds big enough is
// cut.
// Test builds (PAKPEEK_SCAN_TEST_HOOKS) read PAKPEEK_SCAN_TEST_ZIP_RANGE
// (entries per range, any zip of two entries or more cut; 0: never cut),
// with PAKPEEK_SCAN_TEST_ZIP_IN_ORDER set read every zip they cut in order,
// one range after the other, and with PAKPEEK_SCAN_TEST_ZIP_SAY set write to
// standard error how each zip was read.
struct ZipCut {
  bool never = false;    // every zip by one reader
  bool always = false;   // any zip of two entries or more cut
  bool inOrder = false;  // and read in order
  size_t range = 0;      // entries per range, when always
  bool say = false;
};
const ZipCut& CurrentZipCut();
constexpr size_t kLeastRange = 16;
constexpr size_t kRangesPerThread = 16;
constexpr uint64_t kEntryWeight = 4096;
// Measured at -j 15 against -j 1 (zips of small files): a zip of members
// with a password gains from about 512 KiB (1.6x to 2x at 0.9 to 1.8 MiB), one
// without from about 2 MiB (1.7x at 3.6 MiB); members of less than about
// 1 KiB on average gain nothing at any count (the records' keeping and
// printing, on one thread, outweigh their reading).
constexpr uint64_t kLeastSplit = 2u << 20;
constexpr uint64_t kLeastEncryptedSplit = 512u << 10;
constexpr uint64_t kLeastMemberBytes = 1024;
// The ranges' records are put together into one list, which for a moment
// holds them twice: a zip of more entries than this is read in order, one
// range of kInOrderRange entries after the other.
constexpr size_t kMostSplit = 1u << 18;
constexpr size_t kInOrderRange = 16384;

// Whether the planned zip of size bytes gains from being cut: by its size
// and its members' compressed bytes on average, the lower bound where
// most members are encrypted.
bool WorthSplitting(const ZipPlan& plan, uint64_t size);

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
