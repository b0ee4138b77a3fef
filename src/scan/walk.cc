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
  // Filled for the root, and below it only when following links; OnStack, its one reader, is
  // called only then.
  PathInfo identity;
  std::vector<DirEntry> entries;
  // Index of the entry to take next; equal to entries.size() when the level is done.
  size_t next = 0;
};

WalkItem FileItem(const std::string& path) {
  WalkItem item;
  item.path = path;
  return item;
}

// Looks only at the directories now being walked, from the root down to the current one. With
// a/b/up linking to a, the stack holds a and a/b, and a matches. Two links side by side to one
// directory are no loop, and both are walked.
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
  // Nothing is pushed on failure, so the walk goes on with the next sibling.
  if (!ListDirectory(path, &level.entries, &error)) {
    sink.send(ErrorItem(path, error));
    return;
  }
  // Listing order is up to the file system; sorting makes the output repeatable. Bytewise, "B"
  // comes before "a".
  std::sort(level.entries.begin(), level.entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  stack->push_back(std::move(level));
}

}  // namespace

void WalkDirectory(const std::string& root, bool follow, const ItemSink& sink,
                   std::atomic<uint64_t>* skipped) {
  std::vector<Level> stack;
  PathInfo identity;
  std::string problem;
  // The root is resolved even without follow, which governs only the links met below it.
  if (!StatPath(root, true, &identity, &problem)) {
    sink.send(ErrorItem(root, problem));
    return;
  }
  Enter(root, identity, &stack, sink);
  while (!stack.empty()) {
    Level& top = stack.back();
    if (top.next == top.entries.size()) {
      stack.pop_back();
      continue;
    }
    // Advanced before the entry is handled, so the walk resumes after a subdirectory once its
    // level is popped, and no continue below repeats an entry.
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
      // A link whose target is gone ends here as an error record.
      if (!StatPath(path, true, &info, &error)) {
        sink.send(ErrorItem(path, error));
        continue;
      }
      // From here a link counts as what it points to: one to a file is sent under the link's own
      // path.
      type = info.type;
    }
    if (type == EntryType::File) {
      sink.send(FileItem(path));
    } else if (type == EntryType::Directory) {
      if (follow && OnStack(stack, info)) {
        sink.send(ErrorItem(path, "directory loop"));
        continue;
      }
      // The push may move the levels in memory, so top and entry must not be used after this.
      Enter(path, info, &stack, sink);
    } else {
      ++*skipped;
    }
  }
}

WalkItem ErrorItem(const std::string& path, const std::string& message) {
  WalkItem item;
  item.path = path;
  // Settled means the record is final and there is nothing to inspect.
  item.settled = true;
  item.record.path = path;
  item.record.status = Status::Error;
  item.record.error = message;
  return item;
}

void SendPath(const std::string& path, const ItemSink& sink) {
  if (path.empty()) {
    sink.send(ErrorItem(path, "no such file or directory"));
    return;
  }
  WalkItem item;
  item.path = path;
  // The type is not known yet; the worker finds out whether this is a file or a directory.
  item.probe = true;
  sink.send(std::move(item));
}

void WalkList(const std::string& listPath, bool nulSeparated, const ItemSink& sink) {
  ScanFile list;
  std::string error;
  if (!OpenList(listPath, &list, &error)) {
    sink.send(ErrorItem(listPath, error));
    return;
  }
  const char separator = nulSeparated ? '\0' : '\n';
  std::vector<char> chunk(1 << 16);
  // Kept across reads, as a name may span two chunks: "ab" at the end of one and "c" at the start
  // of the next give "abc".
  std::string name;
  for (;;) {
    size_t got = 0;
    // The read may block, on a pipe for one, and items still gathered would wait with it.
    sink.flush();
    if (!ReadList(list, chunk.data(), chunk.size(), &got, &error)) {
      // Names completed before the failure were already sent; a partial one is dropped.
      sink.send(ErrorItem(listPath, error));
      break;
    }
    for (size_t at = 0; at < got; ++at) {
      if (chunk[at] != separator) {
        name.push_back(chunk[at]);
        continue;
      }
      if (!name.empty()) SendPath(name, sink);
      name.clear();
    }
    // End of the list: a last name without a separator still counts.
    if (got == 0) {
      if (!name.empty()) SendPath(name, sink);
      break;
    }
  }
  // Standard input was not opened for this list, so it is left open.
  if (listPath != "-") CloseFile(list);
}
