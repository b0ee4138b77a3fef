/*
 * Runs ReadCount and ReadSize over tables of texts, each row holding the text, whether it reads,
 * the value and the exact message. ExpectReads puts a table through a callable that takes text,
 * value and why: ReadSize has that shape already, and ReadCount gets it from a lambda that fixes
 * the range at 1 to 1024. The limits of 64 bits need a wider range and have a test of their own.
 */
#include "scan/number.h"

#include <gtest/gtest.h>

namespace {

struct CountCase {
  const char* text;
  bool ok;
  uint64_t value;
  const char* why;
};

// Each case read by read: whether it reads, the value when it does, and why not.
template <size_t N, typename Read>
void ExpectReads(const CountCase (&cases)[N], Read read) {
  for (const CountCase& c : cases) {
    // Names the failing row, since all rows share the same assertions.
    SCOPED_TRACE(c.text);
    uint64_t value = 0;
    // Made anew for each row, so that no message of the row before is compared.
    std::string why;
    EXPECT_EQ(c.ok, read(c.text, &value, &why));
    // A refused read may have written a partial or wrapped number to value, so it is compared
    // after a success alone.
    if (c.ok) {
      EXPECT_EQ(c.value, value);
    }
    // Compared on success too: a read that succeeds must leave why empty.
    EXPECT_EQ(c.why, why);
  }
}

TEST(ReadCount, DigitsWithinTheRangeOnly) {
  const CountCase cases[] = {
      {"1", true, 1, ""},
      {"1024", true, 1024, ""},
      {"007", true, 7, ""},
      {"0", false, 0, "is out of range (1 to 1024)"},
      {"1025", false, 0, "is out of range (1 to 1024)"},
      {"-1", false, 0, "is out of range (1 to 1024)"},
      {"18446744073709551616", false, 0, "is out of range (1 to 1024)"},
      {"", false, 0, "is not a number"},
      {"+3", false, 0, "is not a number"},
      {" 3", false, 0, "is not a number"},
      {"3 ", false, 0, "is not a number"},
      {"0x10", false, 0, "is not a number"},
      {"many", false, 0, "is not a number"},
      {"2.5", false, 0, "is not a number"},
  };
  ExpectReads(cases, [](const std::string& text, uint64_t* value, std::string* why) {
    return ReadCount(text, 1, 1024, value, why);
  });
}

TEST(ReadCount, WholeRangeOfSixtyFourBits) {
  uint64_t value = 0;
  std::string why;
  EXPECT_TRUE(ReadCount("18446744073709551615", 0, UINT64_MAX, &value, &why));
  EXPECT_EQ(UINT64_MAX, value);
  // This text and the next wrap to 0 and 7766279631452241919, both inside the range asked for, so
  // the overflow flag alone refuses them.
  EXPECT_FALSE(ReadCount("18446744073709551616", 0, UINT64_MAX, &value, &why));
  EXPECT_FALSE(ReadCount("99999999999999999999", 0, UINT64_MAX, &value, &why));
  EXPECT_EQ("is out of range (0 or more)", why);
}

TEST(ReadSize, SuffixesInPowersOf1024) {
  const CountCase cases[] = {
      {"0", true, 0, ""},
      {"4096", true, 4096, ""},
      {"12B", true, 12, ""},
      {"1k", true, 1024, ""},
      {"1K", true, 1024, ""},
      {"1kb", true, 1024, ""},
      {"1KiB", true, 1024, ""},
      {"500MiB", true, 500ull << 20, ""},
      {"4G", true, 4ull << 30, ""},
      {"4gib", true, 4ull << 30, ""},
      {"15E", true, 15ull << 60, ""},
      {"16E", false, 0, "is too large (at most 16EiB - 1 bytes)"},
      {"18446744073709551616", false, 0, "is too large (at most 16EiB - 1 bytes)"},
      {"-1", false, 0, "is negative"},
      {"", false, 0, "is not a number of bytes (digits, with K, M, G, T, P or E)"},
      {"G", false, 0, "is not a number of bytes (digits, with K, M, G, T, P or E)"},
      {"4 G", false, 0, "is not a number of bytes (digits, with K, M, G, T, P or E)"},
      {"4X", false, 0, "is not a number of bytes (digits, with K, M, G, T, P or E)"},
      {"4GG", false, 0, "is not a number of bytes (digits, with K, M, G, T, P or E)"},
      {"1.5G", false, 0, "is not a number of bytes (digits, with K, M, G, T, P or E)"},
  };
  ExpectReads(cases, ReadSize);
}

}  // namespace
