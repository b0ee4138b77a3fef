// The magic search and the stub marker test on windows of given bytes.
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "header/header.h"
#include "test_support.h"

namespace {

// Copies the text without its terminating zero and does not grow the vector, so the caller must
// leave room for all of it from the given offset.
void Put(std::vector<uint8_t>& bytes, uint32_t at, const char* text) {
  memcpy(bytes.data() + at, text, strlen(text));
}

}  // namespace

// With 22 bytes read, the last offset that can hold all four magic bytes is 22 - 4 = 18, so 18 is
// found and 19 is not.
TEST(FindMagic, MustLieWhollyWithinTheBytesRead) {
  const struct {
    uint32_t count;
    uint32_t magicAt;
    uint32_t found;
  } cases[] = {
      {22, 18, 18},
      {22, 19, kNoHeader},  // only "UPX" is inside
      {65528, 65524, 65524},
      {65528, 0, 0},
      {4, 0, 0},
  };
  for (const auto& c : cases) {
    // The buffer is larger than any count here, so the whole magic is in memory even when the
    // count cuts it off. That shows the search stops at the count and not at the buffer's end.
    std::vector<uint8_t> bytes(65536, 0);
    Put(bytes, c.magicAt, "UPX!");
    ReadWindow w = WindowOf(bytes);
    w.count = static_cast<uint16_t>(c.count);
    EXPECT_EQ(c.found, FindMagic(w)) << c.count << "/" << c.magicAt;
  }
}

TEST(FindMagic, LowestOffsetWinsAndCaseMatters) {
  std::vector<uint8_t> bytes(100, 0);
  // Two near misses before the real magic: one in lower case, and one whose fourth byte is zero
  // instead of "!".
  Put(bytes, 10, "upx!UPX");
  Put(bytes, 41, "UPX!");
  Put(bytes, 77, "UPX!");
  ReadWindow w = WindowOf(bytes);
  EXPECT_EQ(41u, FindMagic(w));
}

// With fewer than four bytes, count minus four would wrap around as an unsigned value, so the
// search has to give up before subtracting.
TEST(FindMagic, EmptyAndShortWindows) {
  std::vector<uint8_t> bytes = {'U', 'P', 'X'};
  ReadWindow w = WindowOf(bytes);
  EXPECT_EQ(kNoHeader, FindMagic(w));
  w.count = 0;
  EXPECT_EQ(kNoHeader, FindMagic(w));
}

// The start offset is inclusive: 41 finds the magic at 41, while 42 moves on to the one directly
// behind it at 45. In 100 bytes the last possible start is 96; 97 and the largest uint32_t are
// refused before the search begins.
TEST(FindMagicFrom, StartsAtFromAndOverlapsAreSeen) {
  std::vector<uint8_t> bytes(100, 0);
  Put(bytes, 41, "UPX!UPX!");
  Put(bytes, 90, "UPX!");
  ReadWindow w = WindowOf(bytes);
  const struct {
    uint32_t from;
    uint32_t found;
  } cases[] = {
      {0, 41}, {41, 41}, {42, 45}, {46, 90}, {90, 90}, {91, kNoHeader},
      {96, kNoHeader}, {97, kNoHeader}, {0xFFFFFFFFu, kNoHeader},
  };
  for (const auto& c : cases) EXPECT_EQ(c.found, FindMagicFrom(w, c.from)) << c.from;
}

// Amid decoys that open as the magic does ("UP", "UPX"), in blocks passed
// many bytes at a time, one magic is found at each offset, near block edges
// and the end of the bytes alike, and no decoy is.
TEST(FindMagicFrom, OneMagicAmidDecoysAtEachOffset) {
  for (uint32_t magicAt = 0; magicAt + 4 <= 300; ++magicAt) {
    std::vector<uint8_t> bytes(300);
    for (uint32_t k = 0; k < bytes.size(); ++k) bytes[k] = "UPUPXUPX?"[k % 9];
    Put(bytes, magicAt, "UPX!");
    ReadWindow w = WindowOf(bytes);
    EXPECT_EQ(magicAt, FindMagicFrom(w, 0)) << magicAt;
    EXPECT_EQ(magicAt, FindMagicFrom(w, magicAt)) << magicAt;
    EXPECT_EQ(kNoHeader, FindMagicFrom(w, magicAt + 1)) << magicAt;
  }
}

// The marker's six bytes fill offsets 512 to 517, so 518 is the smallest count that can hold it.
TEST(HasStubMarker, OnlyAtOffset512) {
  const struct {
    uint32_t count;
    uint32_t at;
    bool marked;
  } cases[] = {
      {518, 512, true},
      {1000, 512, true},
      {1000, 513, false},
      {1000, 511, false},
      {517, 512, false},  // the marker's last byte was not read
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes(1024, 0);
    Put(bytes, c.at, "32STUB");
    ReadWindow w = WindowOf(bytes);
    w.count = static_cast<uint16_t>(c.count);
    EXPECT_EQ(c.marked, HasStubMarker(w)) << c.count << "/" << c.at;
  }
}
