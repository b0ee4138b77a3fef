// Header sizes, layouts, the filter and level rules, signed lengths and the
// checksum, on headers laid byte by byte.
#include "header/bytes.h"
#include "header/header.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

// A 32-byte header: magic, version, format, method, level byte; the rest 0.
std::vector<uint8_t> Header(uint8_t version, uint8_t format, uint8_t method, uint8_t level) {
  // 32 is the largest value HeaderSize returns, so every layout's fields and checksum byte lie
  // inside the vector. Fields a test does not set read as 0.
  std::vector<uint8_t> bytes(32, 0);
  bytes[0] = 'U';
  bytes[1] = 'P';
  bytes[2] = 'X';
  bytes[3] = '!';
  // Offsets 4 to 7 mean the same in all four layouts; only what follows depends on the format.
  bytes[4] = version;
  bytes[5] = format;
  bytes[6] = method;
  // Stored whole, so a caller can set bit 7, the old filter flag, along with the level.
  bytes[7] = level;
  return bytes;
}

void Put(std::vector<uint8_t>& bytes, uint32_t at, std::vector<uint8_t> values) {
  // Overwrites in place and does not grow the vector, so at plus the number of values must stay
  // within its size.
  for (uint8_t value : values) bytes[at++] = value;
}

}  // namespace

// The single 0x01 sits third: little-endian gives it weight 0x10000, big-endian 0x100. The 16-bit
// read ends before it and sees 0.
TEST(ReadBytes, SameBytesBothOrders) {
  std::vector<uint8_t> bytes = {0x00, 0x00, 0x01, 0x00};
  ReadWindow w = WindowOf(bytes);
  EXPECT_EQ(0x00010000u, ReadLe32(w, 0));
  EXPECT_EQ(0x00000100u, ReadBe32(w, 0));
  EXPECT_EQ(0x00010000u, ReadLe24(w, 0));
  EXPECT_EQ(0u, ReadLe16(w, 0));
}

TEST(ReadBytes, PastTheDataReadIsZero) {
  std::vector<uint8_t> bytes = {0x11, 0x22, 0x33, 0x44, 0x55};
  ReadWindow w = WindowOf(bytes);
  // Lowering count alone hides the last two bytes, which remain in the vector. The big-endian read
  // at 2 then has 0x33 in its top byte and zeros below.
  w.count = 3;  // 0x44 and 0x55 were never read
  EXPECT_EQ(0x00332211u, ReadLe32(w, 0));
  EXPECT_EQ(0x33000000u, ReadBe32(w, 2));
  // The largest offset checks that ByteAt compares the offset with count directly, without
  // arithmetic that could wrap.
  EXPECT_EQ(0u, ByteAt(w, 0xFFFFFFFFu));
}

TEST(ToSigned32, TopBitIsTheSign) {
  EXPECT_EQ(0, ToSigned32(0));
  EXPECT_EQ(2147483647, ToSigned32(0x7FFFFFFFu));
  // The smallest int is written as a subtraction because 2147483648 does not fit an int.
  // ToSigned32 reaches it the same way: the complement of 0x80000000 is 0x7FFFFFFF, which is
  // negated and lowered by 1.
  EXPECT_EQ(-2147483647 - 1, ToSigned32(0x80000000u));
  EXPECT_EQ(-1, ToSigned32(0xFFFFFFFFu));
}

// The rows check both sides of the step at 128, and codes such as 0 and 4 that have no rule of
// their own and fall to Little32. No code is refused.
TEST(LayoutOf, FormatRanges) {
  const struct {
    uint8_t format;
    LayoutClass layout;
  } cases[] = {
      {0, LayoutClass::Little32},   {1, LayoutClass::Com16},      {2, LayoutClass::Com16},
      {3, LayoutClass::Exe24},      {4, LayoutClass::Little32},   {7, LayoutClass::Exe24},
      {9, LayoutClass::Little32},   {127, LayoutClass::Little32}, {128, LayoutClass::Big32},
      {255, LayoutClass::Big32},
  };
  // The cast to int makes the message show a number; a uint8_t would be streamed as a character.
  for (const auto& c : cases) EXPECT_EQ(c.layout, LayoutOf(c.format)) << int(c.format);
}

// Sizes change between versions 3 and 4 and between 9 and 10, so rows sit on both sides of each
// step. Up to version 3 the format does not matter; 255 shows that the last band has no upper end.
TEST(HeaderSize, ByVersionAndFormat) {
  const struct {
    uint8_t version;
    uint8_t format;
    uint8_t size;
  } cases[] = {
      {0, 1, 24},  {3, 9, 24},   {3, 200, 24}, {4, 1, 20},  {9, 2, 20},  {9, 3, 25},
      {4, 7, 25},  {9, 9, 28},   {9, 0, 28},   {9, 128, 28}, {10, 1, 22}, {13, 2, 22},
      {10, 3, 27}, {255, 7, 27}, {13, 9, 32},  {13, 0, 32},  {13, 255, 32},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.size, HeaderSize(c.version, c.format)) << int(c.version) << "/" << int(c.format);
  }
}

// For version 9 and format 1, level byte 0x8A has bit 7 set: the flag selects filter 6 and the low
// four bits give level 10. From version 10 on the same bit is simply dropped by the level mask, so
// 0x88 gives level 8.
TEST(DecodeHeader, FilterAndLevelRules) {
  const struct {
    uint8_t version;
    uint8_t format;
    uint8_t levelByte;
    uint8_t filterByteAt28;
    uint8_t filterId;
    uint8_t level;
  } cases[] = {
      {9, 9, 0x88, 0x55, 38, 8},   // old flag: 38 outside Com16; byte 28 unused
      {9, 1, 0x8A, 0x55, 6, 10},   // old flag in Com16
      {9, 9, 0x08, 0x55, 0, 8},    // no flag
      {9, 3, 0x81, 0x55, 38, 1},   // Exe24 takes 38 too
      {9, 130, 0xFF, 0x55, 38, 15},  // Big32 takes 38 too
      {13, 9, 0x88, 0x26, 0x26, 8},  // byte 28 is the filter; bit 7 means nothing
      {13, 9, 0x7F, 0x00, 0, 15},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes = Header(c.version, c.format, 2, c.levelByte);
    // Offset 28 holds the filter in Little32 and Big32 from version 10 on. The 0x55 in the version
    // 9 rows would appear as filter 85 if the version were ignored there.
    bytes[28] = c.filterByteAt28;
    ReadWindow w = WindowOf(bytes);
    HeaderFields fields = DecodeHeader(w, 0);
    EXPECT_EQ(c.filterId, fields.filterId) << int(c.version) << "/" << int(c.format);
    EXPECT_EQ(c.level, fields.level) << int(c.version) << "/" << int(c.format);
  }
}

TEST(DecodeHeader, OldVersionHasNoChecksum) {
  std::vector<uint8_t> bytes = Header(9, 9, 2, 0x88);
  // Byte 27 is the last of this 28-byte header, where a checksum would be looked for if the
  // version were not tested; 0x77 would then turn up as the stored one.
  bytes[27] = 0x77;
  ReadWindow w = WindowOf(bytes);
  HeaderFields fields = DecodeHeader(w, 0);
  EXPECT_EQ(28, fields.headerSize);
  EXPECT_EQ(0, fields.storedChecksum);
  EXPECT_EQ(0, fields.computedChecksum);
}

TEST(DecodeHeader, Version3Com16) {
  // Size 24 by version, but the lengths are still 16-bit at 16 and 18.
  std::vector<uint8_t> bytes = Header(3, 1, 4, 0x85);
  // 0xAA lands at offset 20, the filter byte of newer Com16 headers. It must be ignored here: the
  // filter 6 comes from bit 7 of 0x85. Com16 stores no original size, so the uncompressed length
  // stands in for it.
  Put(bytes, 16, {0x34, 0x12, 0x78, 0x56, 0xAA, 0xBB});
  ReadWindow w = WindowOf(bytes);
  HeaderFields fields = DecodeHeader(w, 0);
  EXPECT_EQ(24, fields.headerSize);
  EXPECT_EQ(0x1234, fields.uncompressedLength);
  EXPECT_EQ(0x5678, fields.compressedLength);
  EXPECT_EQ(0x1234, fields.originalFileSize);
  EXPECT_EQ(6, fields.filterId);
  EXPECT_EQ(5, fields.level);
  EXPECT_EQ(0, fields.filterParameter);
}

TEST(DecodeHeader, LengthsPerLayout) {
  std::vector<uint8_t> com = Header(13, 2, 2, 1);
  // Both lengths have their top bit set, yet 16-bit lengths are unsigned: 0xFFFF must decode as
  // 65535 and not as -1.
  Put(com, 16, {0xFF, 0xFF, 0x01, 0x80, 0x0B});
  std::vector<uint8_t> exe = Header(13, 7, 2, 1);
  // Three 3-byte lengths start at 16, 19 and 22, and the filter is at 25. The first, 01 02 FF,
  // gives 0xFF0201, which stays positive because 24 bits are not sign-extended.
  Put(exe, 16, {0x01, 0x02, 0xFF, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0C});
  std::vector<uint8_t> little = Header(13, 9, 2, 1);
  // The 32-bit lengths are signed: four 0xFF bytes give -1, and 00 00 00 80 gives the smallest
  // int. The filter and its parameter follow at 28 and 29.
  Put(little, 16, {0x00, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x80,
                   0x26, 0x03});
  std::vector<uint8_t> big = Header(13, 133, 2, 1);
  // Big32 keeps its first two lengths at 8 and 12, not at 16 and 20. The bytes 00 00 01 00 that
  // gave 65536 above mean 256 here.
  Put(big, 8, {0x00, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0x00});
  Put(big, 24, {0x01, 0x02, 0x03, 0x04, 0x31, 0x07});

  const struct {
    std::vector<uint8_t>* bytes;
    int32_t uncompressed, compressed, original;
    uint8_t filterId, filterParameter;
  } cases[] = {
      {&com, 0xFFFF, 0x8001, 0xFFFF, 0x0B, 0},
      {&exe, 0xFF0201, 0x060504, 0x090807, 0x0C, 0},
      {&little, 65536, -1, -2147483647 - 1, 0x26, 3},
      {&big, 256, -2147483647 - 1, 0x01020304, 0x31, 7},
  };
  for (const auto& c : cases) {
    ReadWindow w = WindowOf(*c.bytes);
    HeaderFields fields = DecodeHeader(w, 0);
    EXPECT_EQ(c.uncompressed, fields.uncompressedLength) << int(fields.format);
    EXPECT_EQ(c.compressed, fields.compressedLength) << int(fields.format);
    EXPECT_EQ(c.original, fields.originalFileSize) << int(fields.format);
    EXPECT_EQ(c.filterId, fields.filterId) << int(fields.format);
    EXPECT_EQ(c.filterParameter, fields.filterParameter) << int(fields.format);
  }
}

TEST(HeaderChecksum, SumModulo251) {
  // Bytes 4 to 30 of a version-13 Little32 header, summed, at offset 0 of
  // a window; the last byte is the stored checksum and not summed.
  const struct {
    uint32_t sum;
    uint8_t checksum;
  } cases[] = {{502, 0},
               {251, 0},
               {250, 250},
               {252, 1},
               {13 + 9 + 25 * 255, (13 + 9 + 25 * 255) % 251}};
  // The sums sit around multiples of 251. The last fills all 25 free bytes and totals 6397, which
  // leaves 122; a running sum kept in 8 bits would have wrapped long before.
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes = Header(13, 9, 0, 0);
    // A checksum that wrongly took in this byte would be off by 238: the sum 502 would then give
    // 238 instead of 0.
    bytes[31] = 0xEE;
    // Header already placed 13 and 9 at offsets 4 and 5. Each sum in the table must be at least
    // 22, or this unsigned subtraction would wrap.
    uint32_t rest = c.sum - 13 - 9;
    // Fills from byte 6 with as much as fits: for 502 the remaining 480 becomes 255 and 225.
    // Method and level byte are overwritten too, which the sum does not mind.
    for (uint32_t at = 6; at <= 30 && rest > 0; ++at) {
      uint8_t take = rest > 255 ? 255 : static_cast<uint8_t>(rest);
      bytes[at] = take;
      rest -= take;
    }
    // Stops the test if a sum was too large for the 25 bytes, since the header would then not add
    // up to what the table says.
    ASSERT_EQ(0u, rest);
    ReadWindow w = WindowOf(bytes);
    EXPECT_EQ(c.checksum, HeaderChecksum(w, 0, 32)) << c.sum;
    // The second check goes through DecodeHeader, which has to work out the size 32 from version
    // and format by itself.
    HeaderFields fields = DecodeHeader(w, 0);
    EXPECT_EQ(c.checksum, fields.computedChecksum) << c.sum;
    EXPECT_EQ(0xEE, fields.storedChecksum);
  }
}

TEST(HeaderChecksum, CoversEachLayoutUpToItsLastByte) {
  // Com16 sums 4..20 and stores at 21; Exe24 sums 4..25 and stores at 26.
  std::vector<uint8_t> com = Header(10, 1, 0, 0);
  // 100 is the last summed byte, 7 the stored checksum, and 50 lies past the 22-byte header. Being
  // one byte off at either end would change the expected 111 or the 7.
  Put(com, 20, {100, 7, 50});
  std::vector<uint8_t> exe = Header(10, 3, 0, 0);
  Put(exe, 25, {100, 9, 50});
  ReadWindow wc = WindowOf(com);
  ReadWindow we = WindowOf(exe);
  HeaderFields c = DecodeHeader(wc, 0);
  HeaderFields e = DecodeHeader(we, 0);
  EXPECT_EQ(10 + 1 + 100, c.computedChecksum);
  EXPECT_EQ(7, c.storedChecksum);
  EXPECT_EQ(10 + 3 + 100, e.computedChecksum);
  EXPECT_EQ(9, e.storedChecksum);
}

TEST(DecodeHeader, TruncatedHeaderReadsZeros) {
  // The magic sits 10 bytes before the end of the data: everything from
  // offset 10 of the header on counts as 0, even where memory holds more.
  std::vector<uint8_t> bytes(64, 0xAB);
  std::vector<uint8_t> header = Header(13, 9, 8, 0x99);
  // The header starts at 20, not at 0, so this also checks that field offsets are counted from the
  // magic.
  for (uint32_t i = 0; i < 10; ++i) bytes[20 + i] = header[i];
  ReadWindow w = WindowOf(bytes);
  w.count = 30;
  HeaderFields fields = DecodeHeader(w, 20);
  EXPECT_EQ(0, fields.uncompressedLength);
  EXPECT_EQ(0, fields.compressedLength);
  EXPECT_EQ(0, fields.originalFileSize);
  EXPECT_EQ(0, fields.filterId);
  EXPECT_EQ(0, fields.storedChecksum);
  // Only bytes 4 to 7 add anything: 13 + 9 + 8 + 153 = 183, below 251. The stored checksum is past
  // the data and reads 0, so the two differ, and DecodeHeader reports both without judging.
  EXPECT_EQ((13 + 9 + 8 + 0x99) % 251, fields.computedChecksum);
}
