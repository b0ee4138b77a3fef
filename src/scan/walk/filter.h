// The walk's filters: what a walk below a starting point leaves out
// (-x/--one-file-system, --exclude, --max-depth). Matching is pure; the
// filters are the scan's settings, handed to each walk.
#ifndef PAKPEEK_SCAN_WALK_FILTER_H_
#define PAKPEEK_SCAN_WALK_FILTER_H_

#include <cstdint>
#include <string>
#include <vector>

constexpr uint64_t kNoDepthLimit = UINT64_MAX;

struct WalkFilters {
  bool oneFileSystem = false;         // -x: no directory of another file system is entered
  std::vector<std::string> excludes;  // --exclude: globs
  uint64_t maxDepth = kNoDepthLimit;  // --max-depth: entries this far below a starting point
};

// Whether any filter is set.
bool Filtering(const WalkFilters& filters);

// Whether the glob matches text: '*' is any run of bytes but '/', '**' any
// run at all, '?' one byte but '/', '[abc]', '[a-z]' and '[!a]' (or
// '[^a]') one byte of a set, '\' takes the next byte as it is.
bool GlobMatches(const std::string& glob, const std::string& text);

// Whether an entry of the walk is left out by an --exclude: a glob that
// matches its name, or its path below the starting point ('/' between
// names, whatever the system's separator).
bool Excluded(const WalkFilters& filters, const std::string& name, const std::string& below);

#endif  // PAKPEEK_SCAN_WALK_FILTER_H_
