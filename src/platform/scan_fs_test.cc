// The opens without a size on POSIX: where a first read tells a file's size,
// and the one read that tells it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/scan_fs.h"

// The kernel's own file systems report nominal sizes (a procfs file of size
// 0 holds text): their files keep the question of their size.
TEST(FirstReadTellsSize, NotWhereSizesAreNominal) {
  for (const char* path : {"/proc", "/proc/self", "/sys"}) {
    ScanDir dir;
    PathInfo info;
    std::string error;
    if (OpenDirectory(path, &dir, &info, &error) != FsStatus::Ok) continue;
    EXPECT_FALSE(FirstReadTellsSize(dir)) << path;
    CloseDirectory(&dir);
  }
}

// One read, short at the end of the file, empty past it; a directory opened
// in a file's place fails it, and AskRegular names it no regular file.
TEST(ReadOnce, ShortAtTheEndAndFailsOnADirectory) {
  char directory[] = "/tmp/pakpeek-read-once-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(directory));
  const std::string path = std::string(directory) + "/file";
  const int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(out, 0);
  ASSERT_EQ(5, write(out, "12345", 5));
  close(out);
  ScanDir dir;
  PathInfo info;
  std::string error;
  ASSERT_EQ(FsStatus::Ok, OpenDirectory(directory, &dir, &info, &error));
  ScanFile file;
  ASSERT_EQ(FsStatus::Ok, OpenListedFileAt(dir, "file", &file, &error));
  uint8_t bytes[16];
  uint32_t got = 99;
  ASSERT_TRUE(ReadOnce(file, 0, bytes, sizeof bytes, &got, &error));
  EXPECT_EQ(5u, got);
  ASSERT_TRUE(ReadOnce(file, 3, bytes, sizeof bytes, &got, &error));
  EXPECT_EQ(2u, got);
  EXPECT_EQ('4', bytes[0]);
  ASSERT_TRUE(ReadOnce(file, 5, bytes, sizeof bytes, &got, &error));
  EXPECT_EQ(0u, got);
  uint64_t size = 0;
  EXPECT_EQ(FsStatus::Ok, AskRegular(file, &size, &error));
  EXPECT_EQ(5u, size);
  CloseFile(file);

  ASSERT_EQ(0, unlink(path.c_str()));
  ASSERT_EQ(0, mkdir(path.c_str(), 0755));
  ASSERT_EQ(FsStatus::Ok, OpenListedFileAt(dir, "file", &file, &error));
  EXPECT_FALSE(ReadOnce(file, 0, bytes, sizeof bytes, &got, &error));
  EXPECT_EQ(FsStatus::NotRegular, AskRegular(file, &size, &error));
  CloseFile(file);
  CloseDirectory(&dir);
  rmdir(path.c_str());
  rmdir(directory);
}
