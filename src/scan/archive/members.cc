// The members of one archive in turn: each regular member read, its
// entries counted against the file's limits, damaged headers passed over
// and a failed reader of the file's own archive replaced by a fresh one.
#include "scan/archive/reader.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "scan/archive/names.h"
#include "scan/archive/sniff.h"
#include "scan/context.h"

namespace archive_read {

// What each entry of an archive counts for against the limits, beside its data.
constexpr uint64_t kEntryCost = 512;

namespace {

// A regular file, or an entry with no file-type bits at all (a cpio or ar
// member of mode 0644, a RAR 5 entry from a Unix host), which extraction
// writes as a regular file too.
bool IsRegular(archive_entry* entry) {
  const mode_t type = archive_entry_filetype(entry);
  return type == AE_IFREG || type == 0;
}

// ReadMember, with a member that runs out of memory an error record of its
// own. No exception passes through libarchive (the callbacks catch theirs),
// so a's reader is left between two of its calls and the archive goes on.
MemberRead ReadMemberOrNoMemory(Reading* reading, archive* a, archive_entry* entry, size_t depth,
                                Record* record) {
  try {
    return ReadMember(reading, a, entry, depth, record);
  } catch (const std::bad_alloc&) {
    record->archiveError.clear();
    record->status = Status::Error;
    record->error = kNoMemory;
    reading->shortOfMemory = true;
    return {true, Failure::NoMemory};
  }
}

// newc cpio keeps a file of several names (hard links) as entries of no
// data for every name but the last, which carries the data; extraction
// gives each name the data. The names before the last are held back, their
// records read as they are, until the data comes: they wait under the
// first name, to which libarchive links the later ones.
struct Linked {
  std::string first;
  std::vector<Record> waiting;
};
using LinkGroups = std::vector<Linked>;

bool NewcCpio(archive* a) {
  const int format = archive_format(a);
  return format == ARCHIVE_FORMAT_CPIO_SVR4_NOCRC || format == ARCHIVE_FORMAT_CPIO_SVR4_CRC;
}

// The first name of the group of hard links whose data comes later, where
// entry is a name of one; empty when it is none.
std::string WaitsForData(archive* a, archive_entry* entry) {
  if (!NewcCpio(a) || archive_entry_nlink(entry) < 2 || archive_entry_size(entry) != 0) {
    return std::string();
  }
  const char* target = archive_entry_hardlink(entry);
  const char* own = archive_entry_pathname(entry);
  return target != nullptr ? target : own != nullptr ? own : std::string();
}

Linked& GroupOf(LinkGroups* groups, const std::string& first) {
  for (Linked& group : *groups) {
    if (group.first == first) return group;
  }
  groups->push_back(Linked{first, {}});
  return groups->back();
}

// The group of names that waited for entry's data, or end.
LinkGroups::iterator WaitingFor(archive* a, archive_entry* entry, LinkGroups* groups) {
  const char* target = archive_entry_hardlink(entry);
  if (!NewcCpio(a) || target == nullptr) return groups->end();
  return std::find_if(groups->begin(), groups->end(),
                      [target](const Linked& group) { return group.first == target; });
}

// The names that waited for the data read into record, given its verdict.
void GiveLinkedNames(Reading* reading, LinkGroups::iterator group, const Record& record,
                     LinkGroups* groups) {
  for (const Record& waiting : group->waiting) {
    Record named = record;
    named.member = waiting.member;
    reading->top->members.push_back(std::move(named));
    HoldRecord(reading, reading->top->members.back());
  }
  groups->erase(group);
}

// The names whose data never came, as extraction leaves them: empty.
void GiveWaitingNames(Reading* reading, LinkGroups* groups) {
  for (Linked& group : *groups) {
    for (Record& waiting : group.waiting) {
      reading->top->members.push_back(std::move(waiting));
      HoldRecord(reading, reading->top->members.back());
    }
  }
  groups->clear();
}

// GNU ar's tables, the symbols' and the long names', which libarchive
// gives as entries and extraction never writes.
bool ArTable(archive* a, const std::string& name) {
  return archive_format(a) == ARCHIVE_FORMAT_AR_GNU &&
         (name == "/" || name == "//" || name == "/SYM64/");
}

// A zip entry's local header may name another file than its directory
// entry does: extraction writes the directory's name (a zip's names are
// those its directory stores), libarchive gives the local header's. The
// entry libarchive read last of the file's own zip is stored, by where it
// starts, at zipNames[zipNext - 1].
std::string ZipDirectoryName(Reading* reading, archive* a, const std::string& shown) {
  if ((archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) != ARCHIVE_FORMAT_ZIP ||
      reading->file == nullptr || reading->file->volumes != nullptr || reading->zipNext == 0 ||
      reading->zipNext > reading->zipNames.size()) {
    return shown;
  }
  const ZipName& stored = reading->zipNames[reading->zipNext - 1];
  constexpr uint32_t kLocalHeader = 30;
  const uint32_t want = kLocalHeader + static_cast<uint32_t>(std::min<size_t>(
                                           stored.bytes.size(), UINT16_MAX));
  std::vector<uint8_t> local(want);
  uint32_t got = 0;
  std::string error;
  if (!ReadAt(reading->file->file, stored.start, local.data(), want, &got, &error) ||
      got != want || memcmp(local.data(), "PK\x03\x04", 4) != 0) {
    return shown;
  }
  const bool same = Le16(local.data() + 26) == stored.bytes.size() &&
                    memcmp(local.data() + kLocalHeader, stored.bytes.data(), stored.bytes.size()) == 0;
  if (same) return shown;
  return stored.utf8 ? stored.bytes : Cp437ToUtf8(stored.bytes);
}

// Whether a reader that opened stands on a compressed stream or a real
// archive: raw input with no compressor is any file at all.
bool IsArchive(archive* a) {
  return archive_format(a) != ARCHIVE_FORMAT_RAW || archive_filter_count(a) > 1;
}

// The damaged headers of one archive: libarchive says ARCHIVE_RETRY for a
// header it cannot read (a tar header whose checksum fails) and, asked for
// the next header again, looks for one past it (a tar reader a block on).
// A stretch of damage runs from the first such header to the next one read.
struct Damage {
  int stretches = 0;
  uint64_t firstAt = 0;   // where the first damaged header is in the archive's data
  std::string after;      // the entry before it, none at the start
  uint64_t skipped = 0;   // bytes skipped over all stretches so far
  bool open = false;      // a stretch not yet ended by a header read
  uint64_t lastAt = 0;    // the header position of the last retry
};

la_int64_t HeaderPosition(archive* a) {
  return std::max<la_int64_t>(0, archive_read_header_position(a));
}

// A header that cannot be read: the stretch it opens or extends is counted,
// its bytes as expansion (a compressed stream of junk expands as its
// members would); false when the reader made no progress past the last one.
bool Retry(Reading* reading, archive* a, const std::string& after, Damage* damage) {
  const uint64_t at = static_cast<uint64_t>(HeaderPosition(a));
  if (damage->open && at <= damage->lastAt) return false;
  if (!damage->open) {
    if (damage->stretches++ == 0) {
      damage->firstAt = at;
      damage->after = after;
    }
    damage->open = true;
  } else {
    damage->skipped += at - damage->lastAt;
    Expand(reading, at - damage->lastAt);
  }
  damage->lastAt = at;
  return true;
}

// The header read after a stretch of damage, at its position (or the end of
// the archive's data, where the stretch ran to it) ends the stretch.
void EndStretch(Reading* reading, uint64_t at, Damage* damage) {
  if (!damage->open) return;
  damage->open = false;
  if (at > damage->lastAt) {
    damage->skipped += at - damage->lastAt;
    Expand(reading, at - damage->lastAt);
  }
}

// What the archive's record says of its damage: where the first damaged
// header was met, and what was skipped; end tells how the last stretch ended.
std::string DamageNote(const Damage& damage, const char* end) {
  std::string note = damage.stretches == 1
                         ? "damaged header at offset " + std::to_string(damage.firstAt)
                         : std::to_string(damage.stretches) +
                               " stretches of damaged headers, the first at offset " +
                               std::to_string(damage.firstAt);
  if (!damage.after.empty()) note += " after " + damage.after;
  note += ": " + std::to_string(damage.skipped) + " bytes skipped";
  if (end != nullptr) note += std::string(", ") + end;
  return note;
}

// The archive's error (none, or the failure that ended it) and its damage.
void SayDamage(const Damage& damage, const char* end, Record* holder) {
  if (damage.stretches == 0) return;
  const std::string note = DamageNote(damage, end);
  holder->archiveError = holder->archiveError.empty() ? note : holder->archiveError + "; " + note;
}

}  // namespace

// Reads every member of a, whose own record is holder (the members'
// records go to the file's record, in order).
void ReadMembers(Reading* reading, archive* a, const std::vector<std::string>& chain, size_t depth,
                 Record* holder, const uint8_t* head, uint32_t headCount) {
  bool first = true;
  LinkGroups links;
  // The fresh reader, once the first one failed, and its input.
  ReaderHold fresh(nullptr, FreeReader);
  Source freshSource;
  std::vector<uint8_t> freshPiece;
  Damage damage;
  std::string last;  // the last entry's name
  const char* end = nullptr;  // how a stretch of damage ended the archive
  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(a, &entry);
    if (status == ARCHIVE_RETRY) {
      holder->archive = true;
      first = false;
      if (!Retry(reading, a, last, &damage)) {
        end = "the reader makes no progress past it";
        break;
      }
      if (!reading->stopped && Expansion(reading) > reading->budget) StopAtLimit(reading);
      if (reading->stopped) {
        holder->archiveError = reading->limit;
        break;
      }
      continue;
    }
    if (damage.open) {
      const bool read = status >= ARCHIVE_WARN || status == ARCHIVE_EOF;
      EndStretch(reading, read ? static_cast<uint64_t>(HeaderPosition(a)) : damage.lastAt,
                 &damage);
      if (status == ARCHIVE_EOF) end = "no header after it";
    }
    if (status == ARCHIVE_EOF) {
      // An archive of no entries (an empty zip or tar.gz) is one still.
      if (first && (IsArchive(a) || WantsOwnZstd(head, headCount))) holder->archive = true;
      break;
    }
    if (first && status >= ARCHIVE_WARN && !IsArchive(a) && !WantsOwnZstd(head, headCount)) {
      return;
    }
    holder->archive = true;
    first = false;
    if (depth == 1 && status >= ARCHIVE_WARN) ++reading->entries;
    // Every entry counts as the size of a tar header, so that an archive
    // of countless empty entries reaches the limit too.
    Expand(reading, kEntryCost);
    if (!reading->stopped && Expansion(reading) > reading->budget) StopAtLimit(reading);
    if (reading->stopped) {
      holder->archiveError = reading->limit;
      break;
    }
    if (status < ARCHIVE_WARN) {
      // A member whose header cannot be read ends the archive: the reader
      // cannot tell where the next one starts.
      holder->archiveError = ArchiveFailure(a, depth == 1 && reading->file != nullptr);
      break;
    }
    const std::string name =
        depth == 1 && archive_format(a) != ARCHIVE_FORMAT_RAW
            ? ZipDirectoryName(reading, a, FileMemberName(reading, a, entry))
            : StreamMemberName(a, entry, head, headCount);
    last = name;
    if (!IsRegular(entry) || ArTable(a, name)) continue;
    Record record;
    record.path = reading->top->path;
    record.member = chain;
    record.member.push_back(name);
    const std::string linked = WaitsForData(a, entry);
    if (!linked.empty()) {
      ReadMemberOrNoMemory(reading, a, entry, depth, &record);
      GroupOf(&links, linked).waiting.push_back(std::move(record));
      continue;
    }
    // A hard link names a member already read.
    if (archive_entry_hardlink(entry) != nullptr && archive_entry_size(entry) == 0) continue;
    if (PastCap(reading)) {
      // The first member past the cap says so in its own record.
      Stop(reading, "more than " + std::to_string(kMaxMembers) + " members");
      holder->archiveError = reading->limit;
      record.error = reading->limit;
      reading->top->members.push_back(std::move(record));
      break;
    }
    const size_t at = TakePlace(reading);
    const MemberRead read = ReadMemberOrNoMemory(reading, a, entry, depth, &record);
    const bool goesOn = read.goesOn;
    // The reader's failure, kept before a password read again may mend the record.
    const std::string failure = goesOn ? std::string() : record.error;
    if (depth == 1 && WantsEachPassword(reading, read.failure)) {
      ReadWithEachPassword(reading, static_cast<size_t>(archive_file_count(a)), at, &record);
    }
    Record& placed = PlaceAt(reading, at);
    placed = std::move(record);
    if (read.failure == Failure::NoMemory) {
      DropPlaceholders(&reading->top->members, at + 1 - reading->settled);
    }
    // The record as read, for the names that waited for its data: once
    // held it may be handed on.
    const auto waiting = WaitingFor(a, entry, &links);
    const Record given = waiting != links.end() ? placed : Record();
    HoldRecord(reading, placed);
    if (waiting != links.end()) GiveLinkedNames(reading, waiting, given, &links);
    if (!goesOn && depth == 1 && reading->file != nullptr &&
        reading->freshReaders < kFreshReaders && !reading->stopped) {
      ++reading->freshReaders;
      freshPiece.resize(kPiece);
      archive_entry* skipped = nullptr;
      const size_t count = static_cast<size_t>(archive_file_count(a));
      fresh = ReaderAtEntry(reading, count, nullptr, &freshSource, &freshPiece, &skipped);
      if (fresh != nullptr) {
        a = fresh.get();
        continue;
      }
    }
    if (!goesOn) {
      // The archive ends with the failure that ended its reader.
      holder->archiveError = failure;
      break;
    }
    if (reading->stopped) break;
  }
  GiveWaitingNames(reading, &links);
  SayDamage(damage, end, holder);
}

}  // namespace archive_read
