// The walk of --files-from: names read from a list, each sent unlooked-at
// as a listed item, and a directory's listing shared by the names in a
// row that lie in it.
#include "scan/walk/walk.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/scan_fs.h"
#include "scan/walk/listing.h"

using namespace walk;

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
  const DirSource* source = nullptr;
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
  const DirSource& fs = *typing->source;
  ScanDir dir;
  PathInfo info;
  std::string error;
  if (fs.openDirectory(typing->parent, &dir, &info, &error) != FsStatus::Ok) return false;
  Batch& batch = typing->listing;
  bool fits = true;
  const bool read = fs.readDirectory(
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
  fs.closeDirectory(&dir);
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
    if (!StartLister(&typing->lister, &typing->noLister, follow, typing->source)) return;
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

void WalkList(const std::string& listPath, bool nulSeparated, bool follow,
              const WalkSource& source, const ItemSink& sink) {
  ScanFile list;
  std::string error;
  if (!OpenList(listPath, &list, &error)) {
    sink.send(ErrorItem(listPath, error));
    return;
  }
  ListTyping typing;
  typing.source = source.dirs;
  typing.noLister = !source.listAhead;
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
