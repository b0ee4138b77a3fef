// scan/archive: where bytes come from when they are not a file read by
// offset: archive members through libarchive (archive.cc and the files of
// the reader beside it, which share reader.h, the only code that includes
// it; archive-none.cc where it is not built) and the windows kept
// as a stream passes (stream.cc). It calls inspect.h for each member's
// verdict and platform/scan_fs.h for the archive file's bytes.
//
// Archives read as streams, in memory: each regular member of an archive
// is inspected as a file is, a member that is an archive itself is opened
// in turn, and nothing is ever written or opened by a member's name.
#ifndef PAKPEEK_SCAN_ARCHIVE_ARCHIVE_H_
#define PAKPEEK_SCAN_ARCHIVE_ARCHIVE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/scan_fs.h"
#include "scan/inspect.h"

struct ArchiveSettings {
  bool enabled = false;  // -z
  unsigned depth = 4;    // archives opened inside one another, the file's own included
  std::vector<std::string> passwords;  // tried in order
  // What one file on disk may expand to, its nested archives included: at
  // most maxExpand bytes, and (unless maxRatio is 0) at most maxRatio times
  // its own size once past kRatioFloor.
  uint64_t maxExpand = 4ull << 30;
  uint64_t maxRatio = 200;
  // What all workers' decoders may hold together (dictionaries and windows
  // their streams declare); a stream needing more is an archive error.
  uint64_t maxMemory = 1ull << 30;
};

struct ScanContext;

// Expansion up to this many bytes is never cut off by the ratio.
constexpr uint64_t kRatioFloor = 64ull << 20;

// A file on disk whose member records are held whole (no keep in its
// turn: bytes in memory inspected by the library) yields at most this many.
constexpr uint64_t kMaxMembers = 1000000;

// The hand-off's say over a file being read, set by a worker in its buffer
// for the files it reads (InspectBuffer::turn; none set: nothing waits).
// first tells whether the printer waits for this file's records now; hold
// is called as the file's member records grow by bytes, and returns when
// they may be held (at once for the first); keep, when set, is given each
// member's record once its place in the output is settled, to keep as it
// will be written (the record is then let go, and the file's kept records
// come before its members).
struct FileTurn {
  bool (*first)(void* context) = nullptr;
  void (*hold)(void* context, uint64_t bytes) = nullptr;
  void (*keep)(void* context, const Record& record, KeptMembers* kept) = nullptr;
  void* context = nullptr;
};

// Whether this build can read archives (not the Windows builds).
bool ArchivesSupported();

// Whether archives can be read now, the reader's library loaded by the
// first call; false, with why, when they cannot be.
bool ArchivesReady(std::string* why);

// The program's process made ready for archives read on many threads, once
// before any worker starts: members' times are then turned into local time
// without the zone file read again each time. The library leaves its
// host's process as it is, which costs time only.
void PrepareProcessForArchives();

// Whether a file whose first and last bytes are head and tail (the same
// bytes for a short file) looks like something the archive reader reads:
// a container's or a compressor's signature at its place, a tar header
// whose checksum holds, or, when a tail is given (a file on disk, not a
// member), a program with a zip directory at its end or a 7z or rar
// signature in its head (a self-extracting archive). Pure.
bool LooksLikeArchive(const uint8_t* head, uint32_t headCount, const uint8_t* tail,
                      uint32_t tailCount);

// With -z, reads the open regular file of size bytes as an archive when it
// looks like one, and appends the records of its members to
// record->members, as scan says (its mode, -z's limits and passwords, the
// digests); laid is the bytes InspectFile read in the default mode (head
// and tail as ChooseFromWindows takes them), or nullptr to read them
// again. Failures become records; nothing ends the process.
void InspectArchive(const ScanContext& scan, ScanFile file, uint64_t size, const uint8_t* laid,
                    InspectBuffer* buffer, Record* record);

// With -z, reads a stream that can be read only once (standard input) as
// a member is read: its windows, digests and verdict into record, and its
// members after it when it is an archive. False where this build reads no
// archives, and nothing was read.
bool InspectArchiveStream(const ScanContext& scan, const ReadNext& next, InspectBuffer* buffer,
                          Record* record);

#endif  // PAKPEEK_SCAN_ARCHIVE_ARCHIVE_H_
