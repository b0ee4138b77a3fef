// The in-memory platform layer. The end of the process jumps back into
// RunInProcess; nothing on the way has a destructor to skip.
#include "fake_platform.h"

#include <csetjmp>
#include <cstring>
#include <map>

#include "driver/driver.h"
#include "driver/output.h"
#include "platform/platform.h"

namespace {

// An open file's handle is the address of its vector here. Adding other files doesn't move it, but
// FakeReset ends it.
std::map<std::string, std::vector<uint8_t>> g_files;
bool g_allocationFails = false;
std::string g_written;
// Good only while RunInProcess is still on the stack, so EndProcess must be reached from within
// RunSequence.
jmp_buf g_end;
int g_code = -1;
uint8_t g_block[65528];

}  // namespace

void FakeReset() {
  g_files.clear();
  g_allocationFails = false;
  g_written.clear();
  DiscardOutput();
}

void FakeAddFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  g_files[path] = bytes;
}

void FakeFailAllocation() { g_allocationFails = true; }

// Files and a failing allocation set up beforehand stay in force for later runs, until FakeReset.
FakeRun RunInProcess(const std::vector<std::string>& arguments) {
  std::vector<const char*> pointers;
  for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
  // Ends the array as argv ends; the count passed on leaves it out.
  pointers.push_back(nullptr);
  g_written.clear();
  DiscardOutput();
  // The first pass gets 0 and starts the run. EndProcess jumps back here with 1, which skips the
  // call and goes on to the return. The results are globals, so the jump can't leave them
  // indeterminate.
  if (setjmp(g_end) == 0) {
    RunSequence(static_cast<int>(arguments.size()), pointers.data());
  }
  return FakeRun{g_code, g_written};
}

PathStyle NativePathStyle() { return PathStyle::Posix; }

bool OpenInput(const char* path, InputFile* file) {
  auto found = g_files.find(path);
  if (found == g_files.end()) return false;
  file->handle = reinterpret_cast<intptr_t>(&found->second);
  return true;
}

bool InputSize(InputFile file, uint64_t* size) {
  *size = reinterpret_cast<const std::vector<uint8_t>*>(file.handle)->size();
  return true;
}

// No position is kept, so reading starts at the first byte: 10 bytes with a capacity of 4 give the
// first 4.
bool ReadInput(InputFile file, uint8_t* into, uint32_t capacity, uint32_t* count) {
  const auto& bytes = *reinterpret_cast<const std::vector<uint8_t>*>(file.handle);
  *count = bytes.size() < capacity ? static_cast<uint32_t>(bytes.size()) : capacity;
  if (*count > 0) memcpy(into, bytes.data(), *count);
  return true;
}

void CloseInput(InputFile) {}

bool CurrentDirectory(char, char* into, uint32_t capacity) {
  const char kDirectory[] = "/work/dir";
  // sizeof counts the terminating zero, so 10 bytes are needed for 9 characters.
  if (capacity < sizeof(kDirectory)) return false;
  memcpy(into, kDirectory, sizeof(kDirectory));
  return true;
}

// Each successful call returns the same block, so a caller can use just one at a time. A size of
// 65528 still fits; 65529 gives null.
uint8_t* AllocateBlock(uint32_t size) {
  return g_allocationFails || size > sizeof(g_block) ? nullptr : g_block;
}

bool WriteOutput(const char* bytes, uint32_t count) {
  g_written.append(bytes, count);
  return true;
}

[[noreturn]] void EndProcess(uint8_t code) {
  g_code = code;
  longjmp(g_end, 1);
}
