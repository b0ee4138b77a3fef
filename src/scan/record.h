// What the scan finds out about one file: the record every printer reads.
#ifndef PAKPEEK_SCAN_RECORD_H_
#define PAKPEEK_SCAN_RECORD_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "header/header.h"

struct KeptMembers;  // scan/archive/kept.h

// Where headers are looked for.
enum class ScanMode : uint8_t {
  HeadAndTail,  // the first and the last 65528 bytes
  Window,       // the first 65528 bytes, first magic only: pakpeek's rule
  Whole,        // every byte of the file
  Deep,         // both windows, headers without their magic looked for in all of them
};

// packed: a sound header with its magic. tampered: a sound header whose
// magic or early block was overwritten, or such an early block alone.
// damaged: a header with its magic and codes in use whose checksum fails,
// or whose lengths do not fit though its checksum holds; or an intact early
// block with no header anywhere in the file.
enum class Status : uint8_t { Packed, Tampered, Damaged, NotPacked, TooSmall, Error };

enum class Damage : uint8_t { None, Checksum, Lengths, HeaderMissing };

// What was overwritten in a tampered file.
enum class TamperKind : uint8_t { HeaderMagic, EarlyMagic, EarlySizes };

struct Tamper {
  TamperKind what = TamperKind::HeaderMagic;
  uint64_t offset = 0;
  uint8_t found[4] = {0, 0, 0, 0};  // the four bytes in the magic's place
};

// Which part of the file a header lies in.
enum class Where : uint8_t { Head, Tail, Body };

// One magic found, for the --whole listing. hasChecksum is false below
// version 10, where there is nothing to compare.
struct Candidate {
  uint64_t offset = 0;
  bool hasChecksum = false;
  bool checksumOk = false;
};

// The chosen header of a packed, tampered or damaged file.
struct FoundHeader {
  uint64_t offset = 0;
  Where where = Where::Head;
  uint8_t magic[4] = {0x55, 0x50, 0x58, 0x21};  // as found: "UPX!" when intact
  HeaderFields fields;
};

// An early block's own fields, shown when the file has no header.
struct EarlyFields {
  uint64_t offset = 0;
  uint8_t magic[4] = {0, 0, 0, 0};
  uint8_t version = 0;
  uint8_t format = 0;
  uint32_t originalSize = 0;
};

struct Record {
  std::string path;
  Status status = Status::Error;
  // The flags and small fields lie together, so that a record (one in each
  // of the hand-off's slots) wastes no room on padding.
  bool sizeKnown = false;
  // With Status::Packed and Damaged, and with Tampered unless only an
  // early block was found (hasHeader false).
  bool hasHeader = false;
  Damage damage = Damage::None;  // with Status::Damaged only
  // Tampered without a header outside --whole: it may lie between the windows.
  bool headerBeyondWindows = false;
  // Damaged with Damage::HeaderMissing: the early block that stands alone
  // (early, below).
  bool hasEarly = false;
  // The header's format is no program of the file's kind: a program inside
  // another file (with a header only).
  bool embedded = false;
  bool rtm32Stub = false;
  // A file of a walk that was no regular file any more when opened: it is
  // counted as skipped, as the walk counts links and special files.
  bool skipped = false;
  // -z: opened as an archive; archiveError says why its reading stopped
  // early, when it did.
  bool archive = false;
  uint64_t size = 0;
  std::string error;  // with Status::Error only
  // --hash: the digests of every byte, as lower-case hex in the order of the
  // list; empty when the bytes could not all be read.
  std::vector<std::string> digests;
  FoundHeader header;            // when hasHeader
  std::vector<Tamper> tamper;    // with Status::Tampered only
  uint64_t magicOnly = 0;        // with Status::NotPacked: magics that start no header
  EarlyFields early;             // when hasEarly
  // The packer's release as the windows name it ("3.96"), or empty.
  std::string release;
  // --whole: the magics found, in file order, at most kMaxListed of them;
  // candidatesOmitted counts the rest.
  std::vector<Candidate> candidates;
  uint64_t candidatesOmitted = 0;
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

// A file full of magics would otherwise list without bound.
constexpr size_t kMaxListed = 100000;

// True for the statuses that say a header (or an early block) was found.
inline bool FoundSomething(Status status) {
  return status == Status::Packed || status == Status::Tampered || status == Status::Damaged;
}

// True when a decoded header carries a checksum and it matches.
inline bool ChecksumMatches(const HeaderFields& fields) {
  return fields.version >= 10 && fields.storedChecksum == fields.computedChecksum;
}

#endif  // PAKPEEK_SCAN_RECORD_H_
