// Listing ahead. While the walk hands out the files of one directory,
// threads of their own open and list the next few directories that the
// walk will enter, each inside its parent as the walk would, so that the
// system's listing (on a tree of small files, as long as the rest of the
// walk's work) runs beside the walk. A directory listed ahead is taken
// as the walk's own first pass only when the walk would have listed it
// whole; anything else (a failed open, a listing too large) is left for
// the walk to do as it does without this.
#include "scan/walk/listing.h"

#include <algorithm>

namespace walk {
namespace {

constexpr size_t kAheadBytes = 1u << 20;    // of names, at most, in one
// Threads that list ahead: a listing can cost more than handing out its
// names (ext4's, which sorts by hash on every read), so one for each four
// processors, up to four.
constexpr unsigned kMostListers = 4;

// Opens the directory ask names inside its parent (reached as a worker
// reaches one) and lists it whole into *batch; false, with nothing left
// open, when it cannot or has more names than the lister takes.
bool ListOne(const Lister& lister, DirHolder* holder, Ahead* ask, ScanDir* dir, PathInfo* info,
             Batch* batch) {
  const DirSource& fs = *lister.source;
  const ScanDir* parent = nullptr;
  std::string error;
  if (ask->parent == nullptr) {
    if (fs.openDirectory(ask->name, dir, info, &error) != FsStatus::Ok) return false;
  } else if (!ReachDirectory(holder, ask->parent, &parent, &error) ||
             fs.openDirectoryAt(*parent, ask->name, lister.follow, dir, info, &error) !=
                 FsStatus::Ok) {
    return false;
  }
  bool fits = true;
  const bool read = fs.readDirectory(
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
  if (!read || !fits || ask->parent == nullptr) fs.closeDirectory(dir);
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
  holder.source = lister->source;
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
      if (dir.handle != -1) lister->source->closeDirectory(&dir);
      opened = false;
    }
    {
      std::lock_guard<std::mutex> hold(lister->lock);
      if (ask->abandoned) {
        if (opened) lister->source->closeDirectory(&dir);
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

}  // namespace

// Starts a lister when there is none yet; false when none can be had
// (and *none is then set, so that no other is tried).
bool StartLister(std::unique_ptr<Lister>* lister, bool* none, bool follow,
                 const DirSource* source) {
  if (*lister != nullptr) return true;
  if (*none) return false;
  auto started = std::make_unique<Lister>();
  started->follow = follow;
  started->source = source;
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
  if (ask->opened && ask->parent != nullptr) lister->source->closeDirectory(&ask->dir);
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
    if (!StartLister(&walker->lister, &walker->noLister, walker->follow, walker->dirs.source)) {
      return;
    }
    auto ask = std::make_shared<Ahead>();
    ask->parent = top.node;
    ask->name = std::move(name);
    ask->most = std::min(kAheadBytes, walker->budget / 4);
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
  const size_t budget = std::max(walker->budget / 4,
                                 walker->budget - std::min(walker->budget, walker->held));
  if (batch->names.size() > budget) {
    walker->dirs.source->closeDirectory(dir);
    return false;
  }
  return true;
}

}  // namespace walk
