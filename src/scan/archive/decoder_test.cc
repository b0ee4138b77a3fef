// The decoder memory a stream declares, from its first bytes, as the
// compressors lay them.
#include "scan/archive/decoder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One row of the table: name labels a failure, memory is the expected result in bytes.
struct Declared {
  const char* name;
  std::string bytes;
  uint64_t memory;
};

// The length is passed because the literal holds zero bytes: without it the string would end at
// the first one and keep 5 bytes of the 12.
const std::string kXz("\xFD\x37\x7A\x58\x5A\x00\x00\x04\xE6\xD6\xB4\x46", 12);

TEST(DecoderMemory, DeclaredByEachCompressor) {
  // The sizes expected are those declared, not those allowed: the 2^30 zstd window is expected in
  // full though it is past kZstdLargest (2^27). A 0 stands both for a stream without such a
  // dictionary and for one cut off or with a code out of range.
  const Declared cases[] = {
      {"xz, 8 MiB (xz --lzma2=dict=8MiB)", kXz + std::string("\x02\x00\x21\x01\x16\x00\x00\x00", 8),
       8u << 20},
      {"xz, 1536 MiB", kXz + std::string("\x02\x00\x21\x01\x25\x00\x00\x00", 8), 1536ull << 20},
      {"xz, the largest code: 4 GiB", kXz + std::string("\x02\x00\x21\x01\x28\x00\x00\x00", 8),
       0xFFFFFFFFull},
      {"xz, a code past the largest", kXz + std::string("\x02\x00\x21\x01\x29\x00\x00\x00", 8), 0},
      {"xz, both sizes and a delta filter before LZMA2",
       kXz + std::string("\x03\xC1\x05\x80\x01\x03\x01\x00\x21\x01\x14\x00\x00\x00\x00\x00", 16),
       4u << 20},
      {"xz, no block", kXz + std::string("\x00\x00\x00\x00", 4), 0},
      {"xz, block header cut off", kXz + std::string("\x02\x00\x21", 3), 0},
      {"lzma alone, 8 MiB", std::string("\x5D\x00\x00\x80\x00\xFF\xFF\xFF\xFF", 9), 8u << 20},
      {"lzip, 4 KiB", std::string("LZIP\x01\x0C", 6), 4096},
      {"lzip, 2 MiB less two sixteenths", std::string("LZIP\x01\x55", 6), (2u << 20) - (2u << 17)},
      {"zstd, window 2^20", std::string("\x28\xB5\x2F\xFD\x04\x50", 6), 1u << 20},
      {"zstd, window past what libarchive's decoder takes",
       std::string("\x28\xB5\x2F\xFD\x04\xA0", 6), 1u << 30},
      {"zstd, one segment of 300 bytes", std::string("\x28\xB5\x2F\xFD\x60\x2C\x00", 7), 300},
      {"gzip", std::string("\x1F\x8B\x08\x00", 4), 0},
      {"nothing", std::string(), 0},
  };
  for (const Declared& c : cases) {
    EXPECT_EQ(c.memory, DecoderMemory(reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                      static_cast<uint32_t>(c.bytes.size())))
        << c.name;
  }
}

// Past the limit alone: refused at once; within it, taken and given back.
TEST(DecoderMemory, BudgetTakesAndGivesBack) {
  DecoderShare share;
  std::string why;
  // A refusal must leave share as it was, or held would not come to 60 + 40 = 100 below.
  EXPECT_FALSE(TakeDecoderMemory(&share, 200, 100, &why));
  EXPECT_EQ("decoder memory limit: the reader needs 200 bytes, more than --max-memory (100)", why);
  EXPECT_TRUE(TakeDecoderMemory(&share, 60, 100, &why));
  EXPECT_TRUE(TakeDecoderMemory(&share, 40, 100, &why));
  EXPECT_EQ(100u, share.held);
  // The first file goes on past the limit rather than wait for itself.
  EXPECT_TRUE(TakeDecoderMemory(&share, 10, 100, &why));
  // Now 60 + 40 + 10 = 110 bytes are held; the three amounts given back must add up to that for
  // held and ticket to return to 0.
  GiveDecoderMemory(&share, 10);
  GiveDecoderMemory(&share, 40);
  GiveDecoderMemory(&share, 60);
  EXPECT_EQ(0u, share.held);
  EXPECT_EQ(0u, share.ticket);
  EXPECT_TRUE(TakeDecoderMemory(&share, 100, 100, &why));
  // The budget outlives this test's share, so nothing may stay taken when the test ends.
  GiveDecoderMemory(&share, 100);
}

}  // namespace
