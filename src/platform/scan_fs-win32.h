// Inside the Windows file system layer (scan_fs-win32.cc, scan_dirs-win32.cc,
// scan_term-win32.cc): the Windows headers as the layer includes them, and
// the codes, constants and helpers its files share.
#ifndef PAKPEEK_PLATFORM_SCAN_FS_WIN32_H_
#define PAKPEEK_PLATFORM_SCAN_FS_WIN32_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/scan_fs.h"

#define WIN32_LEAN_AND_MEAN
// libstdc++ for MinGW defines it already.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winternl.h>

static_assert(sizeof(wchar_t) == sizeof(char16_t), "wide characters are UTF-16 units");

namespace win_fs {

// Codes of our own, kept apart from the system's by bit 29.
constexpr DWORD kNotRegular = 0x20000001;
constexpr DWORD kNotUtf8 = 0x20000002;

// Every open shares everything, so that a file another program holds open,
// even for writing or deleting, is still read.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The longest name, in UTF-16 units, of NTFS, FAT, exFAT and ReFS.
constexpr size_t kLongestName = 255;

// What a directory handle is opened for: listing it, opening inside it, and
// its identity.
constexpr ACCESS_MASK kDirectoryAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

const wchar_t* Wide(const std::u16string& text);

// The message for a system error code or one of ours, in lower case.
std::string Message(DWORD code);

// A failure with code: its message and its kind.
FsStatus Failed(DWORD code, std::string* error);

// GetLastError, never 0.
DWORD LastError();

// What an entry with these attributes (and reparse tag) is.
EntryType TypeOfAttributes(DWORD attributes, DWORD reparseTag);

// What the open handle is, and its identity; *reparse tells a reparse
// point that is its own data (not a link) apart; size, when given, takes
// the file's size.
DWORD Describe(HANDLE handle, PathInfo* info, bool* reparse, uint64_t* size = nullptr);

}  // namespace win_fs

#endif  // PAKPEEK_PLATFORM_SCAN_FS_WIN32_H_
