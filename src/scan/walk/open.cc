// A walk's item opened by the worker that inspects it: a file of a walk by
// its name inside the directory it was listed in, a listed name looked at
// first, a path given as given.
#include "scan/walk/open.h"

#include <string>

namespace {

void SetError(Record* record, const std::string& message) {
  record->status = Status::Error;
  record->error = message;
}

constexpr char kNotRegular[] = "not a regular file";

// Whether a listed name of this type is a regular file, to be opened: a
// directory is marked to be walked in its place, anything else refused.
bool IsListedFile(const PathInfo& info, WalkItem* item, Record* record) {
  if (info.type == EntryType::Directory) {
    item->directory = true;
    return false;
  }
  if (info.type != EntryType::File) {
    SetError(record, kNotRegular);
    return false;
  }
  return true;
}

// A listed name, looked at by the worker that took it: a regular file is
// opened, a directory marked to be walked in its place, and a FIFO,
// socket or device refused before anything opens it (opening some
// devices has effects). One its directory's listing showed regular is
// opened there at once, as a walk's file is; should that fail, it is
// looked at as any other.
bool OpenListed(WalkItem* item, DirHolder* dirs, Record* record, ScanFile* file) {
  const DirSource& fs = *dirs->source;
  PathInfo info;
  std::string error;
  const ScanDir* typedIn = nullptr;
  if (item->dir != nullptr && ReachDirectory(dirs, item->dir, &typedIn, &error) &&
      fs.openRegularAt(*typedIn, record->path.substr(item->nameAt), false, file, &record->size,
                       &error) == FsStatus::Ok) {
    return true;
  }
  size_t nameAt = 0;
  if (const ScanDir* dir = ListedDirectory(dirs, record->path, &nameAt)) {
    const std::string name = record->path.substr(nameAt);
    if (fs.statAt(*dir, name, true, &info, &error)) {
      if (!IsListedFile(info, item, record)) return false;
      if (fs.openRegularAt(*dir, name, true, file, &record->size, &error) == FsStatus::Ok) {
        return true;
      }
    }
    // Anything amiss there: the name once more by its whole path, so that
    // what is said of it is what its path says.
  }
  if (!fs.statPath(record->path, true, &info, &error)) {
    SetError(record, error);
    return false;
  }
  if (!IsListedFile(info, item, record)) return false;
  FsStatus opened = FsStatus::Ok;
  for (int tries = 0;
       (opened = fs.openRegular(record->path, file, &record->size, &error)) != FsStatus::Ok;) {
    if (RetryOpen(dirs, opened, &tries)) continue;
    SetError(record, error);
    return false;
  }
  return true;
}

// Whether a first read of a file of the directory dir (node's, reached)
// tells its size: asked once for each directory.
bool FirstReadTellsSizeIn(const DirSource& fs, const WalkDir& node, const ScanDir& dir) {
  uint8_t known = node.firstReadTellsSize.load(std::memory_order_relaxed);
  if (known == 0) {
    known = fs.firstReadTellsSize(dir) ? 1 : 2;
    node.firstReadTellsSize.store(known, std::memory_order_relaxed);
  }
  return known == 1;
}

}  // namespace

// Opens the item: by name inside its directory, or a path given as given.
bool OpenItem(WalkItem* item, DirHolder* dirs, Record* record, ScanFile* file, bool sizeLater,
              bool* sized) {
  const DirSource& fs = *dirs->source;
  if (sized != nullptr) *sized = true;
  std::string error;
  if (item->listed) return OpenListed(item, dirs, record, file);
  int tries = 0;
  FsStatus opened = FsStatus::Failed;
  if (item->dir == nullptr) {
    while ((opened = fs.openRegular(record->path, file, &record->size, &error)) != FsStatus::Ok) {
      if (RetryOpen(dirs, opened, &tries)) continue;
      SetError(record, error);
      return false;
    }
    return true;
  }
  const ScanDir* dir = nullptr;
  if (ReachDirectory(dirs, item->dir, &dir, &error)) {
    const std::string name = record->path.substr(item->nameAt);
    const bool untyped = sizeLater && sized != nullptr && !item->follow &&
                         FirstReadTellsSizeIn(fs, *item->dir, *dir);
    if (untyped) {
      while ((opened = fs.openListedFileAt(*dir, name, file, &error)) != FsStatus::Ok &&
             RetryOpen(dirs, opened, &tries)) {
      }
    } else {
      while ((opened = fs.openRegularAt(*dir, name, item->follow, file, &record->size,
                                        &error)) != FsStatus::Ok &&
             RetryOpen(dirs, opened, &tries)) {
      }
    }
    if (opened == FsStatus::Ok && untyped) *sized = false;
    if (opened == FsStatus::Ok) return true;
  }
  // What stands there now is no regular file (a link, a special file): the
  // walk skips it, as it skips those it lists.
  if (opened == FsStatus::NotRegular) {
    record->skipped = true;
  } else {
    SetError(record, error);
  }
  return false;
}
