// The platform layer on Win32: the kernel's own calls, no C runtime I/O.
#include "platform/platform.h"

#include <stdint.h>

#define WIN32_LEAN_AND_MEAN
// libstdc++ for MinGW defines it already.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace {

// Room for a current directory read through the ANSI calls.
constexpr DWORD kDirectoryRoom = MAX_PATH + 1;

HANDLE HandleOf(InputFile file) { return reinterpret_cast<HANDLE>(file.handle); }

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The current directory of the current drive; false when it cannot be read
// or does not fit (the call then reports the room it needs).
bool ReadCurrent(char* into, uint32_t capacity) {
  DWORD length = GetCurrentDirectoryA(capacity, into);
  return length > 0 && length < capacity;
}

}  // namespace

PathStyle NativePathStyle() { return PathStyle::Windows; }

bool OpenInput(const char* path, InputFile* file) {
  // Read sharing only: the open fails while anyone holds the file open for
  // writing. A directory needs FILE_FLAG_BACKUP_SEMANTICS to open, so it
  // fails here too.
  HANDLE handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  file->handle = reinterpret_cast<intptr_t>(handle);
  return true;
}

bool InputSize(InputFile file, uint64_t* size) {
  // Fails on a pipe or a console, which have no end to seek to.
  LARGE_INTEGER distance;
  distance.QuadPart = 0;
  LARGE_INTEGER end;
  if (!SetFilePointerEx(HandleOf(file), distance, &end, FILE_END)) return false;
  *size = static_cast<uint64_t>(end.QuadPart);
  return true;
}

bool ReadInput(InputFile file, uint8_t* into, uint32_t capacity,
               uint32_t* count) {
  // On a handle opened for plain (not overlapped) I/O the offset in the
  // OVERLAPPED record says where the read starts, whatever the size query
  // did to the file pointer.
  OVERLAPPED at = {};
  DWORD got = 0;
  if (!ReadFile(HandleOf(file), into, capacity, &got, &at)) {
    // The end of the file counts as a read of nothing.
    if (GetLastError() != ERROR_HANDLE_EOF) return false;
    got = 0;
  }
  *count = got;
  return true;
}

void CloseInput(InputFile file) { CloseHandle(HandleOf(file)); }

bool CurrentDirectory(char drive, char* into, uint32_t capacity) {
  if (drive == 0) return ReadCurrent(into, capacity);
  char previous[kDirectoryRoom];
  if (!ReadCurrent(previous, kDirectoryRoom)) return false;
  drive = Upper(drive);
  if (Upper(previous[0]) == drive && previous[1] == ':') {
    return ReadCurrent(into, capacity);
  }
  // Each drive keeps its own current directory, and the only way to read
  // another drive's is to make that drive current for a moment. A drive
  // with nothing behind it refuses, and the caller takes its root.
  const char other[3] = {drive, ':', '\0'};
  if (!SetCurrentDirectoryA(other)) return false;
  const bool read = ReadCurrent(into, capacity);
  SetCurrentDirectoryA(previous);
  return read;
}

uint8_t* AllocateBlock(uint32_t size) {
  return static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), 0, size));
}

bool WriteOutput(const char* bytes, uint32_t count) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return false;
  while (count > 0) {
    DWORD written = 0;
    if (!WriteFile(out, bytes, count, &written, nullptr) || written == 0) return false;
    bytes += written;
    count -= written;
  }
  return true;
}

[[noreturn]] void EndProcess(uint8_t code) {
  ExitProcess(code);
}
