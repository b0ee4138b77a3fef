// An in-memory platform layer for in-process tests of the whole run: files,
// current directory, output and memory are the test's, and the end of the
// process returns to the test instead.
#ifndef PAKPEEK_TESTS_FAKE_PLATFORM_H_
#define PAKPEEK_TESTS_FAKE_PLATFORM_H_

#include <cstdint>
#include <string>
#include <vector>

// Forgets every fake file and setting; the current directory is /work/dir.
void FakeReset();

// Adds a file at an absolute path with the given bytes.
void FakeAddFile(const std::string& path, const std::vector<uint8_t>& bytes);

// Makes the window's memory impossible to obtain.
void FakeFailAllocation();

// What the run ends with: its exit code and every byte it wrote.
struct FakeRun {
  int code;
  std::string output;
};

// Runs the whole run sequence on these arguments until it ends the process.
FakeRun RunInProcess(const std::vector<std::string>& arguments);

#endif  // PAKPEEK_TESTS_FAKE_PLATFORM_H_
