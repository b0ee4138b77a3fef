// Views of files: a file read in place, and one cut short under its view,
// which must read as zeros past its new end and say so, not end the process.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/scan_fs.h"

namespace {

// A file of count bytes, each its offset's low byte, in a fresh directory.
std::string LayFile(uint64_t count) {
  char directory[] = "/tmp/pakpeek-view-XXXXXX";
  if (mkdtemp(directory) == nullptr) return "";
  const std::string path = std::string(directory) + "/file";
  std::vector<uint8_t> bytes(count);
  for (uint64_t k = 0; k < count; ++k) bytes[k] = static_cast<uint8_t>(k);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const bool written = fd >= 0 && write(fd, bytes.data(), count) == static_cast<ssize_t>(count);
  if (fd >= 0) close(fd);
  return written ? path : "";
}

void RemoveFile(const std::string& path) {
  unlink(path.c_str());
  rmdir(path.substr(0, path.rfind('/')).c_str());
}

// The sum of every byte of the view, so that each page is touched.
uint64_t SumOf(const FileView& view) {
  uint64_t sum = 0;
  for (uint64_t k = 0; k < view.size; ++k) sum += view.bytes[k];
  return sum;
}

}  // namespace

TEST(MapFile, ViewsTheFileAndAFileInMemory) {
  AllowFileMaps();
  const std::string path = LayFile(3 * 4096 + 100);
  ASSERT_FALSE(path.empty());
  ScanFile file{open(path.c_str(), O_RDONLY)};
  FileView view;
  ASSERT_TRUE(MapFile(file, 3 * 4096 + 100, &view));
  ASSERT_EQ(3u * 4096 + 100, view.size);
  EXPECT_EQ(7, view.bytes[7]);
  EXPECT_EQ(static_cast<uint8_t>(3 * 4096 + 99), view.bytes[3 * 4096 + 99]);
  EXPECT_FALSE(ViewShrank(file, view));
  UnmapFile(&view);
  CloseFile(file);
  RemoveFile(path);

  const uint8_t held[] = {1, 2, 3};
  ScanFile memory{-1};
  memory.memory = held;
  memory.memorySize = sizeof held;
  ASSERT_TRUE(MapFile(memory, sizeof held, &view));
  EXPECT_EQ(held, view.bytes);
  EXPECT_EQ(3u, view.size);
  EXPECT_FALSE(ViewShrank(memory, view));
  UnmapFile(&view);
}

// Cut to a page and a half: the pages past it read as zeros (the fault
// they raise is caught); cut within the last page: its size tells.
TEST(MapFile, AFileCutUnderItsViewReadsAsZerosAndSaysSo) {
  AllowFileMaps();
  const uint64_t size = 8 * 4096;
  for (const uint64_t cutTo : {uint64_t{4096 + 2048}, size - 1}) {
    const std::string path = LayFile(size);
    ASSERT_FALSE(path.empty());
    ScanFile file{open(path.c_str(), O_RDWR)};
    FileView view;
    ASSERT_TRUE(MapFile(file, size, &view));
    ASSERT_EQ(0, ftruncate(static_cast<int>(file.handle), static_cast<off_t>(cutTo)));
    uint64_t kept = 0;
    for (uint64_t k = 0; k < cutTo; ++k) kept += static_cast<uint8_t>(k);
    EXPECT_EQ(kept, SumOf(view)) << cutTo;
    EXPECT_TRUE(ViewShrank(file, view)) << cutTo;
    UnmapFile(&view);
    CloseFile(file);
    RemoveFile(path);
  }
}
