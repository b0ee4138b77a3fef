// Inside the walk (walk.cc, listing.cc, ahead.cc, list.cc): a directory's
// names as the walk holds them, in passes of a bounded listing, and the
// walker's state that the listing ahead shares.
#ifndef PAKPEEK_SCAN_WALK_LISTING_H_
#define PAKPEEK_SCAN_WALK_LISTING_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/pages.h"
#include "platform/scan_fs.h"
#include "scan/walk/walk.h"

namespace walk {

// The bytes of names the listings of one walk may hold: given, or in test
// builds what PAKPEEK_SCAN_TEST_LISTING_BUDGET says (listing.cc).
size_t ListingBudget(size_t given);

// Test builds count a directory's passes here; elsewhere nothing.
void CountPass(const std::string& name);

// key: the name's first eight bytes as a big-endian number, zeros past
// its end, so that most comparisons of a sort are one of numbers. Names
// hold no zero byte, so the numbers order as the names do.
struct Entry {
  uint64_t key;
  uint32_t at;
  uint32_t length;
  EntryType type;
};

// A listing's names and entries: a directory of millions of files holds
// tens of MiB in them, in mappings of their own so that a scan that ends
// (or is stopped) gives them back to the system, not to a thread's arena.
using Names = std::basic_string<char, std::char_traits<char>, PageAllocator<char>>;
using Entries = std::vector<Entry, PageAllocator<Entry>>;

// One pass of a directory's listing: the names after `after`, sorted.
struct Batch {
  Names names;
  Entries entries;
  size_t next = 0;
  bool complete = false;  // no name past the batch's last
};

// A directory being walked: its node, where its path ends in the walk's
// path, the pass being walked, and the first of its entries not yet
// offered for listing ahead.
struct Level {
  std::shared_ptr<const WalkDir> node;
  size_t pathLength = 0;
  Batch batch;
  size_t aheadAt = 0;
};

// A directory listed ahead of the walk (ahead.cc).
// A list's directory is asked for by its path (no parent): it is listed
// and closed again, only its names and identity kept.
struct Ahead {
  std::shared_ptr<const WalkDir> parent;
  std::string name;
  size_t most = 0;         // bytes of names it may have
  bool taken = false;      // by a lister thread
  bool done = false;       // by the lister
  bool opened = false;     // and listed whole: dir, info and batch hold it
  bool tooMany = false;    // it has more names than most
  bool abandoned = false;  // by the walk: the lister closes what it opens
  ScanDir dir;
  PathInfo info;
  Batch batch;
};

struct Lister {
  const DirSource* source = nullptr;
  std::mutex lock;
  std::condition_variable changed;
  std::deque<std::shared_ptr<Ahead>> queue;  // asked for, not yet taken
  bool ending = false;
  bool follow = false;
  std::vector<std::thread> threads;
};

struct Walker {
  bool follow = false;
  size_t budget = kListingBudgetBytes;  // of the names the stack may hold
  const ItemSink* sink = nullptr;
  WalkCounts* counts = nullptr;
  DirHolder dirs;
  std::vector<Level> stack;
  std::string path;  // of the deepest level
  size_t held = 0;   // bytes of names the stack holds
  const WalkFilters* filters = nullptr;
  size_t rootLength = 0;  // where the path below the starting point begins
  // Listing ahead: none until a directory with directories in it is met,
  // and none for good once its thread could not be started.
  std::unique_ptr<Lister> lister;
  bool noLister = false;
  std::vector<std::shared_ptr<Ahead>> ahead;  // asked for, not yet entered
};

inline std::string_view NameOf(const Batch& batch, const Entry& entry) {
  return std::string_view(batch.names.data() + entry.at, entry.length);
}

inline uint64_t KeyOf(const char* name, size_t length) {
  uint64_t key = 0;
  for (size_t k = 0; k < 8; ++k) {
    key = key << 8 | (k < length ? static_cast<uint8_t>(name[k]) : 0);
  }
  return key;
}

// Adds a name to the end of batch.
inline void AddEntry(Batch* batch, const char* name, size_t length, EntryType type) {
  batch->entries.push_back(Entry{KeyOf(name, length), static_cast<uint32_t>(batch->names.size()),
                                 static_cast<uint32_t>(length), type});
  batch->names.append(name, length);
}

// Sorts batch's names bytewise.
void SortBatch(Batch* batch);

// Called right after a directory is listed (test builds swap entries there).
void AfterListing();

// Gives back names that the levels above level hold but have not walked,
// until a quarter of the budget is free for level's pass.
void MakeRoom(Walker* walker, const Level* level);

// Lists the next pass of dir into level's batch, names after the last
// one of the pass before.
bool ListBatch(Walker* walker, const ScanDir& dir, Level* level, std::string* error);

// Listing ahead (ahead.cc).

constexpr size_t kAhead = 8;  // directories asked for at once

// Starts a lister when there is none yet; false when none can be had
// (and *none is then set, so that no other is tried).
bool StartLister(std::unique_ptr<Lister>* lister, bool* none, bool follow,
                 const DirSource* source);

// Hands ask to the lister.
void Ask(Lister* lister, std::shared_ptr<Ahead> ask);

enum class Awaited { Listed, NotListed, NotTaken };

// Waits for the lister to be done with ask; one that no lister thread has
// taken yet is let go instead.
Awaited AwaitAhead(Lister* lister, Ahead* ask);

// Lets go of an ask: what the lister opened for it is closed, now or
// when the lister is done with it.
void Abandon(Lister* lister, Ahead* ask);

// Ends a lister (its asks let go already).
void StopLister(std::unique_ptr<Lister>* lister);

// Asks for the deepest level's next directories to be listed ahead.
void AskAhead(Walker* walker);

// The directory name of the deepest level as the lister opened and
// listed it, when it was asked for and that listing is one the walk
// would take whole as its first pass; false leaves it to the walk.
bool TakeAhead(Walker* walker, const std::string& name, ScanDir* dir, PathInfo* info,
               Batch* batch);

// Lets go of the asks for the entries of node, or of every ask.
void DropAhead(Walker* walker, const WalkDir* node);

// Ends the lister, its asks let go first.
void EndLister(Walker* walker);

// Whether the filters leave the entry out (walk.cc).
bool LeftOut(const Walker& walker, const std::string& name, const std::string& path,
             EntryType type);

// Whether the globs alone leave it out as an entry of type (walk.cc): for
// a link followed, once it is known what it leads to.
bool GlobsLeaveOut(const Walker& walker, const std::string& name, const std::string& path,
                   EntryType type);

}  // namespace walk

#endif  // PAKPEEK_SCAN_WALK_LISTING_H_
