// The platform layer on POSIX systems: plain system calls, no stdio.
#include "platform/platform.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

PathStyle NativePathStyle() { return PathStyle::Posix; }

bool OpenInput(const char* path, InputFile* file) {
  // O_NONBLOCK keeps a FIFO without a writer from hanging the open; the
  // size query then fails on it. No O_CLOEXEC: the program starts no other
  // program, and musl spends a second system call on the flag.
  int fd;
  do {
    fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  // A directory opens read-only on POSIX but is no input file.
  struct stat info;
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    close(fd);
    return false;
  }
  file->handle = fd;
  return true;
}

bool InputSize(InputFile file, uint64_t* size) {
  off_t end = lseek(static_cast<int>(file.handle), 0, SEEK_END);
  if (end < 0) return false;
  *size = static_cast<uint64_t>(end);
  return true;
}

bool ReadInput(InputFile file, uint8_t* into, uint32_t capacity,
               uint32_t* count) {
  // pread reads from offset 0 whatever the size query did to the file
  // position, in one request.
  ssize_t got;
  do {
    got = pread(static_cast<int>(file.handle), into, capacity, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return false;
  *count = static_cast<uint32_t>(got);
  return true;
}

void CloseInput(InputFile file) { close(static_cast<int>(file.handle)); }

bool CurrentDirectory(char /*drive*/, char* into, uint32_t capacity) {
  // There are no drives here: every drive is the one current directory.
  return getcwd(into, capacity) != nullptr;
}

uint8_t* AllocateBlock(uint32_t size) {
  // One mapping, one system call; the C library's allocator would take two
  // to grow the heap for the one block the program ever asks for.
  void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return block == MAP_FAILED ? nullptr : static_cast<uint8_t*>(block);
}

bool WriteOutput(const char* bytes, uint32_t count) {
  // A reader that went away must not turn the exit code into a signal.
  signal(SIGPIPE, SIG_IGN);
  while (count > 0) {
    ssize_t written = write(STDOUT_FILENO, bytes, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    count -= static_cast<uint32_t>(written);
  }
  return true;
}

[[noreturn]] void EndProcess(uint8_t code) { _exit(code); }
