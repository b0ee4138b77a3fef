/*
 * Checks the glob matcher, the exclude, include and size filters, and the check that refuses
 * patterns, all on plain strings and numbers with no directory walked. The larger tests run
 * through a table of cases, with a trace that names the row, so a failure tells which pattern and
 * text broke. Each test of the filters builds its own WalkFilters, starting from the defaults that
 * filter nothing. Patterns with a trailing '/' go through CheckPattern and then AddExclude, the
 * order that AddExclude expects.
 */
#include "scan/walk/filter.h"

#include <gtest/gtest.h>

namespace {

// The rows come in near pairs, one that matches and one that just misses, so that a rule made too
// loose or too strict shows. The unclosed "[" and "[abc" must match themselves as plain text, and
// the last row holds bytes above 0x7F, which must compare equal whether char is signed or not.
TEST(GlobMatches, ShellRules) {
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
    SCOPED_TRACE(std::string(c.glob) + " against " + c.text);
    EXPECT_EQ(c.matches, GlobMatches(c.glob, c.text));
  }
}

TEST(Excluded, NameOrPathBelowTheStart) {
  WalkFilters filters;
  EXPECT_FALSE(Filtering(filters));
  // Assigned straight to the list, which does for globs without a trailing '/'; AddExclude is what
  // sorts those that have one.
  filters.excludes = {"*.log", "cache/tmp", ".git"};
  EXPECT_TRUE(Filtering(filters));
  EXPECT_TRUE(Excluded(filters, "x.log", "d/x.log", false));
  // Found by name alone, since ".git" does not match the path "src/.git".
  EXPECT_TRUE(Excluded(filters, ".git", "src/.git", true));
  EXPECT_TRUE(Excluded(filters, "tmp", "cache/tmp", false));
  // A glob with a '/' is held to the start of the path, so the same two names one level deeper are
  // kept.
  EXPECT_FALSE(Excluded(filters, "tmp", "other/cache/tmp", false));
  EXPECT_FALSE(Excluded(filters, "x.logs", "d/x.logs", false));
}

// A trailing '/' makes a directory's glob, as in .gitignore: it leaves out
// directories of that name or path below the start, never files.
TEST(Excluded, TrailingSlashMeansADirectory) {
  WalkFilters filters;
  // The last literal is the three bytes a, backslash and '/': its slash is escaped, so it is no
  // directory's glob.
  for (const char* pattern : {"build/", "src/gen/", "*.d/", "a\\/"}) {
    std::string why;
    // Stops the test at a refused pattern, because AddExclude takes only checked ones and the
    // table below needs them all added.
    ASSERT_TRUE(CheckPattern(pattern, false, &why)) << pattern << ": " << why;
    AddExclude(pattern, &filters);
  }
  // Directory globs keep their order and lose the '/'; the escaped pattern lands in the other list
  // unchanged, backslash included.
  EXPECT_EQ((std::vector<std::string>{"build", "src/gen", "*.d"}), filters.directoryExcludes);
  EXPECT_EQ((std::vector<std::string>{"a\\/"}), filters.excludes);
  // The "gen" rows show a glob that holds a '/' matching by path only: "src/gen" leaves out that
  // directory, but not a "gen" right below the start. The rows with directory false show the same
  // names kept as files.
  const struct {
    const char* name;
    const char* below;
    bool directory;
    bool excluded;
  } cases[] = {
      {"build", "build", true, true},
      {"build", "x/build", true, true},
      {"build", "build", false, false},
      {"gen", "src/gen", true, true},
      {"gen", "gen", true, false},
      {"gen", "src/gen", false, false},
      {"conf.d", "etc/conf.d", true, true},
      {"conf.d", "etc/conf.d", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.below) + (c.directory ? " (directory)" : " (file)"));
    EXPECT_EQ(c.excluded, Excluded(filters, c.name, c.below, c.directory));
  }
}

TEST(Included, NameOrPathBelowTheStart) {
  WalkFilters filters;
  // With no --include at all, every file is kept.
  EXPECT_TRUE(Included(filters, "a.txt", "a.txt"));
  filters.includes = {"*.exe", "bin/*"};
  EXPECT_TRUE(Globbing(filters));
  EXPECT_TRUE(Included(filters, "x.exe", "d/e/x.exe"));
  EXPECT_TRUE(Included(filters, "tool", "bin/tool"));
  // The star after "bin/" does not help here: the path starts with "d/", and the name "tool" alone
  // has no "bin/" in it.
  EXPECT_FALSE(Included(filters, "tool", "d/bin/tool"));
  EXPECT_FALSE(Included(filters, "x.dll", "d/x.dll"));
}

TEST(SizeKept, BothBoundsKept) {
  WalkFilters filters;
  EXPECT_FALSE(Sizing(filters));
  // The default bounds are the ends of the type's range, so both extremes pass.
  EXPECT_TRUE(SizeKept(filters, 0));
  EXPECT_TRUE(SizeKept(filters, UINT64_MAX));
  filters.minSize = 10;
  filters.maxSize = 20;
  EXPECT_TRUE(Sizing(filters));
  EXPECT_TRUE(Filtering(filters));
  // Each bound is tried on itself and one byte outside it: 10 and 20 are kept, 9 and 21 are not.
  EXPECT_FALSE(SizeKept(filters, 9));
  EXPECT_TRUE(SizeKept(filters, 10));
  EXPECT_TRUE(SizeKept(filters, 20));
  EXPECT_FALSE(SizeKept(filters, 21));
}

// Patterns that can never match are refused, each saying why.
TEST(CheckPattern, RefusesWhatNeverMatches) {
  // Some rows break more than one rule or lose a '/' first, so the expected text also fixes which
  // check speaks: "/" is reported as starting with '/', and "a/./" as holding a '.' name. Of the
  // patterns ending in backslashes, two are a pair and are taken, while three leave a lone one.
  const struct {
    const char* pattern;
    bool include;
    const char* why;  // nullptr: taken
  } cases[] = {
      {"*.exe", true, nullptr},
      {"d/**/x", false, nullptr},
      {"build/", false, nullptr},
      {".git", false, nullptr},
      {"..a", false, nullptr},
      {"a\\\\", false, nullptr},
      {"\\*", true, nullptr},
      {"", false, "is empty (it would match nothing)"},
      {"", true, "is empty (it would match nothing)"},
      {"/etc", false, "starts with '/' (paths below a starting point never do)"},
      {"/", false, "starts with '/' (paths below a starting point never do)"},
      {"a//b", false, "holds '//' (no name is empty)"},
      {"a//", false, "holds '//' (no name is empty)"},
      {"./a", true, "holds a '.' name (paths below a starting point hold none)"},
      {"a/../b", false, "holds a '..' name (paths below a starting point hold none)"},
      {"..", false, "holds a '..' name (paths below a starting point hold none)"},
      {"a/./", false, "holds a '.' name (paths below a starting point hold none)"},
      {"a\\", false, "ends in a lone '\\' (it escapes nothing)"},
      {"a\\\\\\", true, "ends in a lone '\\' (it escapes nothing)"},
      {"d/", true,
       "ends in '/' (--include picks files; --exclude 'DIR/' leaves out directories)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.include ? "--include " : "--exclude ") + c.pattern);
    std::string why;
    EXPECT_EQ(c.why == nullptr, CheckPattern(c.pattern, c.include, &why));
    // A pattern that is taken must leave why untouched, here still empty.
    EXPECT_EQ(c.why == nullptr ? "" : c.why, why);
  }
}

}  // namespace
