// Number formatting and the field rules.
#include "driver/output.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "test_support.h"

// Checks decimal formatting at the extremes of int64_t, then the padded and bare writers through
// the shared pending buffer.
TEST(FormatDecimal, SignsAndExtremes) {
  struct Case {
    int64_t value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {7, "7"},
      {-1, "-1"},
      {4294967296, "4294967296"},
      {-2147483648LL, "-2147483648"},
      {INT64_MAX, "9223372036854775807"},
      {INT64_MIN, "-9223372036854775808"},
  };
  // FormatDecimal writes no NUL, so the count bounds the string; INT64_MIN fills all 20
  // characters.
  for (const Case& c : cases) {
    char out[kDecimalRoom];
    uint32_t count = FormatDecimal(c.value, out);
    EXPECT_EQ(std::string(c.text), std::string(out, count)) << c.value;
  }
}

TEST(WriteField, RightAlignedNeverCut) {
  struct Case {
    int64_t value;
    const char* text;
  } cases[] = {
      {0, "         0"},
      {200, "       200"},
      {-1, "        -1"},
      {1234567890, "1234567890"},
      {-2147483648LL, "-2147483648"},
      {5368709120LL, "5368709120"},
  };
  // The buffer outlives a test, so leftovers are dropped first. Fields are 10 wide: 200 gets seven
  // spaces, while -2147483648 takes 11 characters and is written whole.
  DiscardOutput();
  for (const Case& c : cases) {
    WriteField(c.value);
    EXPECT_EQ(c.text, TakeOutput()) << c.value;
  }
}

TEST(WriteBare, NothingAdded) {
  DiscardOutput();
  WriteBare(0);
  WriteText("/");
  WriteBare(-12);
  EndLine();
  EXPECT_EQ("0/-12\r\n", TakeOutput());
}
