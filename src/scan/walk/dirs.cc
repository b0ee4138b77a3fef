// Reaching a directory of the walk again from the descriptors one thread
// holds: up through ".." from a deeper one, down by names from a
// shallower one, every step checked against the identity that was listed.
#include "scan/walk/dirs.h"

#include <atomic>
#include <chrono>
#include <thread>

const char kDirectoryChanged[] = "directory changed during the walk";

namespace {

// While a node lets go of its parents, where a parent whose last
// reference went with its child leaves its own parent for the loop.
thread_local std::shared_ptr<const WalkDir>* tLetGo = nullptr;

// The directories below the root that each thread holds open: kHeldOpen
// until descriptors run short, then as few as the walk can do with.
std::atomic<size_t> heldOpen{kHeldOpen};

// Tries after a shortage of descriptors, from the second on after a wait
// that doubles (1 ms, then 2, ... 63 ms in all): where the threads share one
// descriptor table, the others give theirs back as they finish an item.
constexpr int kOpenTries = 8;

bool Same(const PathInfo& a, const PathInfo& b) {
  return a.type == EntryType::Directory && a.device == b.device && a.inode == b.inode;
}

bool IsOpen(const DirHolder& holder, size_t at) { return at == 0 || at >= holder.low; }

// The directory of chain[at], which must be open.
ScanDir& DirAt(DirHolder* holder, size_t at) {
  return at == 0 ? holder->root : holder->open[at - holder->low];
}

// Closes the shallowest of the open ones below the root.
void CloseLow(DirHolder* holder) {
  holder->source->closeDirectory(&holder->open.front());
  holder->open.pop_front();
  ++holder->low;
}

// Drops the chain down to its first size entries.
void CutTo(DirHolder* holder, size_t size) {
  while (holder->chain.size() > size) {
    const size_t at = holder->chain.size() - 1;
    if (IsOpen(*holder, at)) {
      holder->source->closeDirectory(&DirAt(holder, at));
      if (at > 0) holder->open.pop_back();
    }
    holder->chain.pop_back();
  }
  const size_t top = holder->chain.empty() ? 1 : holder->chain.size();
  if (holder->low > top) holder->low = top;
}

void Push(DirHolder* holder, const std::shared_ptr<const WalkDir>& node, ScanDir dir) {
  holder->chain.push_back(node);
  if (holder->chain.size() == 1) {
    holder->root = std::move(dir);
  } else {
    holder->open.push_back(std::move(dir));
  }
  // Deep trees would hold a descriptor per level: the shallow ones go.
  while (holder->chain.size() - holder->low > heldOpen.load(std::memory_order_relaxed)) {
    CloseLow(holder);
  }
}

// Opens node by its name inside the top of the chain and pushes it.
bool Descend(DirHolder* holder, const std::shared_ptr<const WalkDir>& node, std::string* error) {
  ScanDir dir;
  PathInfo info;
  FsStatus opened = FsStatus::Failed;
  for (int tries = 0; opened != FsStatus::Ok; ) {
    opened = holder->chain.empty()
                 ? holder->source->openDirectory(node->name, &dir, &info, error)
                 : holder->source->openDirectoryAt(TopDirectory(*holder), node->name,
                                                   node->followed, &dir, &info, error);
    if (opened != FsStatus::Ok && !RetryOpen(holder, opened, &tries)) return false;
  }
  if (!Same(info, node->identity)) {
    holder->source->closeDirectory(&dir);
    *error = kDirectoryChanged;
    return false;
  }
  Push(holder, node, std::move(dir));
  return true;
}

// Opens chain[at] (closed, below the root) through ".." from the
// shallowest open one below it, dropping the chain below at.
bool ClimbTo(DirHolder* holder, size_t at) {
  if (holder->low >= holder->chain.size()) return false;
  while (holder->low > at) {
    const size_t from = holder->low;
    ScanDir parent;
    PathInfo info;
    std::string ignored;
    if (holder->source->openParentDirectory(DirAt(holder, from), &parent, &info, &ignored) !=
        FsStatus::Ok) {
      return false;
    }
    if (!Same(info, holder->chain[from - 1]->identity)) {
      holder->source->closeDirectory(&parent);
      return false;
    }
    // What lies below is of no more use: one descriptor is held at a time.
    // from - 1 is below the root (at is 1 or more): the first of open.
    CutTo(holder, from);
    holder->open.push_front(std::move(parent));
    holder->low = from - 1;
  }
  return true;
}

// Opens each of path (deepest last) below the top of the chain.
bool DescendAll(DirHolder* holder,
                const std::vector<const std::shared_ptr<const WalkDir>*>& path, size_t count,
                std::string* error) {
  for (size_t k = count; k-- > 0;) {
    if (!Descend(holder, *path[k], error)) return false;
  }
  return true;
}

}  // namespace

WalkDir::~WalkDir() {
  if (tLetGo != nullptr) {
    // A parent let go by the loop below: one level, no deeper.
    *tLetGo = std::move(parent);
    return;
  }
  std::shared_ptr<const WalkDir> up = std::move(parent);
  std::shared_ptr<const WalkDir> next;
  tLetGo = &next;
  while (up != nullptr) {
    up.reset();  // when it was the last reference, its parent is in next
    up = std::move(next);
  }
  tLetGo = nullptr;
}

bool ReachDirectory(DirHolder* holder, const std::shared_ptr<const WalkDir>& node,
                    const ScanDir** dir, std::string* error) {
  // The nearest of node and its parents that the chain holds; what lies
  // between it and node is opened by name.
  std::vector<const std::shared_ptr<const WalkDir>*> path;
  const std::shared_ptr<const WalkDir>* at = &node;
  while (*at != nullptr) {
    const WalkDir* here = at->get();
    if (here->depth < holder->chain.size() && holder->chain[here->depth].get() == here) break;
    path.push_back(at);
    at = &here->parent;
  }
  bool reached = false;
  if (*at == nullptr) {
    CutTo(holder, 0);
    reached = DescendAll(holder, path, path.size(), error);
  } else {
    const size_t depth = (*at)->depth;
    if (IsOpen(*holder, depth) || ClimbTo(holder, depth)) {
      CutTo(holder, depth + 1);
      reached = DescendAll(holder, path, path.size(), error);
    } else {
      // By name from the root, which stays open.
      for (; (*at)->parent != nullptr; at = &(*at)->parent) path.push_back(at);
      CutTo(holder, 1);
      reached = DescendAll(holder, path, path.size(), error);
    }
  }
  if (!reached) return false;
  *dir = &TopDirectory(*holder);
  return true;
}

void HoldDirectory(DirHolder* holder, const std::shared_ptr<const WalkDir>& node, ScanDir dir) {
  CutTo(holder, node->depth);
  Push(holder, node, std::move(dir));
}

const ScanDir& TopDirectory(const DirHolder& holder) {
  return holder.chain.size() == 1 ? holder.root : holder.open.back();
}

void ReleaseDirectories(DirHolder* holder) {
  CutTo(holder, 0);
  holder->source->closeDirectory(&holder->listedDir);
  holder->listedParent.clear();
}

const ScanDir* ListedDirectory(DirHolder* holder, const std::string& path, size_t* nameAt) {
  // Windows paths have drives and two separators: they go by path.
  if (BackslashSeparates()) return nullptr;
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 == path.size()) return nullptr;
  const size_t cut = slash == 0 ? 1 : slash;  // "/name": the root's
  if (holder->listedParent.size() != cut || path.compare(0, cut, holder->listedParent) != 0) {
    // A directory of its own: looked at by path, remembered for the next.
    holder->source->closeDirectory(&holder->listedDir);
    holder->listedParent.assign(path, 0, cut);
    holder->listedDirFailed = false;
    return nullptr;
  }
  if (holder->listedDirFailed) return nullptr;
  if (holder->listedDir.handle < 0) {
    PathInfo info;
    std::string ignored;
    if (holder->source->openDirectory(holder->listedParent, &holder->listedDir, &info,
                                      &ignored) != FsStatus::Ok) {
      holder->listedDirFailed = true;
      return nullptr;
    }
  }
  *nameAt = slash + 1;
  return &holder->listedDir;
}

bool RetryOpen(DirHolder* holder, FsStatus status, int* tries) {
  if (status != FsStatus::OutOfDescriptors || ++*tries == kOpenTries) return false;
  heldOpen.store(1, std::memory_order_relaxed);
  holder->source->closeDirectory(&holder->listedDir);
  const size_t top = holder->chain.empty() ? 0 : holder->chain.size() - 1;
  while (holder->low < top) CloseLow(holder);
  if (*tries > 1) std::this_thread::sleep_for(std::chrono::milliseconds(1 << (*tries - 2)));
  return true;
}

bool DescriptorsShort() { return heldOpen.load(std::memory_order_relaxed) < kHeldOpen; }
