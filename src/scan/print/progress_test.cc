#include "scan/print/progress.h"

#include <gtest/gtest.h>

namespace {

// The words are cut to one column less than the terminal's; 0 columns is a width not known.
TEST(ProgressWords, CutToTheTerminal) {
  const ProgressCounts counts{1234, 5, 6, 7};
  const std::string whole = "1234 files, 5 packed, 6 tampered, 7 damaged, 617 files/s";
  EXPECT_EQ(whole, ProgressWords(counts, 2.0, 0));
  EXPECT_EQ(whole, ProgressWords(counts, 2.0, 200));
  EXPECT_EQ(whole, ProgressWords(counts, 2.0, whole.size() + 1));
  EXPECT_EQ(whole.substr(0, whole.size() - 1), ProgressWords(counts, 2.0, whole.size()));
  EXPECT_EQ("1234 files, 5 packed, 6 tampered, 7 dam", ProgressWords(counts, 2.0, 40));
  EXPECT_EQ("", ProgressWords(counts, 2.0, 1));
  EXPECT_EQ("0 files, 0 packed, 0 tampered, 0 damaged, 0 files/s", ProgressWords({}, 0.0, 0));
}

}  // namespace
