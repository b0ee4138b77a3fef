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

}  // namespace

// Opens the item: by name inside its directory, or a path given as given.
bool OpenItem(WalkItem* item, DirHolder* dirs, Record* record, ScanFile* file) {
  const DirSource& fs = *dirs->source;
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
    while ((opened = fs.openRegularAt(*dir, name, item->follow, file, &record->size, &error)) !=
               FsStatus::Ok &&
           RetryOpen(dirs, opened, &tries)) {
    }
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
