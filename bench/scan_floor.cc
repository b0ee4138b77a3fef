// pakpeek_scan_floor [-j N] [--private | --processes] [--search] LIST: the floor of a
// scan. N threads (default 1) take the paths of LIST (one a line) in turn and for each
// only open the file, ask its size, read its two windows (the first and last 65528 bytes;
// one read when the file is at most 131056 bytes) and close it. Nothing is decoded or
// written, so its time is what any scanner of the same windows must pay.
//
// The threads share one descriptor table, as the threads of one process do, and so take
// the kernel's lock on it at every open and close. The fair floor takes it away: with
// --private each thread first unshares its table (unshare(CLONE_FILES)); with
// --processes the N workers are processes, taking paths through a counter in shared
// memory. --search looks for the packer's magic in the bytes read, as the scanner does
// (memchr for the first byte, the other three compared there), and counts the files that
// hold one. Prints the count of files read and of those that could not be (and with
// --search of those holding a magic); exits 1 when any could not.
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t kWindow = 65528;
constexpr size_t kOneRead = 2 * kWindow;

// The counters: in the parent's memory for threads, in a shared mapping for processes.
struct Counters {
  std::atomic<size_t> next{0};
  std::atomic<size_t> failed{0};
  std::atomic<size_t> found{0};
};

struct Work {
  std::vector<std::string> paths;
  Counters* counters = nullptr;
  bool privateTable = false;
  bool search = false;
};

// Reads count bytes at offset into buffer; false on a failure or a short read.
bool ReadAt(int fd, uint8_t* buffer, size_t count, off_t offset) {
  return pread(fd, buffer, count, offset) == static_cast<ssize_t>(count);
}

bool HoldsMagic(const uint8_t* bytes, size_t count) {
  const uint8_t* end = bytes + count;
  for (const uint8_t* at = bytes; end - at >= 4; ++at) {
    at = static_cast<const uint8_t*>(std::memchr(at, 'U', static_cast<size_t>(end - at) - 3));
    if (at == nullptr) return false;
    if (at[1] == 'P' && at[2] == 'X' && at[3] == '!') return true;
  }
  return false;
}

// Reads the windows of path into buffer; *count is how many bytes were read.
bool ReadWindows(const char* path, uint8_t* buffer, size_t* count) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat status;
  bool read = fstat(fd, &status) == 0;
  if (read) {
    const size_t size = static_cast<size_t>(status.st_size);
    *count = size <= kOneRead ? size : kOneRead;
    if (size <= kOneRead) {
      read = ReadAt(fd, buffer, size, 0);
    } else {
      read = ReadAt(fd, buffer, kWindow, 0) &&
             ReadAt(fd, buffer + kWindow, kWindow, static_cast<off_t>(size - kWindow));
    }
  }
  close(fd);
  return read;
}

void Worker(Work* work) {
  // Where the call is refused the floor stays the shared one; the counts still hold.
  if (work->privateTable) unshare(CLONE_FILES);
  std::vector<uint8_t> buffer(kOneRead);
  Counters* counters = work->counters;
  for (;;) {
    const size_t index = counters->next.fetch_add(1, std::memory_order_relaxed);
    if (index >= work->paths.size()) return;
    size_t count = 0;
    if (!ReadWindows(work->paths[index].c_str(), buffer.data(), &count)) {
      counters->failed.fetch_add(1, std::memory_order_relaxed);
    } else if (work->search && HoldsMagic(buffer.data(), count)) {
      counters->found.fetch_add(1, std::memory_order_relaxed);
    }
  }
}

// N processes over the same list, forked after it is read.
bool RunProcesses(Work* work, unsigned count) {
  void* shared = mmap(nullptr, sizeof(Counters), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) return false;
  work->counters = new (shared) Counters;
  std::vector<pid_t> children;
  for (unsigned i = 0; i < count; ++i) {
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
      Worker(work);
      _exit(0);
    }
    children.push_back(child);
  }
  bool ok = true;
  for (pid_t child : children) {
    int status = 0;
    ok = waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
  }
  return ok;
}

// The list is read whole and cut at line ends, so that reading it costs next to nothing.
bool ReadList(const char* name, std::vector<std::string>* paths) {
  std::FILE* list = std::fopen(name, "rb");
  if (list == nullptr) return false;
  std::string text;
  char chunk[1 << 16];
  for (size_t count; (count = std::fread(chunk, 1, sizeof chunk, list)) > 0;) {
    text.append(chunk, count);
  }
  const bool failed = std::ferror(list) != 0;
  std::fclose(list);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) paths->emplace_back(text, start, end - start);
    start = end + 1;
  }
  return !failed;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned threads = 1;
  bool processes = false;
  Work work;
  int at = 1;
  for (; at < argc - 1; ++at) {
    if (std::strcmp(argv[at], "-j") == 0 && at + 1 < argc - 1) {
      threads = static_cast<unsigned>(std::strtoul(argv[++at], nullptr, 10));
    } else if (std::strcmp(argv[at], "--private") == 0) {
      work.privateTable = true;
    } else if (std::strcmp(argv[at], "--processes") == 0) {
      processes = true;
    } else if (std::strcmp(argv[at], "--search") == 0) {
      work.search = true;
    } else {
      break;
    }
  }
  if (at != argc - 1 || threads == 0 || (processes && work.privateTable)) {
    std::fputs("usage: pakpeek_scan_floor [-j N] [--private | --processes] [--search] LIST\n",
               stderr);
    return 2;
  }
  if (!ReadList(argv[at], &work.paths)) {
    std::fprintf(stderr, "pakpeek_scan_floor: cannot read %s\n", argv[at]);
    return 2;
  }
  Counters counters;
  if (processes) {
    if (!RunProcesses(&work, threads)) {
      std::fputs("pakpeek_scan_floor: a worker process could not be run\n", stderr);
      return 2;
    }
  } else {
    work.counters = &counters;
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < threads; ++i) workers.emplace_back(Worker, &work);
    for (std::thread& worker : workers) worker.join();
  }
  const size_t failed = work.counters->failed.load();
  std::printf("%zu files read, %zu failed", work.paths.size() - failed, failed);
  if (work.search) std::printf(", %zu hold a magic", work.counters->found.load());
  std::printf("\n");
  return failed == 0 ? 0 : 1;
}
