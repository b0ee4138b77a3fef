// The tree in memory behind fake::kDirectories: one map of entries by path,
// under one lock. An open directory is known by its path, a file read as
// the bytes the tree keeps.
#include "fake_dirs.h"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <set>

namespace fake {
namespace {

// One entry of the tree. The defaults describe a special file on device 1, which is why AddSpecial
// can pass a plain Node(). Copying a Node copies the bytes pointer and not the bytes, so a renamed
// file still points at the same contents.
struct Node {
  EntryType type = EntryType::Special;
  uint64_t device = 1;
  uint64_t inode = 0;
  const std::vector<uint8_t>* bytes = nullptr;  // a file's
  std::string target;                           // a link's
};

// Guards the variables below. It isn't recursive: Find, Rename, OpenFound and OpenFile expect the
// caller to hold it, while Add takes it itself.
std::mutex gLock;
// Keyed by full path, sorted, so that everything below a directory is one unbroken run of keys
// starting with its path and a slash.
std::map<std::string, Node> gTree;
// Every file's bytes, kept until Reset: a file renamed while a worker reads
// it keeps its bytes.
std::deque<std::vector<uint8_t>> gBytes;
// Counted under the path a directory was opened at, links already followed: a listing through link
// t/l to t/a counts for t/a.
std::map<std::string, size_t> gListings;
// The handles of open directories only; OpenFile adds nothing here.
std::set<intptr_t> gOpen;
// Reset leaves this running on, so a handle from before a Reset never matches a directory opened
// later.
intptr_t gNextHandle = 3;
uint64_t gNextInode = 1;
std::vector<std::pair<std::string, std::string>> gRenames;
std::string gRenameAfter;  // the directory whose listing sets them off; "": any
const uint8_t kNoBytes[1] = {0};

// Brings a path to the spelling used for the tree's keys: "t\a\" becomes "t/a". A lone "/" and an
// empty path stay as they are.
std::string Clean(const std::string& path) {
  std::string clean = path;
  std::replace(clean.begin(), clean.end(), '\\', '/');
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  return clean;
}

std::string Join(const std::string& directory, const std::string& name) {
  return directory + "/" + name;
}

// An entry already at path is replaced, and the new one gets a fresh inode, so the two can be told
// apart. A rename, by contrast, keeps the inode.
void Add(const std::string& path, Node node) {
  std::lock_guard<std::mutex> hold(gLock);
  node.inode = gNextInode++;
  gTree[Clean(path)] = std::move(node);
}

// The entry at path, its final links followed with follow; nullptr when
// there is none, *at its path in the tree.
const Node* Find(std::string path, bool follow, std::string* at) {
  // The limit ends a loop of links: a link to itself is looked up 40 times, then counts as not
  // found. Only whole paths are looked up, so a link in the middle of a path isn't followed.
  for (int hops = 0; hops < 40; ++hops) {
    auto found = gTree.find(path);
    if (found == gTree.end()) return nullptr;
    if (found->second.type != EntryType::Link || !follow) {
      *at = path;
      return &found->second;
    }
    path = found->second.target;
  }
  return nullptr;
}

PathInfo InfoOf(const Node& node) { return PathInfo{node.type, node.device, node.inode}; }

// Sets the message and hands the status back, so that a caller can fail in one return statement.
FsStatus Failed(FsStatus status, std::string* error) {
  switch (status) {
    case FsStatus::NotFound: *error = "no such file or directory"; break;
    case FsStatus::NotDirectory: *error = "not a directory"; break;
    case FsStatus::NotRegular: *error = "not a regular file"; break;
    default: *error = "input/output error"; break;
  }
  return status;
}

// Common end of the three ways to open a directory. The outputs other than error are written only
// on success. An unfollowed link fails here as not a directory.
FsStatus OpenFound(const Node* node, const std::string& at, ScanDir* dir, PathInfo* info,
                   std::string* error) {
  if (node == nullptr) return Failed(FsStatus::NotFound, error);
  if (node->type != EntryType::Directory) return Failed(FsStatus::NotDirectory, error);
  dir->handle = gNextHandle++;
  // The path after links, not the one asked for, so joins, listings and OpenParentIn all work from
  // the target: opened through t/l to t/a, the parent is t.
  dir->path = at;
  gOpen.insert(dir->handle);
  *info = InfoOf(*node);
  return FsStatus::Ok;
}

FsStatus OpenDirectoryIn(const std::string& path, ScanDir* dir, PathInfo* info,
                         std::string* error) {
  std::lock_guard<std::mutex> hold(gLock);
  std::string at;
  const Node* node = Find(Clean(path), true, &at);
  return OpenFound(node, at, dir, info, error);
}

FsStatus OpenDirectoryAtIn(const ScanDir& parent, const std::string& name, bool follow,
                           ScanDir* dir, PathInfo* info, std::string* error) {
  std::lock_guard<std::mutex> hold(gLock);
  std::string at;
  const Node* node = Find(Join(parent.path, name), follow, &at);
  return OpenFound(node, at, dir, info, error);
}

FsStatus OpenParentIn(const ScanDir& dir, ScanDir* parent, PathInfo* info, std::string* error) {
  std::lock_guard<std::mutex> hold(gLock);
  // "t/a/b" gives "t/a"; a top such as "t" has no slash, and so no parent to open.
  const size_t slash = dir.path.rfind('/');
  if (slash == std::string::npos) return Failed(FsStatus::NotFound, error);
  std::string at;
  const Node* node = Find(dir.path.substr(0, slash), false, &at);
  return OpenFound(node, at, parent, info, error);
}

void CloseDirectoryIn(ScanDir* dir) {
  std::lock_guard<std::mutex> hold(gLock);
  // The handle becomes -1 below, so closing the same ScanDir twice does nothing the second time.
  if (dir->handle >= 0) gOpen.erase(dir->handle);
  dir->handle = -1;
}

// Moves the entry at from, and everything below it, to to.
void Rename(const std::string& from, const std::string& to) {
  auto found = gTree.find(from);
  if (found == gTree.end()) return;
  // The entries are gathered first and put back only after the scan, so that changing the map
  // can't feed moved entries into the loop again.
  std::vector<std::pair<std::string, Node>> moved;
  moved.emplace_back(to, found->second);
  gTree.erase(found);
  const std::string below = from + "/";
  for (auto it = gTree.lower_bound(below);
       it != gTree.end() && it->first.compare(0, below.size(), below) == 0;) {
    // The rest of the key keeps its slash: moving t/a to t/b turns t/a/f into "t/b" + "/f".
    moved.emplace_back(to + it->first.substr(from.size()), it->second);
    it = gTree.erase(it);
  }
  for (auto& [path, node] : moved) gTree[path] = std::move(node);
}

bool ReadDirectoryIn(const ScanDir& dir, bool, const EntryVisit& each, std::string* error) {
  // A copy of the listing, taken under the lock. The visits run with the lock released, as a
  // visitor may call back into this source, which would otherwise deadlock.
  std::vector<std::pair<std::string, EntryType>> entries;
  {
    std::lock_guard<std::mutex> hold(gLock);
    if (gOpen.count(dir.handle) == 0) {
      *error = "bad file descriptor";
      return false;
    }
    ++gListings[dir.path];
    // The slash keeps out siblings that merely share the prefix: for t/a, the key t/ab isn't in
    // the range.
    const std::string below = dir.path + "/";
    for (auto it = gTree.lower_bound(below);
         it != gTree.end() && it->first.compare(0, below.size(), below) == 0; ++it) {
      const std::string name = it->first.substr(below.size());
      // A slash left in the name means a deeper entry: listing t gives "a" but skips "a/f".
      if (name.find('/') == std::string::npos) entries.emplace_back(name, it->second.type);
    }
  }
  // Out of order, as a system's listing is.
  std::reverse(entries.begin(), entries.end());
  for (const auto& [name, type] : entries) each(name.c_str(), name.size(), type);
  std::lock_guard<std::mutex> hold(gLock);
  // A listing of another directory leaves the renames pending for a later one.
  if (!gRenameAfter.empty() && gRenameAfter != dir.path) return true;
  // Done after the last visit, so the visitor has seen the old names, and cleared afterwards so
  // that they happen once.
  for (const auto& [from, to] : gRenames) Rename(from, to);
  gRenames.clear();
  return true;
}

bool StatFound(const Node* node, PathInfo* info, std::string* error) {
  if (node == nullptr) {
    Failed(FsStatus::NotFound, error);
    return false;
  }
  *info = InfoOf(*node);
  return true;
}

// Without follow a link is described itself; with it, a link whose target is missing is not found.
bool StatPathIn(const std::string& path, bool follow, PathInfo* info, std::string* error) {
  std::lock_guard<std::mutex> hold(gLock);
  std::string at;
  return StatFound(Find(Clean(path), follow, &at), info, error);
}

bool StatAtIn(const ScanDir& dir, const std::string& name, bool follow, PathInfo* info,
              std::string* error) {
  std::lock_guard<std::mutex> hold(gLock);
  std::string at;
  return StatFound(Find(Join(dir.path, name), follow, &at), info, error);
}

// Gives out the tree's own bytes instead of a descriptor, hence the handle of -1. They stay valid
// until Reset.
FsStatus OpenFile(const Node* node, ScanFile* file, uint64_t* size, std::string* error) {
  if (node == nullptr) return Failed(FsStatus::NotFound, error);
  if (node->type != EntryType::File) return Failed(FsStatus::NotRegular, error);
  file->handle = -1;
  // An empty vector's data() may be null, so an empty file points at kNoBytes with size 0.
  file->memory = node->bytes->empty() ? kNoBytes : node->bytes->data();
  file->memorySize = node->bytes->size();
  *size = node->bytes->size();
  return FsStatus::Ok;
}

FsStatus OpenRegularIn(const std::string& path, ScanFile* file, uint64_t* size,
                       std::string* error) {
  std::lock_guard<std::mutex> hold(gLock);
  std::string at;
  return OpenFile(Find(Clean(path), true, &at), file, size, error);
}

FsStatus OpenRegularAtIn(const ScanDir& dir, const std::string& name, bool follow,
                         ScanFile* file, uint64_t* size, std::string* error) {
  std::lock_guard<std::mutex> hold(gLock);
  std::string at;
  return OpenFile(Find(Join(dir.path, name), follow, &at), file, size, error);
}

// The tree's files are always opened as OpenRegularAt opens them, asked
// what they are.
bool FirstReadTellsSizeIn(const ScanDir&) { return false; }

// Links aren't followed, so a name that has become a link since the listing fails as not a regular
// file. The size is dropped here, as memorySize holds it too.
FsStatus OpenListedFileAtIn(const ScanDir& dir, const std::string& name, ScanFile* file,
                            std::string* error) {
  uint64_t size = 0;
  return OpenRegularAtIn(dir, name, false, file, &size, error);
}

}  // namespace

// Matched to DirSource's members by position, so the order must follow its declaration.
const DirSource kDirectories = {
    OpenDirectoryIn, OpenDirectoryAtIn, OpenParentIn, CloseDirectoryIn, ReadDirectoryIn,
    StatPathIn,      StatAtIn,          OpenRegularIn, OpenRegularAtIn, FirstReadTellsSizeIn,
    OpenListedFileAtIn,
};

void Reset() {
  std::lock_guard<std::mutex> hold(gLock);
  gTree.clear();
  gBytes.clear();
  gListings.clear();
  gOpen.clear();
  gRenames.clear();
  gRenameAfter.clear();
}

void AddDirectory(const std::string& path) {
  Node node;
  node.type = EntryType::Directory;
  Add(path, std::move(node));
}

void AddFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  Node node;
  node.type = EntryType::File;
  {
    // Held in a block of its own because Add locks again. A deque's push_back leaves its elements
    // where they are, so earlier nodes' pointers stay good.
    std::lock_guard<std::mutex> hold(gLock);
    gBytes.push_back(bytes);
    node.bytes = &gBytes.back();
  }
  Add(path, std::move(node));
}

void AddLink(const std::string& path, const std::string& target) {
  Node node;
  node.type = EntryType::Link;
  // Cleaned here because Find looks the target up as it stands. It is a full tree path, not one
  // relative to the link.
  node.target = Clean(target);
  Add(path, std::move(node));
}

void AddSpecial(const std::string& path) { Add(path, Node()); }

void SetDevice(const std::string& path, uint64_t device) {
  std::lock_guard<std::mutex> hold(gLock);
  const std::string top = Clean(path);
  for (auto& [at, node] : gTree) {
    // The slash again spares siblings: for t/a, t/a/f changes and t/ab doesn't.
    if (at == top || at.compare(0, top.size() + 1, top + "/") == 0) node.device = device;
  }
}

// Replaces whatever renames were still pending.
void RenameAfterListing(const std::vector<std::pair<std::string, std::string>>& renames,
                        const std::string& after) {
  std::lock_guard<std::mutex> hold(gLock);
  gRenames = renames;
  gRenameAfter = Clean(after);
}

size_t ListingsOf(const std::string& path) {
  std::lock_guard<std::mutex> hold(gLock);
  auto found = gListings.find(Clean(path));
  return found == gListings.end() ? 0 : found->second;
}

size_t OpenDirectories() {
  std::lock_guard<std::mutex> hold(gLock);
  return gOpen.size();
}

}  // namespace fake
