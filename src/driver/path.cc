// Path expansion. The argument is joined to a current directory where it
// is relative, cut to 255 characters at every join, then cleared of "."
// and ".." components after its root. A cut is reported, for the path
// left would name another file.
#include "driver/path.h"

#include <string.h>

namespace {

// Room for a current directory as the platform reports it; it is cut to
// kMaxString when joined.
constexpr uint32_t kDirectoryRoom = 4096;

// A string of at most kMaxString characters; appends past that are dropped
// and marked as cut. Only the first length bytes are ever read, so the rest
// is left unset.
struct Text {
  char bytes[kMaxString + 1];
  uint32_t length = 0;
  bool cut = false;
};

// How many of count bytes still fit into text; marks it cut when not all.
uint32_t Fitting(Text* text, uint32_t count) {
  const uint32_t room = kMaxString - text->length;
  if (count <= room) return count;
  text->cut = true;
  return room;
}

void Append(Text* text, const char* bytes, uint32_t count) {
  const uint32_t fitting = Fitting(text, count);
  memcpy(text->bytes + text->length, bytes, fitting);
  text->length += fitting;
}

void AppendChar(Text* text, char c) {
  if (Fitting(text, 1) == 1) text->bytes[text->length++] = c;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool EndsWith(const Text& text, char c) {
  return text.length > 0 && text.bytes[text.length - 1] == c;
}

bool StartsNetwork(const Text& text, char separator) {
  return text.length >= 2 && text.bytes[0] == separator &&
         text.bytes[1] == separator;
}

// Appends bytes with every separator written as the style's own.
void AppendMapped(Text* text, const char* bytes, uint32_t count,
                  char separator) {
  const uint32_t fitting = Fitting(text, count);
  char* const into = text->bytes + text->length;
  for (uint32_t i = 0; i < fitting; ++i) {
    into[i] = IsSeparator(bytes[i]) ? separator : bytes[i];
  }
  text->length += fitting;
}

// The current directory of drive; when it cannot be read, the drive's root
// stands for it.
void ReadDirectory(PathStyle style, DirectoryReader reader, char drive,
                   char separator, Text* out) {
  char raw[kDirectoryRoom];
  out->length = 0;
  if (reader(drive, raw, kDirectoryRoom)) {
    raw[kDirectoryRoom - 1] = '\0';
    // A POSIX name may hold a backslash; only Windows maps separators.
    if (style == PathStyle::Windows) {
      AppendMapped(out, raw, static_cast<uint32_t>(strlen(raw)), separator);
    } else {
      Append(out, raw, static_cast<uint32_t>(strlen(raw)));
    }
    if (out->length > 0) return;
  }
  if (style == PathStyle::Windows) {
    // The current drive's letter is unknown only when nothing answers.
    AppendChar(out, drive != 0 ? drive : 'C');
    AppendChar(out, ':');
  }
  AppendChar(out, separator);
}

// Current directory, a separator unless it already ends with one, rest.
void JoinRelative(Text* full, const char* rest, uint32_t count,
                  char separator) {
  if (!EndsWith(*full, separator)) AppendChar(full, separator);
  Append(full, rest, count);
}

// Where the root ends in a full path: after the share name of a network
// path (after the server name, when no share follows), after "X:\" of a
// drive path, after the single "/" of a POSIX path.
uint32_t RootLength(const Text& full, PathStyle style, char separator,
                    bool* serverAlone) {
  *serverAlone = false;
  if (StartsNetwork(full, separator)) {
    uint32_t at = 2;
    while (at < full.length && full.bytes[at] != separator) ++at;
    if (at == full.length) {
      *serverAlone = true;
      return at;
    }
    ++at;
    while (at < full.length && full.bytes[at] != separator) ++at;
    return at;
  }
  if (style == PathStyle::Windows) return full.length < 3 ? full.length : 3;
  return full.length > 0 && full.bytes[0] == separator ? 1 : 0;
}

bool IsComponent(const char* bytes, uint32_t count, const char* name) {
  return count == strlen(name) && memcmp(bytes, name, count) == 0;
}

// The part after the root with "." components removed and each ".."
// removed together with the component in front of it.
void ClearDots(const char* part, uint32_t count, char separator, Text* out) {
  // Start of each kept component in out, so that ".." can take one back.
  uint32_t starts[kMaxString + 1];
  uint32_t kept = 0;
  out->length = 0;
  if (count == 0) return;
  uint32_t begin = 0;
  while (begin <= count) {
    uint32_t end = begin;
    while (end < count && part[end] != separator) ++end;
    const char* name = part + begin;
    uint32_t size = end - begin;
    if (IsComponent(name, size, "..")) {
      // Above the root there is nothing to climb to: dropped.
      if (kept > 0) out->length = starts[--kept];
    } else if (!IsComponent(name, size, ".")) {
      uint32_t start = out->length;
      if (kept > 0) AppendChar(out, separator);
      starts[kept++] = start;
      Append(out, name, size);
    }
    begin = end + 1;
  }
}

}  // namespace

bool ExpandPathWith(PathStyle style, DirectoryReader reader,
                    const char* argument, char* out) {
  const char separator = style == PathStyle::Windows ? '\\' : '/';

  Text arg;
  // One character past the limit is enough to see the argument cut.
  AppendMapped(&arg, argument, static_cast<uint32_t>(strnlen(argument, kMaxString + 1)),
               separator);
  const bool keepFinal = arg.length == 0 || EndsWith(arg, separator);

  Text full;
  if (style == PathStyle::Windows && arg.length >= 2 && IsLetter(arg.bytes[0]) &&
      arg.bytes[1] == ':') {
    const char drive = Upper(arg.bytes[0]);
    if (arg.length > 2 && arg.bytes[2] == separator) {
      Append(&full, arg.bytes, arg.length);
    } else {
      ReadDirectory(style, reader, drive, separator, &full);
      if (arg.length > 2) {
        JoinRelative(&full, arg.bytes + 2, arg.length - 2, separator);
      }
    }
  } else if (StartsNetwork(arg, separator)) {
    Append(&full, arg.bytes, arg.length);
  } else if (arg.length >= 1 && arg.bytes[0] == separator) {
    if (style == PathStyle::Windows) {
      // The current directory's drive, or its network root, goes in front.
      Text current;
      ReadDirectory(style, reader, 0, separator, &current);
      bool serverAlone;
      uint32_t root = StartsNetwork(current, separator)
                          ? RootLength(current, style, separator, &serverAlone)
                          : (current.length < 2 ? current.length : 2);
      Append(&full, current.bytes, root);
    }
    Append(&full, arg.bytes, arg.length);
  } else {
    ReadDirectory(style, reader, 0, separator, &full);
    JoinRelative(&full, arg.bytes, arg.length, separator);
  }

  bool serverAlone;
  const uint32_t root = RootLength(full, style, separator, &serverAlone);
  uint32_t partStart = root;
  const bool rootHasSeparator = root > 0 && full.bytes[root - 1] == separator;
  if (!rootHasSeparator && partStart < full.length) ++partStart;
  Text part;
  ClearDots(full.bytes + partStart, full.length - partStart, separator, &part);

  Text result;
  Append(&result, full.bytes, root);
  if (!rootHasSeparator) AppendChar(&result, separator);
  // The separator that ends a drive, POSIX or server-name root always
  // stays; the one after a share name stays only when the argument asks.
  const bool shareRoot = StartsNetwork(full, separator) && !serverAlone;
  const uint32_t kept = shareRoot && !rootHasSeparator ? result.length - 1
                                                       : result.length;
  Append(&result, part.bytes, part.length);
  if (!keepFinal && EndsWith(result, separator) && result.length > kept) {
    --result.length;
  }
  if (style == PathStyle::Windows && result.length >= 2 && result.bytes[1] == ':' &&
      IsLetter(result.bytes[0])) {
    result.bytes[0] = Upper(result.bytes[0]);
  }
  memcpy(out, result.bytes, result.length);
  out[result.length] = '\0';
  return !arg.cut && !full.cut && !result.cut;
}

bool ExpandPath(const char* argument, char* out) {
  return ExpandPathWith(NativePathStyle(), CurrentDirectory, argument, out);
}
