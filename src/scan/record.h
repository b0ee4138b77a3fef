// What the scan finds out about one file: the record every printer reads.
#ifndef PAKPEEK_SCAN_RECORD_H_
#define PAKPEEK_SCAN_RECORD_H_

#include <cstdint>
#include <string>
#include <vector>

#include "header/header.h"

// Where headers are looked for.
enum class ScanMode : uint8_t {
  HeadAndTail,  // the first and the last 65528 bytes
  Window,       // the first 65528 bytes, first magic only: pakpeek's rule
  Whole,        // every byte of the file
};

enum class Status : uint8_t { Packed, NotPacked, TooSmall, Error };

// Which part of the file a header lies in.
enum class Where : uint8_t { Head, Tail, Body };

// One magic found, for the --whole listing. hasChecksum is false below
// version 10, where there is nothing to compare.
struct Candidate {
  uint64_t offset = 0;
  bool hasChecksum = false;
  bool checksumOk = false;
};

// The chosen header of a packed file.
struct FoundHeader {
  uint64_t offset = 0;
  Where where = Where::Head;
  HeaderFields fields;
};

struct Record {
  std::string path;
  Status status = Status::Error;
  std::string error;  // with Status::Error only
  bool sizeKnown = false;
  uint64_t size = 0;
  FoundHeader header;  // with Status::Packed only
  bool rtm32Stub = false;
  // --whole: the magics found, in file order, at most kMaxListed of them;
  // candidatesOmitted counts the rest.
  std::vector<Candidate> candidates;
  uint64_t candidatesOmitted = 0;
  // A path given that turned out to name a directory: no record of its
  // own, its walk stands in its place.
  bool isDirectory = false;
  // -z: a member of an archive has the names of the members that lead to
  // it, from the outermost archive in; path stays the file on disk.
  std::vector<std::string> member;
  // -z: opened as an archive; archiveError says why its reading stopped
  // early, when it did.
  bool archive = false;
  std::string archiveError;
  // -z, on the record of a file on disk: the records of its members, at
  // every depth, in the order they follow it.
  std::vector<Record> members;
};

// A file full of magics would otherwise list without bound.
constexpr size_t kMaxListed = 100000;

// True when a decoded header carries a checksum and it matches.
inline bool ChecksumMatches(const HeaderFields& fields) {
  return fields.version >= 10 && fields.storedChecksum == fields.computedChecksum;
}

#endif  // PAKPEEK_SCAN_RECORD_H_
