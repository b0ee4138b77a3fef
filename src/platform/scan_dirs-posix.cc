// The scanner's directories on POSIX: opened by descriptor, inside their
// parent or through "..", and listed with getdents64.
#include "platform/scan_fs.h"
#include "platform/scan_fs-posix.h"

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

using posix_fs::DirFd;
using posix_fs::Fail;
using posix_fs::OpenFailed;
using posix_fs::TypeOfMode;

namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC;

// The opened directory fd as dir, with its identity.
FsStatus TakeDirectory(int fd, ScanDir* dir, PathInfo* info, std::string* error) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int code = errno;
    close(fd);
    return OpenFailed(code, error);
  }
  dir->handle = fd;
  info->type = TypeOfMode(st.st_mode);
  info->device = static_cast<uint64_t>(st.st_dev);
  info->inode = static_cast<uint64_t>(st.st_ino);
  return FsStatus::Ok;
}

EntryType TypeOfDirent(int dirFd, const char* name, unsigned char type) {
  switch (type) {
    case DT_REG:
      return EntryType::File;
    case DT_DIR:
      return EntryType::Directory;
    case DT_LNK:
      return EntryType::Link;
    case DT_UNKNOWN: {
      // Some file systems do not fill in the type.
      struct stat st;
      if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) return TypeOfMode(st.st_mode);
      return EntryType::Special;
    }
    default:
      return EntryType::Special;
  }
}

}  // namespace

FsStatus OpenDirectory(const std::string& path, ScanDir* dir, PathInfo* info,
                       std::string* error) {
  const int fd = open(path.c_str(), kDirectoryFlags);
  if (fd < 0) return OpenFailed(errno, error);
  return TakeDirectory(fd, dir, info, error);
}

FsStatus OpenDirectoryAt(const ScanDir& parent, const std::string& name, bool follow,
                         ScanDir* dir, PathInfo* info, std::string* error) {
  // O_DIRECTORY refuses anything else before it is opened, and O_NOFOLLOW a
  // link that stands there now, whatever the listing said.
  const int fd = openat(DirFd(parent), name.c_str(), kDirectoryFlags | (follow ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    return OpenFailed(errno == ELOOP && !follow ? ENOTDIR : errno, error);
  }
  return TakeDirectory(fd, dir, info, error);
}

FsStatus OpenParentDirectory(const ScanDir& dir, ScanDir* parent, PathInfo* info,
                             std::string* error) {
  const int fd = openat(DirFd(dir), "..", kDirectoryFlags);
  if (fd < 0) return OpenFailed(errno, error);
  return TakeDirectory(fd, parent, info, error);
}

void CloseDirectory(ScanDir* dir) {
  if (dir->handle >= 0) close(DirFd(*dir));
  dir->handle = -1;
}

bool ReadDirectory(const ScanDir& dir, bool again, const EntryVisit& each, std::string* error) {
  // getdents64 on the descriptor itself: no DIR of the C library, so one
  // descriptor can be read again from its start.
  const int fd = DirFd(dir);
  if (again && lseek(fd, 0, SEEK_SET) < 0) return Fail(error);
  alignas(8) char buffer[1 << 15];
  for (;;) {
    const ssize_t got = getdents64(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Fail(error);
    if (got == 0) return true;
    for (ssize_t at = 0; at < got;) {
      const dirent64* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      const char* name = entry->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      each(name, strlen(name), TypeOfDirent(fd, name, entry->d_type));
    }
  }
}

bool StatAt(const ScanDir& dir, const std::string& name, bool follow, PathInfo* info,
            std::string* error) {
  struct stat st;
  if (fstatat(DirFd(dir), name.c_str(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
    return Fail(error);
  }
  info->type = TypeOfMode(st.st_mode);
  info->device = static_cast<uint64_t>(st.st_dev);
  info->inode = static_cast<uint64_t>(st.st_ino);
  return true;
}
