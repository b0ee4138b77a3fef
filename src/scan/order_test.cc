#include "scan/order.h"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_dirs.h"
#include "walk_runs.h"

namespace {

using fake::WalkRun;

class HandOff : public testing::Test {
 protected:
  void SetUp() override { fake::Reset(); }
  void TearDown() override { EXPECT_EQ(0u, fake::OpenDirectories()); }
};

// Writes names, one a line, to a list on disk; its path.
std::string WriteList(const std::vector<std::string>& names) {
  const std::string path = testing::TempDir() + "pakpeek_hand_off_list";
  std::FILE* list = std::fopen(path.c_str(), "wb");
  EXPECT_NE(nullptr, list);
  for (const std::string& name : names) std::fprintf(list, "%s\n", name.c_str());
  std::fclose(list);
  return path;
}

// Directories named in a list keep their place in the records: a small one of files
// (walked by the worker that found it), one of more names than that and one with a
// directory in it (each walked in its place on a ring of its own), an empty one, and the
// same small one again, between files and names that are missing or special. The records
// are those of the same names given as paths, at any number of workers.
TEST_F(HandOff, ListedDirectoriesKeepTheirPlace) {
  fake::AddDirectory("small");
  fake::AddFile("small/p", fake::Plain());
  fake::AddSpecial("small/fifo");
  fake::AddLink("small/link", "small/p");
  fake::AddDirectory("many");
  for (int k = 0; k < 70; ++k) fake::AddFile("many/f" + std::to_string(100 + k), fake::Plain());
  fake::AddDirectory("nested");
  fake::AddDirectory("nested/in");
  fake::AddFile("nested/in/p", fake::Plain());
  fake::AddDirectory("empty");
  fake::AddFile("file", fake::Plain());
  fake::AddSpecial("fifo");
  const std::vector<std::string> names = {"file",  "small", "many",    "missing",
                                          "empty", "fifo",  "nested", "small"};
  std::vector<std::string> expected = {"file: not packed", "small/p: not packed"};
  for (int k = 0; k < 70; ++k) {
    expected.push_back("many/f" + std::to_string(100 + k) + ": not packed");
  }
  for (const char* line : {"missing: error: no such file or directory",
                           "fifo: error: not a regular file", "nested/in/p: not packed",
                           "small/p: not packed"}) {
    expected.push_back(line);
  }
  WalkRun given;
  given.paths = names;
  WalkRun listed;
  listed.listPath = WriteList(names);
  for (const unsigned jobs : {1u, 2u, 8u}) {
    SCOPED_TRACE("-j " + std::to_string(jobs));
    const ScanContext scan = fake::FakeScan(jobs, kListingBudgetBytes, true);
    const fake::WalkResult fromPaths = fake::WalkOrdered(scan, given);
    EXPECT_EQ(expected, fromPaths.records);
    const fake::WalkResult fromList = fake::WalkOrdered(scan, listed);
    EXPECT_EQ(expected, fromList.records);
    // small/'s FIFO and link, twice.
    EXPECT_EQ(4u, fromPaths.skipped);
    EXPECT_EQ(4u, fromList.skipped);
  }
  std::remove(listed.listPath.c_str());
}

}  // namespace
