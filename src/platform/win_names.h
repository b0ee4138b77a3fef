// Windows names as the scanner's Windows file system layer needs them: UTF-8
// to and from UTF-16, and the long form of a path. Pure string work, so that
// it is tested on every platform.
#ifndef PAKPEEK_PLATFORM_WIN_NAMES_H_
#define PAKPEEK_PLATFORM_WIN_NAMES_H_

#include <cstddef>
#include <string>

// Windows names are sequences of 16-bit units that need not be well-formed
// UTF-16. A lone surrogate travels as its three-byte form (WTF-8), so that a
// name listed in a directory converts back to the very same units.

// The units of text; false when text holds a byte that starts no UTF-8
// sequence (nor a surrogate's three-byte form), each such byte then given as
// U+FFFD.
bool Utf16FromUtf8(const std::string& text, std::u16string* units);

std::string Utf8FromUtf16(const char16_t* units, size_t count);

// How a path names its place.
enum class PathKind {
  Verbatim,       // \\?\...: passed on as it is
  Device,         // \\.\... or //?/...: the system's own namespace of devices
  Unc,            // \\server\share\...
  DriveAbsolute,  // C:\...
  DriveRelative,  // C:... (drive C's current directory)
  Rooted,         // \... (the root of the current drive or share)
  Relative,       // ... (the current directory)
};

PathKind KindOfPath(const std::u16string& path);

// The length in units of the longest name in path ('/' and '\' separate).
size_t LongestName(const std::u16string& path);

// The long form (\\?\C:\... or \\?\UNC\server\share\...) of path, with '/'
// read as '\', empty and "." components dropped and ".." taking one back but
// never above the root; a separator at the end stays. Each name stays
// exactly as written: no trailing dot or space is trimmed. For the relative kinds, base is the full path the
// path starts from (the current directory, drive's current directory or the
// root). False when the path (or base) has no such form: devices, verbatim
// paths, a server without a share.
bool LongFormOf(const std::u16string& path, const std::u16string& base, std::u16string* form);

#endif  // PAKPEEK_PLATFORM_WIN_NAMES_H_
