// The summary: counts over all records, and its table.
#ifndef PAKPEEK_SCAN_PRINT_SUMMARY_H_
#define PAKPEEK_SCAN_PRINT_SUMMARY_H_

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "scan/record.h"

struct Tally {
  uint64_t files = 0;
  uint64_t packed = 0;
  uint64_t tampered = 0;
  uint64_t damaged = 0;
  uint64_t notPacked = 0;
  uint64_t tooSmall = 0;
  uint64_t errors = 0;
  uint64_t checksumMismatches = 0;
  uint64_t skipped = 0;
  // With a walk filter: the entries it left out, a row after skipped.
  bool filtered = false;
  uint64_t excluded = 0;
  std::map<std::string, uint64_t> formats;  // of the files with a header, by name
  std::map<std::string, uint64_t> methods;
  std::map<int, uint64_t> versions;
  // Headers that are no program of their file's kind, and the packer's
  // releases the files name (files and members alike).
  uint64_t embedded = 0;
  std::map<std::string, uint64_t> releases;
  // With -z: records opened as archives, members by status (the rows above
  // count files on disk; formats, methods and versions count both), and
  // archives whose reading stopped early.
  bool archives = false;
  uint64_t archivesOpened = 0;
  uint64_t members = 0;
  std::map<Status, uint64_t> memberStatuses;
  uint64_t archiveErrors = 0;
};

void CountRecord(const Record& record, Tally* tally);

// Adds the counts of from (made apart, of an archive's members) to tally.
void AddTally(const Tally& from, Tally* tally);

// Rows of counts by name, most first, then by name (versions by number).
std::vector<std::pair<std::string, uint64_t>> RankedCounts(
    const std::map<std::string, uint64_t>& counts);
std::vector<std::pair<std::string, uint64_t>> RankedCounts(const std::map<int, uint64_t>& counts);

// The summary as a table of label and count lines, the counts in one
// right-aligned column.
std::string SummaryTable(const Tally& tally);

// The summary as CSV of two columns, key and count, under a header row:
// the totals by their JSON keys, then "format:NAME", "method:NAME",
// "version:N" and "release:N.NN".
std::string SummaryCsv(const Tally& tally);

// The summary as one JSON Lines object.
std::string SummaryJson(const Tally& tally);

#endif  // PAKPEEK_SCAN_PRINT_SUMMARY_H_
