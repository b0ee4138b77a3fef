// The walk's filters and their globs.
#include "scan/walk/filter.h"

namespace {

// Matches the set that opens at glob[*at] ('[') against byte; moves *at
// past its ']'. A set without its ']' is no set: false, *at unchanged.
bool SetMatches(const std::string& glob, size_t* at, unsigned char byte, bool* matched) {
  // The set is read with a cursor of its own, so *at stays on the '[' until a closing ']' is found
  // and Match can still take that '[' as a plain byte.
  size_t k = *at + 1;
  const bool negated = k < glob.size() && (glob[k] == '!' || glob[k] == '^');
  if (negated) ++k;
  bool found = false;
  bool first = true;
  // A ']' in first place, also right after '!' or '^', is a member and not the end: "[]]" matches
  // "]", while "[]" has no end at all.
  for (; k < glob.size() && (first || glob[k] != ']'); first = false) {
    unsigned char low = static_cast<unsigned char>(glob[k]);
    if (low == '\\' && k + 1 < glob.size()) low = static_cast<unsigned char>(glob[++k]);
    ++k;
    unsigned char high = low;
    // A '-' makes a range only with a member after it: in "[a-]" the next byte is the closing ']',
    // so 'a' stands alone and '-' becomes the next member.
    if (k + 1 < glob.size() && glob[k] == '-' && glob[k + 1] != ']') {
      high = static_cast<unsigned char>(glob[k + 1]);
      k += 2;
    }
    if (byte >= low && byte <= high) found = true;
  }
  // Neither output is written when the glob runs out first. In a closed set '/' fails even when
  // negated, so no set crosses from one name into the next.
  if (k >= glob.size()) return false;
  *at = k + 1;
  *matched = found != negated && byte != '/';
  return true;
}

// Backtracking over the last star, as shells match; '**' may also cross
// '/', so its fallback point is kept apart.
bool Match(const std::string& glob, size_t g, const std::string& text, size_t t) {
  while (g < glob.size()) {
    const char c = glob[g];
    if (c == '*') {
      const bool any = g + 1 < glob.size() && glob[g + 1] == '*';
      size_t next = g + (any ? 2 : 1);
      // Tries the rest of the glob after each length of run, the empty one first: for "*b" on
      // "aab" the rest "b" fails at 0 and 1 and matches at 2.
      for (size_t from = t;; ++from) {
        if (Match(glob, next, text, from)) return true;
        // The rest has just been tried at this position, so a single star may end right before a
        // '/' but not run over it.
        if (from == text.size() || (!any && text[from] == '/')) return false;
      }
    }
    // Stars are dealt with above and may match nothing at the end of the text; whatever is left in
    // the glob here needs a byte.
    if (t == text.size()) return false;
    const unsigned char byte = static_cast<unsigned char>(text[t]);
    if (c == '?') {
      if (byte == '/') return false;
      ++g;
    } else if (c == '[') {
      bool matched = false;
      if (SetMatches(glob, &g, byte, &matched)) {
        if (!matched) return false;
      } else {
        if (byte != '[') return false;
        ++g;
      }
    } else {
      const size_t at = c == '\\' && g + 1 < glob.size() ? g + 1 : g;
      // Both sides are compared as unsigned: where char is signed, a byte such as 0xC3 would be
      // negative on one side only and never equal.
      if (static_cast<unsigned char>(glob[at]) != byte) return false;
      g = at + 1;
    }
    ++t;
  }
  // The glob must cover the whole text: "proc" does not match "procs".
  return t == text.size();
}

}  // namespace

bool Filtering(const WalkFilters& filters) {
  return filters.oneFileSystem || Globbing(filters) || filters.maxDepth != kNoDepthLimit ||
         Sizing(filters);
}

bool Globbing(const WalkFilters& filters) {
  return !filters.excludes.empty() || !filters.directoryExcludes.empty() ||
         !filters.includes.empty();
}

bool Sizing(const WalkFilters& filters) {
  // A bound given at its default value, 0 or UINT64_MAX, counts as not set, since it leaves out no
  // file.
  return filters.minSize > 0 || filters.maxSize != UINT64_MAX;
}

bool SizeKept(const WalkFilters& filters, uint64_t size) {
  return size >= filters.minSize && size <= filters.maxSize;
}

namespace {

// Whether the pattern ends in a '/' of its own: one not taken as it is by
// a '\' before it.
bool EndsInSlash(const std::string& pattern) {
  if (pattern.empty() || pattern.back() != '/') return false;
  size_t backslashes = 0;
  // Backslashes pair up from the left, so an odd run leaves one that escapes the '/': "a\/" gives
  // false, while "a\\/" ends in an escaped backslash and a '/' of its own.
  for (size_t k = pattern.size() - 1; k > 0 && pattern[k - 1] == '\\'; --k) ++backslashes;
  return backslashes % 2 == 0;
}

}  // namespace

bool CheckPattern(const std::string& pattern, bool include, std::string* why) {
  if (pattern.empty()) {
    *why = "is empty (it would match nothing)";
    return false;
  }
  std::string glob = pattern;
  if (EndsInSlash(glob)) {
    if (include) {
      *why = "ends in '/' (--include picks files; --exclude 'DIR/' leaves out directories)";
      return false;
    }
    // Only one '/' is taken off, so "a//" becomes "a/" and is still refused below for its empty
    // name.
    glob.pop_back();
  }
  // The names of the glob, '/' between them; a '\' takes the next byte
  // into its name as it is.
  std::vector<std::string> names(1);
  for (size_t k = 0; k < glob.size(); ++k) {
    if (glob[k] == '\\') {
      if (k + 1 == glob.size()) {
        *why = "ends in a lone '\\' (it escapes nothing)";
        return false;
      }
      // The escaped byte goes in without its backslash, so that "\." is seen as the name "."
      // below.
      names.back().push_back(glob[++k]);
    } else if (glob[k] == '/') {
      names.emplace_back();
    } else {
      names.back().push_back(glob[k]);
    }
  }
  // Only the pattern "/" can be empty here. This comes before the look at the names, because a
  // leading '/' also makes an empty first name and would be reported as '//'.
  if (glob.empty() || glob[0] == '/') {
    *why = "starts with '/' (paths below a starting point never do)";
    return false;
  }
  for (const std::string& name : names) {
    if (name.empty()) {
      *why = "holds '//' (no name is empty)";
      return false;
    }
    if (name == "." || name == "..") {
      *why = "holds a '" + name + "' name (paths below a starting point hold none)";
      return false;
    }
  }
  return true;
}

void AddExclude(const std::string& pattern, WalkFilters* filters) {
  if (EndsInSlash(pattern)) {
    // The '/' is dropped because the name and path compared have none at their end; with it,
    // "build/" would not match "build".
    filters->directoryExcludes.push_back(pattern.substr(0, pattern.size() - 1));
  } else {
    filters->excludes.push_back(pattern);
  }
}

bool GlobMatches(const std::string& glob, const std::string& text) {
  return Match(glob, 0, text, 0);
}

namespace {

bool AnyMatches(const std::vector<std::string>& globs, const std::string& name,
                const std::string& below) {
  for (const std::string& glob : globs) {
    // A glob without '/' thus finds a name at any depth, while "cache/tmp" has to match the whole
    // path from the starting point.
    if (GlobMatches(glob, name) || GlobMatches(glob, below)) return true;
  }
  return false;
}

}  // namespace

bool Excluded(const WalkFilters& filters, const std::string& name, const std::string& below,
              bool directory) {
  return AnyMatches(filters.excludes, name, below) ||
         (directory && AnyMatches(filters.directoryExcludes, name, below));
}

bool Included(const WalkFilters& filters, const std::string& name, const std::string& below) {
  // An empty list has to be asked about first: AnyMatches finds nothing in it, which would leave
  // out every file.
  return filters.includes.empty() || AnyMatches(filters.includes, name, below);
}
