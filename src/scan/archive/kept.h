// The member records of a file kept as they are made, in the form the run
// writes them: each record's listing (its line of output, its message for
// standard error, or its JSON line for the library's caller) and its
// counts, so that an archive of a million members waiting for its turn at
// the printer holds bytes, not records. Runs of listings are compressed in
// memory (zlib); nothing is written anywhere.
#ifndef PAKPEEK_SCAN_ARCHIVE_KEPT_H_
#define PAKPEEK_SCAN_ARCHIVE_KEPT_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "scan/print/summary.h"

// Where a record's listing goes.
enum class ListedTo : uint8_t { Nowhere, Output, StandardError, Caller };

struct KeptMembers {
  // Listings, each its destination, its length (four bytes, little-endian)
  // and its bytes: compressed runs, then the run still open.
  std::vector<std::string> packed;
  std::string open;
  Tally tally;          // the members' counts
  bool found = false;   // a member found something (-q)
};

// Appends one listing; may throw std::bad_alloc.
void KeepListing(KeptMembers* kept, ListedTo to, const std::string& bytes);

// Appends the listings of from (kept apart) and its counts; from is then
// emptied. Throws std::bad_alloc, both as they were, for want of memory.
void AppendKept(KeptMembers* kept, KeptMembers* from);

// Compresses the run still open when it is long enough to gain by it.
void FinishKept(KeptMembers* kept);

// The bytes the kept listings take.
uint64_t KeptBytes(const KeptMembers& kept);

// Calls each with every listing, in order, until it returns false. Throws
// std::bad_alloc when a run cannot be unpacked for want of memory.
void EachKept(const KeptMembers& kept,
              const std::function<bool(ListedTo to, const std::string& bytes)>& each);

#endif  // PAKPEEK_SCAN_ARCHIVE_KEPT_H_
