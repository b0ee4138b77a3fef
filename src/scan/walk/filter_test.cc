/*
 * Checks the glob matcher on literal pattern and text pairs, then the exclude test built on it;
 * neither needs a walk or a file system.
 */
#include "scan/walk/filter.h"

#include <gtest/gtest.h>

namespace {

TEST(GlobMatches, ShellRules) {
  // A ']' right after '[' belongs to the set, so "[]]" matches "]"; a set never closed makes its
  // '[' literal, so "[abc" matches itself.
  const struct {
    const char* glob;
    const char* text;
    bool matches;
  } cases[] = {
      {"*.txt", "a.txt", true},
      {"*.txt", "a.txt.gz", false},
      {"*.txt", "d/a.txt", false},
      {"d/*.txt", "d/a.txt", true},
      {"d/*", "d/e/a.txt", false},
      {"d/**", "d/e/a.txt", true},
      {"**/a.txt", "d/e/a.txt", true},
      {"*", "", true},
      {"", "", true},
      {"", "a", false},
      {"a?c", "abc", true},
      {"a?c", "a/c", false},
      {"a?c", "ac", false},
      {"[ab]x", "bx", true},
      {"[ab]x", "cx", false},
      {"[a-c]", "b", true},
      {"[!a-c]", "d", true},
      {"[^a-c]", "b", false},
      {"[]]", "]", true},
      {"[a-]", "-", true},
      {"[", "[", true},
      {"[abc", "[abc", true},
      {"\\*", "*", true},
      {"\\*", "a", false},
      {"proc", "proc", true},
      {"proc", "procs", false},
      {"*a*b*c*", "xaybzcw", true},
      {"*a*b*c*", "xaybzw", false},
      {"\xc3\xa9*", "\xc3\xa9t\xc3\xa9", true},
  };
  for (const auto& c : cases) {
    // The rows share one expectation, so the trace tells which pair failed.
    SCOPED_TRACE(std::string(c.glob) + " against " + c.text);
    EXPECT_EQ(c.matches, GlobMatches(c.glob, c.text));
  }
}

TEST(Excluded, NameOrPathBelowTheStart) {
  WalkFilters filters;
  EXPECT_FALSE(Filtering(filters));
  filters.excludes = {"*.log", "cache/tmp", ".git"};
  EXPECT_TRUE(Filtering(filters));
  // Matched by name alone: against "d/x.log" the star of "*.log" stops at '/'.
  EXPECT_TRUE(Excluded(filters, "x.log", "d/x.log"));
  EXPECT_TRUE(Excluded(filters, ".git", "src/.git"));
  EXPECT_TRUE(Excluded(filters, "tmp", "cache/tmp"));
  // A glob must match the whole path, not its tail: 'c' already differs from 'o'.
  EXPECT_FALSE(Excluded(filters, "tmp", "other/cache/tmp"));
  EXPECT_FALSE(Excluded(filters, "x.logs", "d/x.logs"));
}

}  // namespace
