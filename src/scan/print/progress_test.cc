#include "scan/print/progress.h"

#include <gtest/gtest.h>

namespace {

// The words are cut to three columns less than the terminal's, so that neither the cursor
// nor an echoed "^C" wraps to the next row; 0 columns is a width not known.
TEST(ProgressWords, CutToTheTerminal) {
  const ProgressCounts counts{1234, 5, 6, 7};
  const std::string whole = "1234 files, 5 packed, 6 tampered, 7 damaged, 617 files/s";
  EXPECT_EQ(whole, ProgressWords(counts, 2.0, 0));
  EXPECT_EQ(whole, ProgressWords(counts, 2.0, 200));
  EXPECT_EQ(whole, ProgressWords(counts, 2.0, whole.size() + 3));
  EXPECT_EQ(whole.substr(0, whole.size() - 1), ProgressWords(counts, 2.0, whole.size() + 2));
  EXPECT_EQ("1234 files, 5 packed, 6 tampered, 7", ProgressWords(counts, 2.0, 38));
  EXPECT_EQ("", ProgressWords(counts, 2.0, 3));
  EXPECT_EQ("", ProgressWords(counts, 2.0, 1));
  EXPECT_EQ("0 files, 0 packed, 0 tampered, 0 damaged, 0 files/s", ProgressWords({}, 0.0, 0));
}

}  // namespace
