// The scanner's file system on POSIX.
#include "platform/scan_fs.h"

#include <cctype>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

std::string Message(int code) {
  switch (code) {
    case ENOENT:
      return "no such file or directory";
    case EACCES:
    case EPERM:
      return "permission denied";
    case ELOOP:
      return "too many levels of symbolic links";
    case EIO:
      return "input/output error";
    case ENOTDIR:
      return "not a directory";
    case ENAMETOOLONG:
      return "file name too long";
    default:
      break;
  }
  std::string text = strerror(code);
  if (!text.empty()) text[0] = static_cast<char>(tolower(static_cast<unsigned char>(text[0])));
  return text;
}

EntryType TypeOfMode(mode_t mode) {
  if (S_ISREG(mode)) return EntryType::File;
  if (S_ISDIR(mode)) return EntryType::Directory;
  if (S_ISLNK(mode)) return EntryType::Link;
  return EntryType::Special;
}

}  // namespace

bool StatPath(const std::string& path, bool follow, PathInfo* info, std::string* error) {
  struct stat st;
  if ((follow ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0) {
    *error = Message(errno);
    return false;
  }
  info->type = TypeOfMode(st.st_mode);
  info->device = static_cast<uint64_t>(st.st_dev);
  info->inode = static_cast<uint64_t>(st.st_ino);
  return true;
}

bool OpenRegular(const std::string& path, ScanFile* file, uint64_t* size, std::string* error) {
  // The walk has seen a regular file here already. Should it have been
  // swapped for a FIFO or device since, the non-blocking open cannot hang
  // and fstat refuses it unread.
  const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = Message(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    *error = "not a regular file";
    return false;
  }
  file->handle = fd;
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool ReadAt(ScanFile file, uint64_t offset, uint8_t* into, uint32_t count, uint32_t* got,
            std::string* error) {
  uint32_t done = 0;
  while (done < count) {
    const ssize_t n = pread(static_cast<int>(file.handle), into + done, count - done,
                            static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = Message(errno);
      return false;
    }
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  *got = done;
  return true;
}

void CloseFile(ScanFile file) { close(static_cast<int>(file.handle)); }

bool ListDirectory(const std::string& path, std::vector<DirEntry>* entries, std::string* error) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
  DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
  if (dir == nullptr) {
    *error = Message(errno);
    if (fd >= 0) close(fd);
    return false;
  }
  entries->clear();
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) break;
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    EntryType type = EntryType::Special;
    switch (entry->d_type) {
      case DT_REG:
        type = EntryType::File;
        break;
      case DT_DIR:
        type = EntryType::Directory;
        break;
      case DT_LNK:
        type = EntryType::Link;
        break;
      case DT_UNKNOWN: {
        // Some file systems do not fill in the type.
        struct stat st;
        if (fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
          type = TypeOfMode(st.st_mode);
        }
        break;
      }
      default:
        break;
    }
    entries->push_back(DirEntry{name, type});
  }
  const int readError = errno;
  closedir(dir);
  if (readError != 0) {
    *error = Message(readError);
    return false;
  }
  return true;
}

std::string JoinPath(const std::string& directory, const std::string& name) {
  if (!directory.empty() && directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

bool BackslashSeparates() { return false; }

bool StandardErrorIsTerminal() { return isatty(2) == 1; }

bool StandardOutputSharesTerminal() {
  struct stat out;
  struct stat err;
  return isatty(1) == 1 && isatty(2) == 1 && fstat(1, &out) == 0 && fstat(2, &err) == 0 &&
         out.st_rdev == err.st_rdev;
}

namespace {

std::atomic<const char*> textOnSignal{nullptr};

// Writes the text, then lets the signal end the program as it would have:
// the handler is reset on entry, and the signal raised again is delivered
// once the handler returns.
void WriteTextAndEnd(int number) {
  const int saved = errno;
  const char* text = textOnSignal.load();
  if (text != nullptr) {
    const ssize_t written = write(2, text, strlen(text));
    static_cast<void>(written);
  }
  raise(number);
  errno = saved;
}

// Every signal that ends the program and can be caught, but one ignored
// from the start (a hang-up under nohup) stays ignored.
bool CatchEndingSignals() {
  for (const int number : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM}) {
    struct sigaction action;
    if (sigaction(number, nullptr, &action) != 0 || action.sa_handler == SIG_IGN) continue;
    memset(&action, 0, sizeof action);
    action.sa_handler = WriteTextAndEnd;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(number, &action, nullptr);
  }
  return true;
}

}  // namespace

void SetTextOnSignal(const char* text) {
  textOnSignal.store(text);
  static const bool caught = CatchEndingSignals();
  static_cast<void>(caught);
}

bool WriteStandardOutput(const char* bytes, size_t count) {
  while (count > 0) {
    const ssize_t n = write(1, bytes, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

void WriteStandardError(const std::string& text) {
  const char* bytes = text.data();
  size_t count = text.size();
  while (count > 0) {
    const ssize_t n = write(2, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    count -= static_cast<size_t>(n);
  }
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

bool OpenList(const std::string& path, ScanFile* file, std::string* error) {
  if (path == "-") {
    file->handle = 0;
    return true;
  }
  const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *error = Message(errno);
    return false;
  }
  file->handle = fd;
  return true;
}

bool ReadList(ScanFile file, char* into, size_t capacity, size_t* got, std::string* error) {
  for (;;) {
    const ssize_t n = read(static_cast<int>(file.handle), into, capacity);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = Message(errno);
      return false;
    }
    *got = static_cast<size_t>(n);
    return true;
  }
}
