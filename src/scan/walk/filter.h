// The walk's filters: what a walk below a starting point leaves out
// (-x/--one-file-system, --exclude, --include, --max-depth, --min-size,
// --max-size). Matching is pure; the filters are the scan's settings,
// handed to each walk. They apply to what a walk meets, never to a path
// given or a row of a list.
#ifndef PAKPEEK_SCAN_WALK_FILTER_H_
#define PAKPEEK_SCAN_WALK_FILTER_H_

#include <cstdint>
#include <string>
#include <vector>

constexpr uint64_t kNoDepthLimit = UINT64_MAX;

struct WalkFilters {
  bool oneFileSystem = false;         // -x: no directory of another file system is entered
  std::vector<std::string> excludes;  // --exclude: globs of any entry
  // --exclude 'GLOB/': globs of directories, kept without their '/'.
  std::vector<std::string> directoryExcludes;
  std::vector<std::string> includes;  // --include: globs of the files scanned; none: all
  uint64_t maxDepth = kNoDepthLimit;  // --max-depth: entries this far below a starting point
  // --min-size, --max-size: a file's bytes, both bounds kept.
  uint64_t minSize = 0;
  uint64_t maxSize = UINT64_MAX;
};

// Whether any filter is set.
bool Filtering(const WalkFilters& filters);

// Whether a glob filter is set (--exclude, --include).
bool Globbing(const WalkFilters& filters);

// Whether a size bound is set.
bool Sizing(const WalkFilters& filters);

// Whether a file of size bytes lies within the size bounds.
bool SizeKept(const WalkFilters& filters, uint64_t size);

// Whether pattern can match anything, as the glob of an --include
// (include: a file's) or an --exclude (a trailing '/': a directory's);
// false, with why in plain words, when it never can: it is empty, starts
// with '/', holds '//' or a '.' or '..' name, ends in a lone '', or (for
// an --include) ends in '/'.
bool CheckPattern(const std::string& pattern, bool include, std::string* why);

// Adds an --exclude pattern, already checked, to the filters: with its
// trailing '/', to the globs of directories.
void AddExclude(const std::string& pattern, WalkFilters* filters);

// Whether the glob matches text: '*' is any run of bytes but '/', '**' any
// run at all, '?' one byte but '/', '[abc]', '[a-z]' and '[!a]' (or
// '[^a]') one byte of a set, '\' takes the next byte as it is.
bool GlobMatches(const std::string& glob, const std::string& text);

// Whether an entry of the walk is left out by an --exclude: a glob that
// matches its name, or its path below the starting point ('/' between
// names, whatever the system's separator); a directory's globs only for a
// directory.
bool Excluded(const WalkFilters& filters, const std::string& name, const std::string& below,
              bool directory);

// Whether a file of the walk is kept by the --include globs: none given,
// or one that matches its name or its path below the starting point.
bool Included(const WalkFilters& filters, const std::string& name, const std::string& below);

#endif  // PAKPEEK_SCAN_WALK_FILTER_H_
