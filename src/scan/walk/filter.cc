// The walk's filters and their globs.
#include "scan/walk/filter.h"

namespace {

// Matches the set that opens at glob[*at] ('[') against byte; moves *at
// past its ']'. A set without its ']' is no set: false, *at unchanged.
bool SetMatches(const std::string& glob, size_t* at, unsigned char byte, bool* matched) {
  size_t k = *at + 1;
  const bool negated = k < glob.size() && (glob[k] == '!' || glob[k] == '^');
  if (negated) ++k;
  bool found = false;
  bool first = true;
  for (; k < glob.size() && (first || glob[k] != ']'); first = false) {
    unsigned char low = static_cast<unsigned char>(glob[k]);
    if (low == '\\' && k + 1 < glob.size()) low = static_cast<unsigned char>(glob[++k]);
    ++k;
    unsigned char high = low;
    if (k + 1 < glob.size() && glob[k] == '-' && glob[k + 1] != ']') {
      high = static_cast<unsigned char>(glob[k + 1]);
      k += 2;
    }
    if (byte >= low && byte <= high) found = true;
  }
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
      for (size_t from = t;; ++from) {
        if (Match(glob, next, text, from)) return true;
        if (from == text.size() || (!any && text[from] == '/')) return false;
      }
    }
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
      if (static_cast<unsigned char>(glob[at]) != byte) return false;
      g = at + 1;
    }
    ++t;
  }
  return t == text.size();
}

}  // namespace

bool Filtering(const WalkFilters& filters) {
  return filters.oneFileSystem || !filters.excludes.empty() || filters.maxDepth != kNoDepthLimit;
}

bool GlobMatches(const std::string& glob, const std::string& text) {
  return Match(glob, 0, text, 0);
}

bool Excluded(const WalkFilters& filters, const std::string& name, const std::string& below) {
  for (const std::string& glob : filters.excludes) {
    if (GlobMatches(glob, name) || GlobMatches(glob, below)) return true;
  }
  return false;
}
