// The walk: paths given, directories depth first in bytewise name order,
// each directory opened inside its parent.
#include "scan/walk/walk.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "platform/scan_fs.h"
#include "scan/walk/filter.h"
#include "scan/walk/listing.h"

namespace walk {
namespace {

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
  if (!walker->dirs.source->statAt(parent, name, walker->follow, &now, &ignored) ||
      now.type == EntryType::Directory) {
    walker->sink->send(ErrorItem(path, error));
  } else if (now.type == EntryType::File) {
    if (GlobsLeaveOut(*walker, name, path, now.type)) {
      ++walker->counts->leftOut;
      return;
    }
    walker->sink->send(FileItem(*walker, std::string(path), name.size(), walker->follow));
  } else {
    ++walker->counts->skipped;
  }
}

// Opens the directory name inside the deepest level, lists it and pushes
// it; an error is a record of its own.
void Enter(Walker* walker, const ScanDir& parent, const std::string& name,
           const std::string& path) {
  const DirSource& fs = *walker->dirs.source;
  ScanDir dir;
  PathInfo info;
  std::string error;
  AskAhead(walker);
  Batch listed;
  const bool ahead = TakeAhead(walker, name, &dir, &info, &listed);
  FsStatus opened = FsStatus::Ok;
  for (int tries = 0;
       !ahead && (opened = fs.openDirectoryAt(parent, name, walker->follow, &dir, &info,
                                              &error)) != FsStatus::Ok;) {
    if (RetryOpen(&walker->dirs, opened, &tries)) continue;
    Replaced(walker, parent, name, path, error);
    return;
  }
  // -x: a directory of another file system is left out, as find -xdev does.
  if (walker->filters->oneFileSystem &&
      info.device != walker->stack.front().node->identity.device) {
    fs.closeDirectory(&dir);
    ++walker->counts->leftOut;
    return;
  }
  // Following links, a directory is known by its identity so that a link
  // back up the tree is caught. Without, none can lead back up: no look
  // along the stack, which costs a step per level.
  for (size_t at = 0; walker->follow && at < walker->stack.size(); ++at) {
    const PathInfo& seen = walker->stack[at].node->identity;
    if (seen.device == info.device && seen.inode == info.inode) {
      fs.closeDirectory(&dir);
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
  } else if (!ListBatch(walker, TopDirectory(walker->dirs), &level, &error)) {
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

}  // namespace

// Whether the globs leave an entry of this type out: matched by an
// --exclude (a directory's glob only for a directory), or a file that no
// --include matches. A link followed is asked again as what it leads to.
bool GlobsLeaveOut(const Walker& walker, const std::string& name, const std::string& path,
                   EntryType type) {
  const WalkFilters& filters = *walker.filters;
  if (!Globbing(filters)) return false;
  std::string below = path.substr(std::min(walker.rootLength, path.size()));
  if (BackslashSeparates()) std::replace(below.begin(), below.end(), '\\', '/');
  return Excluded(filters, name, below, type == EntryType::Directory) ||
         (type == EntryType::File && !Included(filters, name, below));
}

// Whether the filters leave the entry out: deeper than --max-depth, a
// directory at it (whose entries would be deeper), or by the globs.
bool LeftOut(const Walker& walker, const std::string& name, const std::string& path,
             EntryType type) {
  const WalkFilters& filters = *walker.filters;
  const uint64_t depth = walker.stack.back().node->depth + 1;
  if (depth > filters.maxDepth || (depth == filters.maxDepth && type == EntryType::Directory)) {
    return true;
  }
  return GlobsLeaveOut(walker, name, path, type);
}

namespace {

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
    if (!walker->dirs.source->statAt(*dir, name, true, &info, &error)) {
      walker->sink->send(ErrorItem(path, error));
      return;
    }
    type = info.type;
    if (GlobsLeaveOut(*walker, name, path, type)) {
      ++walker->counts->leftOut;
      return;
    }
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

}  // namespace walk

using walk::Level;
using walk::ListBatch;
using walk::WalkLevels;
using walk::Walker;
using walk::EndLister;

void WalkDirectory(const std::string& root, bool follow, const WalkFilters& filters,
                   const WalkSource& source, const ItemSink& sink, WalkCounts* counts) {
  Walker walker;
  walker.dirs.source = source.dirs;
  walker.budget = walk::ListingBudget(source.listingBudget);
  walker.noLister = !source.listAhead;
  walker.follow = follow;
  walker.sink = &sink;
  walker.counts = counts;
  walker.filters = &filters;
  walker.rootLength = JoinPath(root, "").size();
  ScanDir dir;
  PathInfo info;
  std::string error;
  FsStatus opened = FsStatus::Ok;
  for (int tries = 0;
       (opened = source.dirs->openDirectory(root, &dir, &info, &error)) != FsStatus::Ok;) {
    if (RetryOpen(&walker.dirs, opened, &tries)) continue;
    sink.send(ErrorItem(root, error));
    return;
  }
  auto node = std::make_shared<WalkDir>();
  node->name = root;
  node->identity = info;
  HoldDirectory(&walker.dirs, node, dir);
  Level level;
  level.node = node;
  if (!ListBatch(&walker, TopDirectory(walker.dirs), &level, &error)) {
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

void Look(const DirSource& fs, const std::string& path, Looked* looked) {
  looked->found = fs.statPath(path, true, &looked->info, &looked->error);
}

void SendLooked(const std::string& path, const Looked& looked, bool follow,
                const WalkFilters& filters, const WalkSource& source, const ItemSink& sink,
                WalkCounts* counts) {
  if (!looked.found) {
    sink.send(ErrorItem(path, looked.error));
  } else if (looked.info.type == EntryType::Directory) {
    WalkDirectory(path, follow, filters, source, sink, counts);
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
              const WalkSource& source, const ItemSink& sink, WalkCounts* counts) {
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
  Look(*source.dirs, path, &looked);
  SendLooked(path, looked, follow, filters, source, sink, counts);
}

bool WalkSmallDirectory(const std::string& path, bool follow, const WalkFilters& filters,
                        const DirSource& fs, std::vector<WalkItem>* items) {
  if (Filtering(filters)) return false;
  ScanDir dir;
  PathInfo info;
  std::string error;
  if (fs.openDirectory(path, &dir, &info, &error) != FsStatus::Ok) return false;
  std::vector<std::pair<std::string, EntryType>> entries;
  bool small = true;
  const bool read = fs.readDirectory(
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
  fs.closeDirectory(&dir);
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
