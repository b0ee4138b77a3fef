// Windows names: UTF-8 and UTF-16 (with WTF-8's lone surrogates), and the
// long form of a path.
#include "platform/win_names.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Past the end it gives 0x100, a value no byte has, so the range checks in SequenceAt refuse a
// sequence cut short without a length test of their own.
uint32_t Byte(const std::string& text, size_t at) {
  return at < text.size() ? static_cast<uint8_t>(text[at]) : 0x100u;
}

bool InRange(uint32_t byte, uint32_t low, uint32_t high) { return byte >= low && byte <= high; }

// The length of the sequence at text[at] and the code point it holds, or 0.
// Unlike strict UTF-8, 0xED 0xA0-0xBF (a surrogate) is taken.
uint32_t SequenceAt(const std::string& text, size_t at, uint32_t* code) {
  const uint32_t first = Byte(text, at);
  if (first < 0x80) {
    *code = first;
    return 1;
  }
  uint32_t length = 0;
  // Only the second byte can have a narrower range, which shuts out overlong forms and code points
  // past U+10FFFF: after 0xE0 it must be 0xA0 or more, so E0 80 AF is no second spelling of '/',
  // and F4 90 would already begin at 0x110000.
  uint32_t low = 0x80, high = 0xBF;
  if (InRange(first, 0xC2, 0xDF)) {
    length = 2;
    *code = first & 0x1F;
  } else if (InRange(first, 0xE0, 0xEF)) {
    length = 3;
    *code = first & 0x0F;
    if (first == 0xE0) low = 0xA0;
  } else if (InRange(first, 0xF0, 0xF4)) {
    length = 4;
    *code = first & 0x07;
    if (first == 0xF0) low = 0x90;
    if (first == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (!InRange(Byte(text, at + 1), low, high)) return 0;
  for (uint32_t k = 1; k < length; ++k) {
    const uint32_t next = Byte(text, at + k);
    if (!InRange(next, 0x80, 0xBF)) return 0;
    *code = (*code << 6) | (next & 0x3F);
  }
  return length;
}

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

bool IsLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

// The next component of path from at, which then stands past it.
std::u16string NextComponent(const std::u16string& path, size_t* at) {
  while (*at < path.size() && IsSeparator(path[*at])) ++*at;
  const size_t start = *at;
  while (*at < path.size() && !IsSeparator(path[*at])) ++*at;
  return path.substr(start, *at - start);
}

// rest inside base; nothing added when rest is empty, so that no separator
// at the end asks for a directory.
std::u16string Joined(const std::u16string& base, const std::u16string& rest) {
  return rest.empty() ? base : base + u'\\' + rest;
}

// The long form of an absolute path (a drive's or a share's).
bool LongFormOfAbsolute(const std::u16string& path, std::u16string* form) {
  // Built apart from *form, which stays untouched when the path is refused.
  std::u16string root;
  size_t at = 0;
  const PathKind kind = KindOfPath(path);
  if (kind == PathKind::DriveAbsolute) {
    root = u"\\\\?\\";
    root += Upper(path[0]);
    root += u':';
    at = 2;
  } else if (kind == PathKind::Unc) {
    at = 2;
    const std::u16string server = NextComponent(path, &at);
    const std::u16string share = NextComponent(path, &at);
    if (server.empty() || share.empty()) return false;
    root = u"\\\\?\\UNC\\" + server + u'\\' + share;
  } else {
    return false;
  }
  // Holds only what follows the root, so ".." cannot take away the drive or the share: after
  // \\server\share, x\..\..\y pushes x, pops it, finds nothing more to pop and ends with y alone.
  std::vector<std::u16string> names;
  while (at < path.size()) {
    std::u16string name = NextComponent(path, &at);
    if (name.empty() || name == u".") continue;
    if (name == u"..") {
      if (!names.empty()) names.pop_back();
      continue;
    }
    names.push_back(std::move(name));
  }
  *form = root;
  for (const std::u16string& name : names) *form += u'\\' + name;
  // A separator at the end asks for a directory: it stays.
  if (names.empty() || IsSeparator(path.back())) *form += u'\\';
  return true;
}

}  // namespace

bool Utf16FromUtf8(const std::string& text, std::u16string* units) {
  units->clear();
  // No sequence yields more units than it has bytes (four bytes give two units), so this capacity
  // is enough.
  units->reserve(text.size());
  bool valid = true;
  for (size_t at = 0; at < text.size();) {
    uint32_t code = 0;
    const uint32_t length = SequenceAt(text, at, &code);
    if (length == 0) {
      units->push_back(kReplacement);
      valid = false;
      // Only one byte is skipped, so decoding resumes at the very next one: E2 82 at the end of
      // text gives two U+FFFD, not one.
      ++at;
      continue;
    }
    at += length;
    if (code < 0x10000) {
      units->push_back(static_cast<char16_t>(code));
    } else {
      // U+1F600 leaves 0xF600 here: the upper ten bits, 0x3D, give 0xD83D and the lower ten,
      // 0x200, give 0xDE00.
      code -= 0x10000;
      units->push_back(static_cast<char16_t>(0xD800 | (code >> 10)));
      units->push_back(static_cast<char16_t>(0xDC00 | (code & 0x3FF)));
    }
  }
  return valid;
}

std::string Utf8FromUtf16(const char16_t* units, size_t count) {
  std::string text;
  text.reserve(count);
  for (size_t at = 0; at < count; ++at) {
    uint32_t code = units[at];
    // The test of at + 1 comes before the next unit is read, so a high surrogate at the very end
    // stays alone and nothing past count is touched.
    if (code >= 0xD800 && code <= 0xDBFF && at + 1 < count && units[at + 1] >= 0xDC00 &&
        units[at + 1] <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (units[at + 1] - 0xDC00);
      ++at;
    }
    if (code < 0x80) {
      text.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      text.push_back(static_cast<char>(0xC0 | (code >> 6)));
      text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      // A lone surrogate lands here too: its WTF-8 form.
      text.push_back(static_cast<char>(0xE0 | (code >> 12)));
      text.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      text.push_back(static_cast<char>(0xF0 | (code >> 18)));
      text.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      text.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }
  return text;
}

PathKind KindOfPath(const std::u16string& path) {
  const auto at = [&path](size_t k) { return k < path.size() ? path[k] : u'\0'; };
  if (path.compare(0, 4, u"\\\\?\\") == 0 || path.compare(0, 4, u"\\??\\") == 0) {
    return PathKind::Verbatim;
  }
  if (IsSeparator(at(0)) && IsSeparator(at(1))) {
    if ((at(2) == u'.' || at(2) == u'?') && IsSeparator(at(3))) return PathKind::Device;
    return PathKind::Unc;
  }
  if (IsSeparator(at(0))) return PathKind::Rooted;
  if (IsLetter(at(0)) && at(1) == u':') {
    return IsSeparator(at(2)) ? PathKind::DriveAbsolute : PathKind::DriveRelative;
  }
  return PathKind::Relative;
}

size_t LongestName(const std::u16string& path) {
  size_t longest = 0;
  for (size_t at = 0; at < path.size();) {
    longest = std::max(longest, NextComponent(path, &at).size());
  }
  return longest;
}

bool LongFormOf(const std::u16string& path, const std::u16string& base, std::u16string* form) {
  switch (KindOfPath(path)) {
    case PathKind::Verbatim:
    case PathKind::Device:
      return false;
    case PathKind::Unc:
    case PathKind::DriveAbsolute:
      return LongFormOfAbsolute(path, form);
    case PathKind::DriveRelative:
      // The drive letter is dropped, so base has to be on the same drive: d:x\y with base D:\work
      // becomes D:\work\x\y.
      return LongFormOfAbsolute(Joined(base, path.substr(2)), form);
    case PathKind::Rooted:
    case PathKind::Relative:
      break;
  }
  return LongFormOfAbsolute(Joined(base, path), form);
}
