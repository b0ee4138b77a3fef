// What the scan finds out about one file: the record every printer reads.
#ifndef PAKPEEK_SCAN_RECORD_H_
#define PAKPEEK_SCAN_RECORD_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "header/verdict.h"

struct KeptMembers;  // scan/archive/kept.h

// A file's (or member's) record: the verdict and what was read beside it
// (Judgement, header/verdict.h) first, then what the scan knows of the
// file. The flags and small fields lie together, so that a record (one in
// each of the hand-off's slots) wastes no room on padding: this part's
// open the tail of Judgement's.
struct Record : Judgement {
  bool sizeKnown = false;
  // A file of a walk that was no regular file any more when opened: it is
  // counted as skipped, as the walk counts links and special files.
  bool skipped = false;
  // A file of a walk whose size, known once it is opened, lies outside
  // --min-size and --max-size: unread, and counted as the filters' others.
  bool leftOut = false;
  // -z: opened as an archive; archiveError says why its reading stopped
  // early, when it did.
  bool archive = false;
  std::string path;
  uint64_t size = 0;
  std::string error;  // with Status::Error only
  // --hash: the digests of every byte, as lower-case hex in the order of the
  // list; empty when the bytes could not all be read.
  std::vector<std::string> digests;
  // -z: a member of an archive has the names of the members that lead to
  // it, from the outermost archive in; path stays the file on disk.
  std::vector<std::string> member;
  std::string archiveError;
  // -z, on the record of a file on disk: the records of its members, at
  // every depth, in the order they follow it.
  std::vector<Record> members;
  // -z, read by a worker of the hand-off: the records of its members that
  // come before those in members, kept as they are written (or nullptr).
  // In members, a record with kept and no member names stands for the
  // records kept there.
  std::shared_ptr<KeptMembers> kept;
};

#endif  // PAKPEEK_SCAN_RECORD_H_
