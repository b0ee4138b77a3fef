// The walk: paths given, lists of names, directories depth first in
// bytewise name order, each directory opened inside its parent.
#include "scan/walk/walk.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/scan_fs.h"
#include "scan/walk/filter.h"

#ifdef PAKPEEK_SCAN_TEST_HOOKS
#include <cstdio>
#include <cstdlib>
#endif

namespace {

// The names of a directory are held in one buffer of at most this many
// bytes across the directories being walked. A directory with more is
// listed in several passes, each keeping the smallest names after the last
// pass's, so that the order stays bytewise over the whole directory and
// memory stays bounded. Each pass reads the whole directory, so a pass
// must hold a fair share of it: a listing gets at least a quarter of the
// budget, the names that the directories above it hold but have not
// walked yet cut back for it (read again by a later pass of theirs).
constexpr size_t kListingBudgetBytes = 16u << 20;

#ifdef PAKPEEK_SCAN_TEST_HOOKS
// Test builds only: PAKPEEK_SCAN_TEST_LISTING_BUDGET sets the budget in
// bytes, so that a test shows passes and cuts with few names; with
// PAKPEEK_SCAN_TEST_PASSES set, the number of passes over each directory
// named in it (by its name in its parent) is written to standard error.
size_t ListingBudget() {
  static const size_t budget = [] {
    const char* set = std::getenv("PAKPEEK_SCAN_TEST_LISTING_BUDGET");
    return set == nullptr ? kListingBudgetBytes : static_cast<size_t>(std::strtoull(set, nullptr, 10));
  }();
  return budget;
}

void CountPass(const std::string& name) {
  const char* counted = std::getenv("PAKPEEK_SCAN_TEST_PASSES");
  if (counted == nullptr) return;
  static std::vector<std::pair<std::string, size_t>> passes;
  static bool reported = false;
  if (!reported) {
    reported = true;
    std::atexit([] {
      for (const auto& [directory, count] : passes) {
        std::fprintf(stderr, "%s: %zu passes\n", directory.c_str(), count);
      }
    });
  }
  for (auto& [directory, count] : passes) {
    if (directory == name) {
      ++count;
      return;
    }
  }
  const std::string wanted = std::string(",") + counted + ",";
  if (wanted.find("," + name + ",") != std::string::npos) passes.emplace_back(name, 1);
}
#else
size_t ListingBudget() { return kListingBudgetBytes; }
void CountPass(const std::string&) {}
#endif

// key: the name's first eight bytes as a big-endian number, zeros past
// its end, so that most comparisons of a sort are one of numbers. Names
// hold no zero byte, so the numbers order as the names do.
struct Entry {
  uint64_t key;
  uint32_t at;
  uint32_t length;
  EntryType type;
};

// One pass of a directory's listing: the names after `after`, sorted.
struct Batch {
  std::string names;
  std::vector<Entry> entries;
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

// Listing ahead. While the walk hands out the files of one directory, a
// thread of its own opens and lists the next few directories that the
// walk will enter, each inside its parent as the walk would, so that the
// system's listing (on a tree of small files, as long as the rest of the
// walk's work) runs beside the walk. A directory listed ahead is taken
// as the walk's own first pass only when the walk would have listed it
// whole; anything else (a failed open, a listing too large) is left for
// the walk to do as it does without this.
constexpr size_t kAhead = 8;                // directories asked for at once
constexpr size_t kAheadBytes = 1u << 20;    // of names, at most, in one
// Threads that list ahead: a listing can cost more than handing out its
// names (ext4's, which sorts by hash on every read), so one for each four
// processors, up to four.
constexpr unsigned kMostListers = 4;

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
  std::mutex lock;
  std::condition_variable changed;
  std::deque<std::shared_ptr<Ahead>> queue;  // asked for, not yet taken
  bool ending = false;
  bool follow = false;
  std::vector<std::thread> threads;
};

struct Walker {
  bool follow = false;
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

std::string_view NameOf(const Batch& batch, const Entry& entry) {
  return std::string_view(batch.names.data() + entry.at, entry.length);
}

uint64_t KeyOf(const char* name, size_t length) {
  uint64_t key = 0;
  for (size_t k = 0; k < 8; ++k) {
    key = key << 8 | (k < length ? static_cast<uint8_t>(name[k]) : 0);
  }
  return key;
}

// Adds a name to the end of batch.
void AddEntry(Batch* batch, const char* name, size_t length, EntryType type) {
  batch->entries.push_back(Entry{KeyOf(name, length), static_cast<uint32_t>(batch->names.size()),
                                 static_cast<uint32_t>(length), type});
  batch->names.append(name, length);
}

void SortBatch(Batch* batch) {
  std::sort(batch->entries.begin(), batch->entries.end(),
            [batch](const Entry& a, const Entry& b) {
              if (a.key != b.key) return a.key < b.key;
              return NameOf(*batch, a) < NameOf(*batch, b);
            });
}

// Keeps the smaller half of the names; the largest kept becomes the ceiling.
void Halve(Batch* batch, std::string* ceiling) {
  SortBatch(batch);
  batch->entries.resize(std::max<size_t>(1, batch->entries.size() / 2));
  std::string names;
  for (Entry& entry : batch->entries) {
    const std::string_view name = NameOf(*batch, entry);
    entry.at = static_cast<uint32_t>(names.size());
    names.append(name.data(), name.size());
  }
  batch->names.swap(names);
  const std::string_view last = NameOf(*batch, batch->entries.back());
  ceiling->assign(last.data(), last.size());
}

#ifdef PAKPEEK_SCAN_TEST_HOOKS
// Test builds only: PAKPEEK_SCAN_TEST_RENAMES holds lines in pairs, "from"
// and "to". Right after the first directory is listed each from is
// renamed to its to, so that a test swaps entries between a listing and
// their opening without leaving the race to chance.
void AfterListing() {
  static bool done = false;
  const char* renames = std::getenv("PAKPEEK_SCAN_TEST_RENAMES");
  if (done || renames == nullptr) return;
  done = true;
  std::vector<std::string> lines(1);
  for (const char* c = renames; *c != 0; ++c) {
    if (*c == '\n') {
      lines.emplace_back();
    } else {
      lines.back().push_back(*c);
    }
  }
  for (size_t k = 0; k + 1 < lines.size(); k += 2) {
    std::rename(lines[k].c_str(), lines[k + 1].c_str());
  }
}
#else
void AfterListing() {}
#endif

// Gives back names that the levels above level hold but have not walked,
// the larger half of the largest level's at a time, until a quarter of
// the budget is free for level's pass.
void MakeRoom(Walker* walker, const Level* level) {
  const size_t least = ListingBudget() / 4;
  while (walker->held + least > ListingBudget()) {
    Level* largest = nullptr;
    for (Level& other : walker->stack) {
      const Batch& batch = other.batch;
      if (&other == level || batch.entries.size() - batch.next < 2) continue;
      if (largest == nullptr || batch.names.size() > largest->batch.names.size()) {
        largest = &other;
      }
    }
    if (largest == nullptr) return;
    Batch& batch = largest->batch;
    const size_t left = batch.entries.size() - batch.next;
    std::vector<Entry> kept(batch.entries.begin() + batch.next,
                            batch.entries.begin() + batch.next + left / 2);
    std::string names;
    for (Entry& entry : kept) {
      const std::string_view name = NameOf(batch, entry);
      entry.at = static_cast<uint32_t>(names.size());
      names.append(name.data(), name.size());
    }
    walker->held -= batch.names.size() - names.size();
    batch.names.swap(names);
    batch.entries.swap(kept);
    batch.next = 0;
    batch.complete = false;
  }
}

// Lists the next pass of dir into level's batch, names after the last
// one of the pass before.
bool ListBatch(Walker* walker, const ScanDir& dir, Level* level, std::string* error) {
  Batch& batch = level->batch;
  std::string after;
  const bool first = batch.entries.empty() && !batch.complete && batch.next == 0;
  if (!batch.entries.empty()) {
    const std::string_view last = NameOf(batch, batch.entries.back());
    after.assign(last.data(), last.size());
  }
  walker->held -= batch.names.size();
  batch.names.clear();
  batch.names.shrink_to_fit();
  batch.entries.clear();
  batch.next = 0;
  level->aheadAt = 0;
  MakeRoom(walker, level);
  const size_t budget = std::max(ListingBudget() / 4,
                                 ListingBudget() - std::min(ListingBudget(), walker->held));
  CountPass(level->node->name);
  bool cut = false;
  std::string ceiling;
  const bool read = ReadDirectory(
      dir, !first,
      [&](const char* name, size_t length, EntryType type) {
        const std::string_view view(name, length);
        if (!first && view <= after) return;
        if (cut && view > ceiling) return;
        if (batch.names.size() + length > budget && !batch.entries.empty()) {
          Halve(&batch, &ceiling);
          cut = true;
          if (view > ceiling) return;
        }
        AddEntry(&batch, name, length, type);
      },
      error);
  SortBatch(&batch);
  batch.complete = !cut;
  walker->held += batch.names.size();
  AfterListing();
  return read;
}

// Opens the directory ask names inside its parent (reached as a worker
// reaches one) and lists it whole into *batch; false, with nothing left
// open, when it cannot or has more names than the lister takes.
bool ListOne(const Lister& lister, DirHolder* holder, Ahead* ask, ScanDir* dir, PathInfo* info,
             Batch* batch) {
  const ScanDir* parent = nullptr;
  std::string error;
  if (ask->parent == nullptr) {
    if (!OpenDirectory(ask->name, dir, info, &error)) return false;
  } else if (!ReachDirectory(holder, ask->parent, &parent, &error) ||
             !OpenDirectoryAt(*parent, ask->name, lister.follow, dir, info, &error)) {
    return false;
  }
  bool fits = true;
  const bool read = ReadDirectory(
      *dir, false,
      [&](const char* name, size_t length, EntryType type) {
        if (!fits) return;
        if (batch->names.size() + length > ask->most) {
          fits = false;
          return;
        }
        AddEntry(batch, name, length, type);
      },
      &error);
  if (!read || !fits || ask->parent == nullptr) CloseDirectory(dir);
  if (!read || !fits) {
    ask->tooMany = read && !fits;  // read by the walk only once done is set
    return false;
  }
  SortBatch(batch);
  return true;
}

// The lister's thread: what the walk asks for, in turn, until it ends.
void ListAhead(Lister* lister) {
  DirHolder holder;
  for (;;) {
    std::shared_ptr<Ahead> ask;
    // With descriptors short, what the lister holds is given back while
    // it waits, as every thread of the walk does.
    if (DescriptorsShort()) ReleaseDirectories(&holder);
    {
      std::unique_lock<std::mutex> hold(lister->lock);
      lister->changed.wait(hold, [lister] { return lister->ending || !lister->queue.empty(); });
      if (lister->ending) break;
      ask = std::move(lister->queue.front());
      lister->queue.pop_front();
      if (ask->abandoned) continue;
      ask->taken = true;
    }
    ScanDir dir;
    PathInfo info;
    Batch batch;
    bool opened = false;
    try {
      opened = ListOne(*lister, &holder, ask.get(), &dir, &info, &batch);
    } catch (const std::bad_alloc&) {
      if (dir.handle != -1) CloseDirectory(&dir);
      opened = false;
    }
    {
      std::lock_guard<std::mutex> hold(lister->lock);
      if (ask->abandoned) {
        if (opened) CloseDirectory(&dir);
      } else if (opened) {
        ask->opened = true;
        ask->dir = std::move(dir);
        ask->info = info;
        ask->batch = std::move(batch);
      }
      ask->done = true;
    }
    lister->changed.notify_all();
  }
  ReleaseDirectories(&holder);
}

// Starts a lister when there is none yet; false when none can be had
// (and *none is then set, so that no other is tried).
bool StartLister(std::unique_ptr<Lister>* lister, bool* none, bool follow) {
  if (*lister != nullptr) return true;
  if (*none) return false;
  auto started = std::make_unique<Lister>();
  started->follow = follow;
  const unsigned wanted = std::max(1u, std::min(kMostListers, UsableProcessors() / 4));
  try {
    started->threads.reserve(wanted);
    while (started->threads.size() < wanted) {
      started->threads.emplace_back(ListAhead, started.get());
    }
  } catch (const std::exception&) {
    // Those started do the listing; with none, the walk does its own.
    if (started->threads.empty()) {
      *none = true;
      return false;
    }
  }
  *lister = std::move(started);
  return true;
}

// Hands ask to the lister.
void Ask(Lister* lister, std::shared_ptr<Ahead> ask) {
  {
    std::lock_guard<std::mutex> hold(lister->lock);
    lister->queue.push_back(std::move(ask));
  }
  lister->changed.notify_all();
}

enum class Awaited { Listed, NotListed, NotTaken };

// Waits for the lister to be done with ask. One that no lister thread has
// taken yet (they are busy with those before it) is let go instead: the
// walk lists it sooner itself.
Awaited AwaitAhead(Lister* lister, Ahead* ask) {
  std::unique_lock<std::mutex> hold(lister->lock);
  if (!ask->taken) {
    ask->abandoned = true;
    return Awaited::NotTaken;
  }
  lister->changed.wait(hold, [ask] { return ask->done; });
  return ask->opened ? Awaited::Listed : Awaited::NotListed;
}

// Lets go of an ask: what the lister opened for it is closed, now or
// when the lister is done with it.
void Abandon(Lister* lister, Ahead* ask) {
  std::lock_guard<std::mutex> hold(lister->lock);
  ask->abandoned = true;
  if (ask->opened && ask->parent != nullptr) CloseDirectory(&ask->dir);
  ask->opened = false;
}

// Ends a lister (its asks let go already).
void StopLister(std::unique_ptr<Lister>* lister) {
  if (*lister == nullptr) return;
  {
    std::lock_guard<std::mutex> hold((*lister)->lock);
    (*lister)->ending = true;
  }
  (*lister)->changed.notify_all();
  for (std::thread& thread : (*lister)->threads) thread.join();
  lister->reset();
}

// Lets go of the asks for the entries of node, or of every ask.
void DropAhead(Walker* walker, const WalkDir* node) {
  auto& ahead = walker->ahead;
  for (auto it = ahead.begin(); it != ahead.end();) {
    if (node == nullptr || (*it)->parent.get() == node) {
      Abandon(walker->lister.get(), it->get());
      it = ahead.erase(it);
    } else {
      ++it;
    }
  }
}

// Ends the lister, its asks let go first.
void EndLister(Walker* walker) {
  if (walker->lister == nullptr) return;
  DropAhead(walker, nullptr);
  StopLister(&walker->lister);
}

bool LeftOut(const Walker& walker, const std::string& name, const std::string& path,
             EntryType type);

// Asks for the deepest level's next directories to be listed ahead, up to
// kAhead in all; none while descriptors are short.
void AskAhead(Walker* walker) {
  if (walker->noLister || walker->ahead.size() >= kAhead || DescriptorsShort()) return;
  Level& top = walker->stack.back();
  const Batch& batch = top.batch;
  top.aheadAt = std::max(top.aheadAt, batch.next);
  while (walker->ahead.size() < kAhead && top.aheadAt < batch.entries.size()) {
    const Entry& entry = batch.entries[top.aheadAt++];
    if (entry.type != EntryType::Directory) continue;
    std::string name(NameOf(batch, entry));
    if (LeftOut(*walker, name, JoinPath(walker->path, name), entry.type)) continue;
    if (!StartLister(&walker->lister, &walker->noLister, walker->follow)) return;
    auto ask = std::make_shared<Ahead>();
    ask->parent = top.node;
    ask->name = std::move(name);
    ask->most = std::min(kAheadBytes, ListingBudget() / 4);
    walker->ahead.push_back(ask);
    Ask(walker->lister.get(), std::move(ask));
  }
}

// The directory name of the deepest level as the lister opened and
// listed it, when it was asked for and that listing is one the walk
// would take whole as its first pass; false leaves it to the walk.
bool TakeAhead(Walker* walker, const std::string& name, ScanDir* dir, PathInfo* info,
               Batch* batch) {
  auto& ahead = walker->ahead;
  const WalkDir* node = walker->stack.back().node.get();
  auto it = std::find_if(ahead.begin(), ahead.end(), [&](const std::shared_ptr<Ahead>& ask) {
    return ask->parent.get() == node && ask->name == name;
  });
  if (it == ahead.end()) return false;
  std::shared_ptr<Ahead> ask = std::move(*it);
  ahead.erase(it);
  if (AwaitAhead(walker->lister.get(), ask.get()) != Awaited::Listed) return false;
  // The lister is done with it: what it holds is the walk's alone now.
  ask->opened = false;
  *dir = std::move(ask->dir);
  *info = ask->info;
  *batch = std::move(ask->batch);
  // The room a first pass of the walk's own would have.
  MakeRoom(walker, nullptr);
  const size_t budget = std::max(ListingBudget() / 4,
                                 ListingBudget() - std::min(ListingBudget(), walker->held));
  if (batch->names.size() > budget) {
    CloseDirectory(dir);
    return false;
  }
  return true;
}

WalkItem FileItem(const Walker& walker, std::string&& path, size_t nameLength, bool link) {
  WalkItem item;
  item.path = std::move(path);
  item.dir = walker.stack.back().node;
  item.nameAt = item.path.size() - nameLength;
  item.follow = link;
  return item;
}

// A directory listed that did not open as one: what stands there now is
// walked as what it is, a link (unfollowed) or special file skipped, a
// regular file inspected; anything else is an error record.
void Replaced(Walker* walker, const ScanDir& parent, const std::string& name,
              const std::string& path, const std::string& error) {
  PathInfo now;
  std::string ignored;
  if (!StatAt(parent, name, walker->follow, &now, &ignored) ||
      now.type == EntryType::Directory) {
    walker->sink->send(ErrorItem(path, error));
  } else if (now.type == EntryType::File) {
    walker->sink->send(FileItem(*walker, std::string(path), name.size(), walker->follow));
  } else {
    ++walker->counts->skipped;
  }
}

// Opens the directory name inside the deepest level, lists it and pushes
// it; an error is a record of its own.
void Enter(Walker* walker, const ScanDir& parent, const std::string& name,
           const std::string& path) {
  ScanDir dir;
  PathInfo info;
  std::string error;
  AskAhead(walker);
  Batch listed;
  const bool ahead = TakeAhead(walker, name, &dir, &info, &listed);
  for (int tries = 0;
       !ahead && !OpenDirectoryAt(parent, name, walker->follow, &dir, &info, &error);) {
    if (RetryOpen(&walker->dirs, error, &tries)) continue;
    Replaced(walker, parent, name, path, error);
    return;
  }
  // -x: a directory of another file system is left out, as find -xdev does.
  if (walker->filters->oneFileSystem &&
      info.device != walker->stack.front().node->identity.device) {
    CloseDirectory(&dir);
    ++walker->counts->leftOut;
    return;
  }
  // Following links, a directory is known by its identity so that a link
  // back up the tree is caught.
  for (const Level& level : walker->stack) {
    const PathInfo& seen = level.node->identity;
    if (walker->follow && seen.device == info.device && seen.inode == info.inode) {
      CloseDirectory(&dir);
      walker->sink->send(ErrorItem(path, "directory loop"));
      return;
    }
  }
  auto node = std::make_shared<WalkDir>();
  node->parent = walker->stack.back().node;
  node->name = name;
  node->identity = info;
  node->depth = node->parent->depth + 1;
  node->followed = walker->follow;
  HoldDirectory(&walker->dirs, node, dir);
  Level level;
  level.node = node;
  if (ahead) {
    // Taken as the first pass: complete, since it was listed whole.
    CountPass(node->name);
    level.batch = std::move(listed);
    level.batch.complete = true;
    walker->held += level.batch.names.size();
    AfterListing();
  } else if (!ListBatch(walker, walker->dirs.chain.back().dir, &level, &error)) {
    walker->held -= level.batch.names.size();
    walker->sink->send(ErrorItem(path, error));
    return;
  }
  walker->path = path;
  level.pathLength = path.size();
  walker->stack.push_back(std::move(level));
}

void Pop(Walker* walker) {
  if (walker->lister != nullptr) DropAhead(walker, walker->stack.back().node.get());
  walker->held -= walker->stack.back().batch.names.size();
  walker->stack.pop_back();
  if (!walker->stack.empty()) walker->path.resize(walker->stack.back().pathLength);
}

// Whether the filters leave the entry out: deeper than --max-depth, a
// directory at it (whose entries would be deeper), or matched by --exclude.
bool LeftOut(const Walker& walker, const std::string& name, const std::string& path,
             EntryType type) {
  const WalkFilters& filters = *walker.filters;
  const uint64_t depth = walker.stack.back().node->depth + 1;
  if (depth > filters.maxDepth || (depth == filters.maxDepth && type == EntryType::Directory)) {
    return true;
  }
  if (filters.excludes.empty()) return false;
  std::string below = path.substr(std::min(walker.rootLength, path.size()));
  if (BackslashSeparates()) std::replace(below.begin(), below.end(), '\\', '/');
  return Excluded(filters, name, below);
}

// One entry of the deepest level.
void Visit(Walker* walker, const std::string& name, EntryType type) {
  Level& top = walker->stack.back();
  std::string path = JoinPath(walker->path, name);
  if (LeftOut(*walker, name, path, type)) {
    ++walker->counts->leftOut;
    return;
  }
  if (type == EntryType::Link && !walker->follow) {
    ++walker->counts->skipped;
    return;
  }
  const ScanDir* dir = nullptr;
  std::string error;
  if (!ReachDirectory(&walker->dirs, top.node, &dir, &error)) {
    walker->sink->send(ErrorItem(path, error));
    return;
  }
  const bool link = type == EntryType::Link;
  if (link) {
    PathInfo info;
    if (!StatAt(*dir, name, true, &info, &error)) {
      walker->sink->send(ErrorItem(path, error));
      return;
    }
    type = info.type;
  }
  if (type == EntryType::File) {
    walker->sink->send(FileItem(*walker, std::move(path), name.size(), link));
  } else if (type == EntryType::Directory) {
    Enter(walker, *dir, name, path);
  } else {
    ++walker->counts->skipped;
  }
}

// The walk from its first level down, until every level is done.
void WalkLevels(Walker* walker, const ItemSink& sink) {
  std::string error;
  while (!walker->stack.empty() && !Stopped(sink)) {
    Level& top = walker->stack.back();
    if (top.batch.next < top.batch.entries.size()) {
      const Entry entry = top.batch.entries[top.batch.next++];
      Visit(walker, std::string(NameOf(top.batch, entry)), entry.type);
      continue;
    }
    if (top.batch.complete) {
      Pop(walker);
      continue;
    }
    const ScanDir* at = nullptr;
    if (!ReachDirectory(&walker->dirs, top.node, &at, &error) ||
        !ListBatch(walker, *at, &top, &error)) {
      sink.send(ErrorItem(walker->path, error));
      Pop(walker);
    }
  }
}

}  // namespace

void WalkDirectory(const std::string& root, bool follow, const WalkFilters& filters,
                   const ItemSink& sink, WalkCounts* counts) {
  Walker walker;
  walker.follow = follow;
  walker.sink = &sink;
  walker.counts = counts;
  walker.filters = &filters;
  walker.rootLength = JoinPath(root, "").size();
  ScanDir dir;
  PathInfo info;
  std::string error;
  for (int tries = 0; !OpenDirectory(root, &dir, &info, &error);) {
    if (RetryOpen(&walker.dirs, error, &tries)) continue;
    sink.send(ErrorItem(root, error));
    return;
  }
  auto node = std::make_shared<WalkDir>();
  node->name = root;
  node->identity = info;
  HoldDirectory(&walker.dirs, node, dir);
  Level level;
  level.node = node;
  if (!ListBatch(&walker, walker.dirs.chain.back().dir, &level, &error)) {
    sink.send(ErrorItem(root, error));
    ReleaseDirectories(&walker.dirs);
    return;
  }
  walker.path = root;
  level.pathLength = root.size();
  walker.stack.push_back(std::move(level));
  try {
    WalkLevels(&walker, sink);
  } catch (...) {
    // Out of memory: the lister is ended before the walk's end is told.
    EndLister(&walker);
    ReleaseDirectories(&walker.dirs);
    throw;
  }
  EndLister(&walker);
  ReleaseDirectories(&walker.dirs);
}

WalkItem ErrorItem(const std::string& path, const std::string& message) {
  WalkItem item;
  item.path = path;
  item.settled = true;
  item.record.path = path;
  item.record.status = Status::Error;
  item.record.error = message;
  return item;
}

namespace {

// What a path given names, as SendPath looks at it.
struct Looked {
  bool found = false;
  PathInfo info;
  std::string error;
};

void Look(const std::string& path, Looked* looked) {
  looked->found = StatPath(path, true, &looked->info, &looked->error);
}

void SendLooked(const std::string& path, const Looked& looked, bool follow,
                const WalkFilters& filters, const ItemSink& sink, WalkCounts* counts) {
  if (!looked.found) {
    sink.send(ErrorItem(path, looked.error));
  } else if (looked.info.type == EntryType::Directory) {
    WalkDirectory(path, follow, filters, sink, counts);
  } else if (looked.info.type != EntryType::File) {
    sink.send(ErrorItem(path, "not a regular file"));
  } else {
    WalkItem item;
    item.path = path;
    sink.send(std::move(item));
  }
}

}  // namespace

void SendPath(const std::string& path, bool follow, const WalkFilters& filters,
              const ItemSink& sink, WalkCounts* counts) {
  if (path.empty()) {
    sink.send(ErrorItem(path, "no such file or directory"));
    return;
  }
  if (path == "-") {
    WalkItem item;
    item.path = path;
    item.standardInput = true;
    sink.send(std::move(item));
    return;
  }
  // Symbolic links given are followed. A FIFO, socket or device is refused
  // here, before anything opens it: opening some devices has effects.
  Looked looked;
  Look(path, &looked);
  SendLooked(path, looked, follow, filters, sink, counts);
}

bool WalkSmallDirectory(const std::string& path, bool follow, const WalkFilters& filters,
                        std::vector<WalkItem>* items) {
  if (Filtering(filters)) return false;
  ScanDir dir;
  PathInfo info;
  std::string error;
  if (!OpenDirectory(path, &dir, &info, &error)) return false;
  std::vector<std::pair<std::string, EntryType>> entries;
  bool small = true;
  const bool read = ReadDirectory(
      dir, false,
      [&](const char* entry, size_t length, EntryType type) {
        if (entries.size() == kSmallDirectory || type == EntryType::Directory ||
            (follow && type == EntryType::Link)) {
          small = false;
        } else if (small) {
          entries.emplace_back(std::string(entry, length), type);
        }
      },
      &error);
  CloseDirectory(&dir);
  if (!read || !small) return false;
  std::sort(entries.begin(), entries.end());
  auto node = std::make_shared<WalkDir>();
  node->name = path;
  node->identity = info;
  for (const auto& [entry, type] : entries) {
    WalkItem item;
    item.path = JoinPath(path, entry);
    if (type != EntryType::File) {
      item.settled = true;
      item.record.skipped = true;
    } else {
      item.dir = node;
      item.nameAt = item.path.size() - entry.size();
    }
    items->push_back(std::move(item));
  }
  return true;
}

namespace {

constexpr char kNulInName[] = "file name contains a NUL byte; use -0 with NUL-separated lists";

// A name of a list, as far as it is kept.
struct ListName {
  std::string bytes;
  bool tooLong = false;
  bool hasNul = false;
};

// Appends bytes to name, at most one past the longest name kept.
void Gather(ListName* name, const char* bytes, size_t count, bool nulSeparated) {
  if (!nulSeparated && memchr(bytes, '\0', count) != nullptr) name->hasNul = true;
  const size_t kept = LongestListedName() + 1;
  const size_t room = kept - std::min(kept, name->bytes.size());
  if (count > room) name->tooLong = true;
  name->bytes.append(bytes, std::min(count, room));
}

// Names in a row that lie in one directory: after kTypeAfter of them the
// directory is listed once, and a later name that the listing shows as a
// regular file goes out with the directory's node, so that its worker
// opens it inside the directory with no look at its type of its own (as a
// walk's file is opened). Only names of regular files are typed so; any
// other, and any whose opening there fails, is looked at by its path.
constexpr size_t kTypeAfter = 8;
// A directory with more names than fit in this many bytes is not typed.
constexpr size_t kTypedBytes = 4u << 20;

// Directories found to hold too many names are remembered, up to this
// many, so that a list that comes back to one does not read it all again.
constexpr size_t kUnfitKept = 64;

struct ListTyping {
  std::string parent;  // of the names in a row
  size_t inRow = 0;
  bool tried = false;  // listed, or found unfit to list
  std::shared_ptr<const WalkDir> node;  // when listed
  Batch listing;
  std::vector<std::string> unfit;
  // The directories of the next rows, asked of the lister while this row
  // is read, so that their listings are ready (or nearly) when they come;
  // in the order of the rows. scanParent: the directory of the row the
  // look ahead has reached.
  std::unique_ptr<Lister> lister;
  bool noLister = false;
  std::deque<std::shared_ptr<Ahead>> asks;
  std::string scanParent;
};

void Unfit(ListTyping* typing) {
  if (typing->unfit.size() < kUnfitKept) typing->unfit.push_back(typing->parent);
}

// The listing of parent from the lister, when it was asked for: true when
// that settled it (*listed: whether it was listed).
bool ListedAhead(ListTyping* typing, bool* listed) {
  auto& asks = typing->asks;
  const std::string& parent = typing->parent;
  if (std::none_of(asks.begin(), asks.end(),
                   [&parent](const std::shared_ptr<Ahead>& ask) { return ask->name == parent; })) {
    return false;
  }
  // Rows asked for before this one were passed by (too short to type).
  while (asks.front()->name != parent) {
    Abandon(typing->lister.get(), asks.front().get());
    asks.pop_front();
  }
  std::shared_ptr<Ahead> ask = std::move(asks.front());
  asks.pop_front();
  const Awaited awaited = AwaitAhead(typing->lister.get(), ask.get());
  if (awaited == Awaited::NotTaken) return false;
  *listed = awaited == Awaited::Listed;
  AfterListing();
  if (ask->tooMany) Unfit(typing);
  if (!*listed) return true;
  typing->listing = std::move(ask->batch);
  auto node = std::make_shared<WalkDir>();
  node->name = typing->parent;
  node->identity = ask->info;
  typing->node = std::move(node);
  return true;
}

// Lists parent into typing; false when it cannot be, or has too many names.
bool ListParent(ListTyping* typing) {
  bool listed = false;
  if (ListedAhead(typing, &listed)) return listed;
  ScanDir dir;
  PathInfo info;
  std::string error;
  if (!OpenDirectory(typing->parent, &dir, &info, &error)) return false;
  Batch& batch = typing->listing;
  bool fits = true;
  const bool read = ReadDirectory(
      dir, false,
      [&](const char* name, size_t length, EntryType type) {
        if (!fits) return;
        if (batch.names.size() + length > kTypedBytes) {
          fits = false;
          return;
        }
        AddEntry(&batch, name, length, type);
      },
      &error);
  CloseDirectory(&dir);
  AfterListing();
  if (!fits) Unfit(typing);
  if (!read || !fits) return false;
  SortBatch(&batch);
  auto node = std::make_shared<WalkDir>();
  node->name = typing->parent;
  node->identity = info;
  typing->node = std::move(node);
  return true;
}

// Whether the listing of typing's directory shows name as a regular file.
bool ListedAsFile(const ListTyping& typing, std::string_view name) {
  const Batch& batch = typing.listing;
  const uint64_t key = KeyOf(name.data(), name.size());
  const auto at = std::lower_bound(batch.entries.begin(), batch.entries.end(), name,
                                   [&batch, key](const Entry& entry, std::string_view wanted) {
                                     if (entry.key != key) return entry.key < key;
                                     return NameOf(batch, entry) < wanted;
                                   });
  return at != batch.entries.end() && NameOf(batch, *at) == name && at->type == EntryType::File;
}

// Types item (a listed name) by its directory's listing where it can.
void Type(ListTyping* typing, WalkItem* item) {
  const std::string& path = item->path;
  const size_t slash = BackslashSeparates() ? std::string::npos : path.rfind('/');
  if (slash == std::string::npos || slash + 1 == path.size()) return;
  const size_t cut = slash == 0 ? 1 : slash;  // "/name": the root's
  if (typing->parent.size() != cut || path.compare(0, cut, typing->parent) != 0) {
    typing->parent.assign(path, 0, cut);
    typing->inRow = 0;
    typing->tried = false;
    typing->node.reset();
    typing->listing = Batch();
  }
  if (++typing->inRow < kTypeAfter) return;
  if (!typing->tried) {
    typing->tried = true;
    const auto& unfit = typing->unfit;
    if (std::find(unfit.begin(), unfit.end(), typing->parent) != unfit.end()) return;
    if (!ListParent(typing)) {
      typing->listing = Batch();
      return;
    }
  }
  if (typing->node == nullptr) return;
  const std::string_view name = std::string_view(path).substr(slash + 1);
  if (!ListedAsFile(*typing, name)) return;
  item->dir = typing->node;
  item->nameAt = slash + 1;
}

// Asks the lister for the directories of the rows that start in
// [*seen, end), up to kAhead asked at once, while a row that was typed is
// read. *seen moves past the names looked at, so that each is looked at
// once.
void LookAhead(ListTyping* typing, const char** seen, const char* end, char separator,
               bool follow) {
  if (typing->asks.size() >= kAhead || !typing->tried || BackslashSeparates()) return;
  while (*seen < end && typing->asks.size() < kAhead) {
    const char* line = *seen;
    const char* stop = static_cast<const char*>(memchr(line, separator, end - line));
    if (stop == nullptr) return;
    const std::string_view name(line, stop - line);
    const size_t slash = name.rfind('/');
    if (slash == std::string_view::npos || slash + 1 == name.size() ||
        name.find('\0') != std::string_view::npos) {
      return;
    }
    const std::string_view parent = name.substr(0, slash == 0 ? 1 : slash);
    *seen = stop + 1;
    if (parent == typing->scanParent) continue;
    typing->scanParent.assign(parent.data(), parent.size());
    const auto& unfit = typing->unfit;
    if (std::find(unfit.begin(), unfit.end(), parent) != unfit.end()) continue;
    if (!StartLister(&typing->lister, &typing->noLister, follow)) return;
    auto ask = std::make_shared<Ahead>();
    ask->name.assign(parent.data(), parent.size());
    ask->most = kTypedBytes;
    typing->asks.push_back(ask);
    Ask(typing->lister.get(), std::move(ask));
  }
}

// Lets go of typing's lister.
void EndTyping(ListTyping* typing) {
  for (const std::shared_ptr<Ahead>& ask : typing->asks) Abandon(typing->lister.get(), ask.get());
  typing->asks.clear();
  StopLister(&typing->lister);
}

// Sends a whole name, an empty one passed over, and starts the next.
void SendName(ListName* name, bool follow, ListTyping* typing, const ItemSink& sink) {
  if (name->tooLong) {
    sink.send(ErrorItem(name->bytes, "file name too long"));
  } else if (name->hasNul) {
    sink.send(ErrorItem(name->bytes, kNulInName));
  } else if (!name->bytes.empty()) {
    WalkItem item;
    item.path = std::move(name->bytes);
    item.listed = true;
    item.follow = follow;
    Type(typing, &item);
    sink.send(std::move(item));
  }
  *name = ListName();
}

}  // namespace

namespace {

// The names of the list, read a chunk at a time.
void ReadNames(const ScanFile& list, const std::string& listPath, bool nulSeparated,
               bool follow, const ItemSink& sink, ListTyping* typing) {
  const char separator = nulSeparated ? '\0' : '\n';
  // Large enough for the look ahead to see several rows of names.
  std::vector<char> chunk(1 << 20);
  ListName name;
  std::string error;
  while (!Stopped(sink)) {
    size_t got = 0;
    // What is whole goes on before a read that may wait.
    sink.flush();
    if (!ReadList(list, chunk.data(), chunk.size(), &got, &error)) {
      sink.send(ErrorItem(listPath, error));
      break;
    }
    if (got == 0) {
      SendName(&name, follow, typing, sink);
      break;
    }
    const char* at = chunk.data();
    const char* const end = at + got;
    // Looking ahead starts at the chunk's first whole name.
    const char* seen = at;
    if (!name.bytes.empty() || name.tooLong || name.hasNul) {
      const char* stop = static_cast<const char*>(memchr(at, separator, end - at));
      seen = stop == nullptr ? end : stop + 1;
    }
    while (at < end) {
      const char* stop = static_cast<const char*>(memchr(at, separator, end - at));
      Gather(&name, at, (stop == nullptr ? end : stop) - at, nulSeparated);
      if (stop == nullptr) break;
      SendName(&name, follow, typing, sink);
      at = stop + 1;
      if (seen < at) {
        // The look ahead fell behind: it goes on from the row being read.
        seen = at;
        typing->scanParent = typing->parent;
      }
      LookAhead(typing, &seen, end, separator, follow);
    }
  }
}

}  // namespace

void WalkList(const std::string& listPath, bool nulSeparated, bool follow, const ItemSink& sink) {
  ScanFile list;
  std::string error;
  if (!OpenList(listPath, &list, &error)) {
    sink.send(ErrorItem(listPath, error));
    return;
  }
  ListTyping typing;
  try {
    ReadNames(list, listPath, nulSeparated, follow, sink, &typing);
  } catch (...) {
    // Out of memory: the lister is ended before the walk's end is told.
    EndTyping(&typing);
    if (listPath != "-") CloseFile(list);
    throw;
  }
  EndTyping(&typing);
  if (listPath != "-") CloseFile(list);
}
