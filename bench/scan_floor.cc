// pakpeek_scan_floor [-j N] LIST: the floor of a scan. N threads (default 1) take the
// paths of LIST (one a line) in turn and for each only open the file, ask its size, read
// its two windows (the first and last 65528 bytes; one read when the file is at most
// 131056 bytes) and close it. Nothing is searched, decoded or written, so its time is what
// any scanner of the same windows must pay. Prints the count of files read and of those
// that could not be; exits 1 when any could not.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t kWindow = 65528;
constexpr size_t kOneRead = 2 * kWindow;

struct Work {
  std::vector<std::string> paths;
  std::atomic<size_t> next{0};
  std::atomic<size_t> failed{0};
};

// Reads count bytes at offset into buffer; false on a failure or a short read.
bool ReadAt(int fd, uint8_t* buffer, size_t count, off_t offset) {
  return pread(fd, buffer, count, offset) == static_cast<ssize_t>(count);
}

bool ReadWindows(const char* path, uint8_t* buffer) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat status;
  bool read = fstat(fd, &status) == 0;
  if (read) {
    const size_t size = static_cast<size_t>(status.st_size);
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
  std::vector<uint8_t> buffer(kOneRead);
  for (;;) {
    const size_t index = work->next.fetch_add(1, std::memory_order_relaxed);
    if (index >= work->paths.size()) return;
    if (!ReadWindows(work->paths[index].c_str(), buffer.data())) {
      work->failed.fetch_add(1, std::memory_order_relaxed);
    }
  }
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
  int first = 1;
  if (argc == 4 && std::strcmp(argv[1], "-j") == 0) {
    threads = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
    first = 3;
  }
  if (argc != first + 1 || threads == 0) {
    std::fputs("usage: pakpeek_scan_floor [-j N] LIST\n", stderr);
    return 2;
  }
  Work work;
  if (!ReadList(argv[first], &work.paths)) {
    std::fprintf(stderr, "pakpeek_scan_floor: cannot read %s\n", argv[first]);
    return 2;
  }
  std::vector<std::thread> workers;
  for (unsigned i = 0; i < threads; ++i) workers.emplace_back(Worker, &work);
  for (std::thread& worker : workers) worker.join();
  const size_t failed = work.failed.load();
  std::printf("%zu files read, %zu failed\n", work.paths.size() - failed, failed);
  return failed == 0 ? 0 : 1;
}
