// The scanner's file system on POSIX: files, the list and standard input,
// the process and memory; its directories are scan_dirs-posix.cc, its
// terminal and standard streams scan_term-posix.cc.
#include "platform/scan_fs.h"
#include "platform/scan_fs-posix.h"

#include <cctype>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <climits>

#include <dlfcn.h>
#include <fcntl.h>
#include <locale.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <sys/vfs.h>
#endif
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace posix_fs {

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
    case EMFILE:
    case ENFILE:
      return kOutOfDescriptors;
    default:
      break;
  }
  std::string text = strerror(code);
  if (!text.empty()) text[0] = static_cast<char>(tolower(static_cast<unsigned char>(text[0])));
  return text;
}

namespace {

// What kind of failure an errno value is, for the opens.
FsStatus StatusOf(int code) {
  switch (code) {
    case ENOENT:
      return FsStatus::NotFound;
    case EACCES:
    case EPERM:
      return FsStatus::Denied;
    case ENOTDIR:
      return FsStatus::NotDirectory;
    case EMFILE:
    case ENFILE:
      return FsStatus::OutOfDescriptors;
    default:
      return FsStatus::Failed;
  }
}

}  // namespace

FsStatus OpenFailed(int code, std::string* error) {
  *error = Message(code);
  return StatusOf(code);
}

EntryType TypeOfMode(mode_t mode) {
  if (S_ISREG(mode)) return EntryType::File;
  if (S_ISDIR(mode)) return EntryType::Directory;
  if (S_ISLNK(mode)) return EntryType::Link;
  return EntryType::Special;
}

bool Fail(std::string* error) {
  *error = Message(errno);
  return false;
}

}  // namespace posix_fs

using posix_fs::DirFd;
using posix_fs::Fail;
using posix_fs::Message;
using posix_fs::OpenFailed;
using posix_fs::TypeOfMode;

namespace {

constexpr char kNotRegularFile[] = "not a regular file";

FsStatus NotRegular(std::string* error) {
  *error = kNotRegularFile;
  return FsStatus::NotRegular;
}

// The opened fd as a regular file; anything else is closed unread. The
// open was non-blocking, so a FIFO or device that stands where a regular
// file was seen cannot hang it.
FsStatus TakeRegular(int fd, ScanFile* file, uint64_t* size, std::string* error) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return NotRegular(error);
  }
  file->handle = fd;
  *size = static_cast<uint64_t>(st.st_size);
  return FsStatus::Ok;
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

FsStatus OpenRegular(const std::string& path, ScanFile* file, uint64_t* size,
                     std::string* error) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return OpenFailed(errno, error);
  return TakeRegular(fd, file, size, error);
}

bool ReadAt(ScanFile file, uint64_t offset, uint8_t* into, uint32_t count, uint32_t* got,
            std::string* error) {
  if (file.memory != nullptr) return ReadMemory(file, offset, into, count, got);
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

bool ReadOnce(ScanFile file, uint64_t offset, uint8_t* into, uint32_t count, uint32_t* got,
              std::string* error) {
  if (file.memory != nullptr) return ReadMemory(file, offset, into, count, got);
  for (;;) {
    const ssize_t n =
        pread(static_cast<int>(file.handle), into, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = Message(errno);
      return false;
    }
    *got = static_cast<uint32_t>(n);
    return true;
  }
}

void CloseFile(ScanFile file) { close(static_cast<int>(file.handle)); }

namespace {

#if defined(__linux__)
// The magic numbers of the kernel's own file systems (linux/magic.h).
constexpr unsigned long kNominal[] = {
      0x62656572,  // sysfs
      0x9fa0,      // proc
      0x64626720,  // debugfs
      0x74726163,  // tracefs
      0x73636673,  // securityfs
      0x62656570,  // configfs
      0x27e0eb,    // cgroup
      0x63677270,  // cgroup2
};
#endif

}  // namespace

bool SizeIsNominal(ScanFile file) {
  if (file.memory != nullptr) return false;
#if defined(__linux__)
  struct statfs fs;
  if (fstatfs(static_cast<int>(file.handle), &fs) != 0) return false;
  for (const unsigned long magic : kNominal) {
    if (static_cast<unsigned long>(fs.f_type) == magic) return true;
  }
#else
  static_cast<void>(file);
#endif
  return false;
}

FsStatus OpenRegularAt(const ScanDir& dir, const std::string& name, bool follow, ScanFile* file,
                       uint64_t* size, std::string* error) {
  const int flags = O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
  const int fd = openat(static_cast<int>(dir.handle), name.c_str(), flags);
  if (fd < 0) {
    if (errno == ELOOP && !follow) return NotRegular(error);
    return OpenFailed(errno, error);
  }
  return TakeRegular(fd, file, size, error);
}

bool FirstReadTellsSize(const ScanDir& dir) {
#if defined(__linux__)
  // The magic numbers of local file systems of real sizes (linux/magic.h).
  static constexpr unsigned long kLocal[] = {
      0xEF53,      // ext2, ext3, ext4
      0x58465342,  // XFS
      0x9123683E,  // Btrfs
      0xF2F52010,  // F2FS
      0x01021994,  // tmpfs
      0x2FC12FC1,  // ZFS
      0x794C7630,  // overlayfs, over one of these (a container's root)
  };
  struct statfs fs;
  if (fstatfs(DirFd(dir), &fs) != 0) return false;
  for (const unsigned long magic : kLocal) {
    if (static_cast<unsigned long>(fs.f_type) == magic) return true;
  }
#else
  static_cast<void>(dir);
#endif
  return false;
}

FsStatus OpenListedFileAt(const ScanDir& dir, const std::string& name, ScanFile* file,
                          std::string* error) {
  const int fd = openat(DirFd(dir), name.c_str(),
                        O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ELOOP) return NotRegular(error);
    return OpenFailed(errno, error);
  }
  file->handle = fd;
  return FsStatus::Ok;
}

FsStatus AskRegular(ScanFile file, uint64_t* size, std::string* error) {
  struct stat st;
  if (fstat(static_cast<int>(file.handle), &st) != 0 || !S_ISREG(st.st_mode)) {
    return NotRegular(error);
  }
  *size = static_cast<uint64_t>(st.st_size);
  return FsStatus::Ok;
}

// ThreadSanitizer tracks descriptors per process: with a table per thread
// it reports false races between unrelated files that share a number, so
// that build keeps the one table.
#if defined(__SANITIZE_THREAD__)
#define PAKPEEK_SHARED_DESCRIPTORS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PAKPEEK_SHARED_DESCRIPTORS 1
#endif
#endif

void OwnDescriptorTable() {
#if defined(__linux__) && !defined(PAKPEEK_SHARED_DESCRIPTORS)
  // close_range unshares and closes the copies of 3 and up in one call;
  // unshare keeps the copies, which then stay open until the thread ends.
  constexpr unsigned kCloseRangeUnshare = 1u << 1;
  if (syscall(SYS_close_range, 3u, ~0u, kCloseRangeUnshare) == 0) return;
  unshare(CLONE_FILES);
#endif
}

unsigned UsableProcessors() {
#ifdef __linux__
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&set));
  }
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

size_t LongestListedName() { return PATH_MAX - 1; }

bool PrepareStandardStreams(std::string* error) {
  for (int fd : {0, 2}) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
  // Workers and the walk each hold a few descriptors at once.
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  if (fcntl(1, F_GETFD) < 0 && errno == EBADF) return Fail(error);
  return true;
}

std::string JoinPath(const std::string& directory, const std::string& name) {
  // Of its exact length: a deep tree's paths are long, and many in flight.
  std::string path;
  const bool slash = directory.empty() || directory.back() != '/';
  path.reserve(directory.size() + (slash ? 1 : 0) + name.size());
  path += directory;
  if (slash) path += '/';
  path += name;
  return path;
}

bool BackslashSeparates() { return false; }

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

bool ReadStandardInput(uint8_t* into, uint32_t capacity, uint32_t* got, std::string* error) {
  size_t count = 0;
  if (!ReadList(ScanFile{0}, reinterpret_cast<char*>(into), capacity, &count, error)) return false;
  *got = static_cast<uint32_t>(count);
  return true;
}

void* OpenSharedLibrary(const char* name, std::string* error) {
  void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = dlerror();
    *error = why != nullptr ? why : std::string("cannot open ") + name;
  }
  return library;
}

void* SharedLibraryFunction(void* library, const char* name, std::string* error) {
  dlerror();
  void* function = dlsym(library, name);
  if (function == nullptr) {
    const char* why = dlerror();
    *error = why != nullptr ? why : std::string("no function ") + name;
  }
  return function;
}

namespace {

void NoXmlMessage(void*, const char*, ...) {}

}  // namespace

void QuietXmlMessages() {
  // Only as libarchive's dependency: never loaded for this.
  void* library = dlopen("libxml2.so.2", RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
  if (library == nullptr) return;
  using ErrorFunction = void (*)(void*, const char*, ...);
  using SetErrorFunction = void (*)(void*, ErrorFunction);
  // libxml2 keeps the handler for each thread, taken from a default as a
  // thread first uses it: both are set.
  for (const char* name : {"xmlThrDefSetGenericErrorFunc", "xmlSetGenericErrorFunc"}) {
    void* set = dlsym(library, name);
    if (set != nullptr) reinterpret_cast<SetErrorFunction>(set)(nullptr, NoXmlMessage);
  }
  dlclose(library);
}

namespace {

constexpr size_t kLargePage = 2u << 20;

size_t LargeSize(size_t bytes) { return (bytes + kLargePage - 1) / kLargePage * kLargePage; }

}  // namespace

void* AllocateLarge(size_t bytes) {
  // Mapped with a large page's worth to spare, then cut to a large page's
  // boundary, since only memory so aligned can lie in large pages.
  const size_t size = LargeSize(bytes);
  void* mapped = mmap(nullptr, size + kLargePage, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
  const uintptr_t aligned = (start + kLargePage - 1) / kLargePage * kLargePage;
  if (aligned > start) munmap(mapped, aligned - start);
  if (aligned + size < start + size + kLargePage) {
    munmap(reinterpret_cast<void*>(aligned + size), start + kLargePage - aligned);
  }
  void* memory = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
  // Only a hint: without it (or where the system has none to give) the
  // pages are the usual ones.
  madvise(memory, size, MADV_HUGEPAGE);
#endif
  return memory;
}

void FreeLarge(void* memory, size_t bytes) {
  if (memory != nullptr) munmap(memory, LargeSize(bytes));
}

void* AllocatePages(size_t bytes) {
  void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return mapped == MAP_FAILED ? nullptr : mapped;
}

void FreePages(void* memory, size_t bytes) {
  if (memory != nullptr) munmap(memory, bytes);
}

void GiveBackFreedMemory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

void FitArenasToAddressSpace() {
#if defined(__GLIBC__) && defined(M_ARENA_MAX)
  rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
  if (getenv("MALLOC_ARENA_MAX") != nullptr) return;  // the user's own choice
  // What glibc reserves for an arena beyond the first (its HEAP_MAX_SIZE:
  // 64 MiB on 64-bit systems); the first grows the data segment instead.
  constexpr uint64_t kArenaReserve = (uint64_t{8} << 20) * sizeof(long);
  const uint64_t arenas = std::clamp<uint64_t>(limit.rlim_cur / 4 / kArenaReserve, 1, 1024);
  mallopt(M_ARENA_MAX, static_cast<int>(arenas));
#endif
}

namespace {

// Made once for the process; null where the system has no such locale,
// which uselocale then takes as a question and changes nothing.
locale_t Utf8Locale() {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return utf8;
}

}  // namespace

ThreadLocale UseUtf8OnThread() {
  ThreadLocale before;
  before.handle = reinterpret_cast<intptr_t>(uselocale(Utf8Locale()));
  return before;
}

void RestoreThreadLocale(ThreadLocale before) {
  if (before.handle != 0) uselocale(reinterpret_cast<locale_t>(before.handle));
}
