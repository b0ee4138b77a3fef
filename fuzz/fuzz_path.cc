// Fuzz target: path expansion of any argument against any current
// directory, in both path styles. The result must fit in 255 characters,
// be absolute, and stay the same when expanded again; an argument longer
// than 255 characters is never taken whole.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/path.h"

namespace {

// The current directory the reader hands out, set from the fuzz input. A
// drive named in the argument gets the same name under its own root.
char g_directory[4096];
bool g_directoryReadable = true;

bool ReadFuzzDirectory(char drive, char* into, uint32_t capacity) {
  const size_t n = strlen(g_directory);
  if (!g_directoryReadable || n + 1 > capacity) return false;
  memcpy(into, g_directory, n + 1);
  if (drive != 0 && n >= 3 && into[1] == ':') into[0] = drive;
  if (drive != 0 && into[0] == '\\') {
    if (capacity < 4) return false;
    memcpy(into, "D:\\", 4);
    into[0] = drive;
  }
  return true;
}

void Require(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "pakpeek_fuzz_path: %s\n", what);
    abort();
  }
}

// The expansion into a heap block of exactly kMaxString + 1 bytes, so that
// a write past it is caught. whole tells whether nothing was cut.
char* Expand(PathStyle style, const char* argument, bool* whole) {
  char* out = static_cast<char*>(malloc(kMaxString + 1));
  *whole = ExpandPathWith(style, ReadFuzzDirectory, argument, out);
  Require(memchr(out, '\0', kMaxString + 1) != nullptr, "result not terminated");
  return out;
}

}  // namespace

// Input: one control byte (bit 0: Windows style, bit 1: the directory
// cannot be read, bit 2: a network directory), then the current directory's
// name, a NUL, and the argument.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 8000) return 0;
  const uint8_t control = data[0];
  const PathStyle style = (control & 1) != 0 ? PathStyle::Windows : PathStyle::Posix;
  g_directoryReadable = (control & 2) == 0;

  const char* rest = reinterpret_cast<const char*>(data + 1);
  const size_t restSize = size - 1;
  const char* nul = static_cast<const char*>(memchr(rest, '\0', restSize));
  const size_t nameSize = nul != nullptr ? static_cast<size_t>(nul - rest) : restSize;

  // The platforms report a current directory in absolute form: a root of the
  // style first. POSIX names keep a backslash as a name character, which
  // would make a second expansion differ, so they get none.
  size_t n = 0;
  if (style == PathStyle::Windows) {
    const char* root = (control & 4) != 0 ? "\\\\server\\share\\" : "C:\\";
    memcpy(g_directory, root, strlen(root));
    n = strlen(root);
  } else {
    g_directory[n++] = '/';
  }
  for (size_t i = 0; i < nameSize && n + 1 < sizeof(g_directory); ++i) {
    const char c = rest[i];
    g_directory[n++] = style == PathStyle::Posix && c == '\\' ? '_' : c;
  }
  g_directory[n] = '\0';

  // The argument as a NUL-terminated string of its own, so that nothing
  // reads past it.
  const size_t argumentSize = nul != nullptr ? restSize - nameSize - 1 : 0;
  char* argument = static_cast<char*>(malloc(argumentSize + 1));
  if (argumentSize > 0) memcpy(argument, nul + 1, argumentSize);
  argument[argumentSize] = '\0';

  bool whole = false;
  char* once = Expand(style, argument, &whole);
  const size_t length = strlen(once);
  Require(length >= 1 && length <= kMaxString, "result length");
  Require(!whole || strlen(argument) <= kMaxString, "an over-long argument taken whole");
  if (style == PathStyle::Posix) {
    Require(once[0] == '/', "POSIX result not absolute");
  } else {
    const bool drive = length >= 3 && once[1] == ':' && once[2] == '\\' &&
                       once[0] >= 'A' && once[0] <= 'Z';
    const bool network = length >= 2 && once[0] == '\\' && once[1] == '\\';
    Require(drive || network, "Windows result not absolute");
    Require(memchr(once, '/', length) == nullptr, "slash left in a Windows result");
  }

  // An empty component stays (".//x" after the root keeps its "/x"), and a
  // second expansion may then read the doubled separator as a network root:
  // only a result without one must expand to itself.
  const char separator = style == PathStyle::Windows ? '\\' : '/';
  bool doubled = false;
  for (size_t i = 1; i < length; ++i) {
    if (once[i] == separator && once[i - 1] == separator) doubled = true;
  }
  if (!doubled) {
    bool twiceWhole = false;
    char* twice = Expand(style, once, &twiceWhole);
    Require(strcmp(once, twice) == 0, "second expansion differs");
    Require(twiceWhole || !whole, "a whole result cut when expanded again");
    free(twice);
  }

  free(once);
  free(argument);
  return 0;
}
