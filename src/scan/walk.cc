// The walk: paths given, lists of names, directories depth first in
// bytewise name order.
#include "scan/walk.h"

#include <algorithm>
#include <vector>

#include "platform/scan_fs.h"

namespace {

// One directory being walked: its sorted entries and how far the walk is.
struct Level {
  std::string path;
  PathInfo identity;
  std::vector<DirEntry> entries;
  size_t next = 0;
};

WalkItem FileItem(const std::string& path) {
  WalkItem item;
  item.path = path;
  return item;
}

bool OnStack(const std::vector<Level>& stack, const PathInfo& info) {
  for (const Level& level : stack) {
    if (level.identity.device == info.device && level.identity.inode == info.inode) return true;
  }
  return false;
}

// Lists path and pushes it; an unreadable directory is an error record.
void Enter(const std::string& path, const PathInfo& identity, std::vector<Level>* stack,
           const ItemSink& sink) {
  Level level;
  level.path = path;
  level.identity = identity;
  std::string error;
  if (!ListDirectory(path, &level.entries, &error)) {
    sink(ErrorItem(path, error));
    return;
  }
  std::sort(level.entries.begin(), level.entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  stack->push_back(std::move(level));
}

void WalkDirectory(const std::string& root, const PathInfo& identity, bool follow,
                   const ItemSink& sink, uint64_t* skipped) {
  std::vector<Level> stack;
  Enter(root, identity, &stack, sink);
  while (!stack.empty()) {
    Level& top = stack.back();
    if (top.next == top.entries.size()) {
      stack.pop_back();
      continue;
    }
    const DirEntry& entry = top.entries[top.next++];
    const std::string path = JoinPath(top.path, entry.name);
    EntryType type = entry.type;
    PathInfo info;
    std::string error;
    if (type == EntryType::Link && !follow) {
      ++*skipped;
      continue;
    }
    // Following links, a directory is known by its identity so that a
    // link back up the tree is caught.
    if (follow && (type == EntryType::Link || type == EntryType::Directory)) {
      if (!StatPath(path, true, &info, &error)) {
        sink(ErrorItem(path, error));
        continue;
      }
      type = info.type;
    }
    if (type == EntryType::File) {
      sink(FileItem(path));
    } else if (type == EntryType::Directory) {
      if (follow && OnStack(stack, info)) {
        sink(ErrorItem(path, "directory loop"));
        continue;
      }
      Enter(path, info, &stack, sink);
    } else {
      ++*skipped;
    }
  }
}

}  // namespace

WalkItem ErrorItem(const std::string& path, const std::string& message) {
  WalkItem item;
  item.path = path;
  item.settled = true;
  item.record.path = path;
  item.record.status = Status::Error;
  item.record.error = message;
  return item;
}

void WalkPath(const std::string& path, bool follow, const ItemSink& sink, uint64_t* skipped) {
  PathInfo info;
  std::string error;
  if (!StatPath(path, true, &info, &error)) {
    sink(ErrorItem(path, error));
  } else if (info.type == EntryType::File) {
    sink(FileItem(path));
  } else if (info.type == EntryType::Directory) {
    WalkDirectory(path, info, follow, sink, skipped);
  } else {
    sink(ErrorItem(path, "not a regular file"));
  }
}

void WalkList(const std::string& listPath, bool nulSeparated, bool follow, const ItemSink& sink,
              uint64_t* skipped) {
  ScanFile list;
  std::string error;
  if (!OpenList(listPath, &list, &error)) {
    sink(ErrorItem(listPath, error));
    return;
  }
  const char separator = nulSeparated ? '\0' : '\n';
  std::vector<char> chunk(1 << 16);
  std::string name;
  for (;;) {
    size_t got = 0;
    if (!ReadList(list, chunk.data(), chunk.size(), &got, &error)) {
      sink(ErrorItem(listPath, error));
      break;
    }
    for (size_t at = 0; at < got; ++at) {
      if (chunk[at] != separator) {
        name.push_back(chunk[at]);
        continue;
      }
      if (!name.empty()) WalkPath(name, follow, sink, skipped);
      name.clear();
    }
    if (got == 0) {
      if (!name.empty()) WalkPath(name, follow, sink, skipped);
      break;
    }
  }
  if (listPath != "-") CloseFile(list);
}
