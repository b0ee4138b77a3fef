// Inside the POSIX file system layer (scan_fs-posix.cc, scan_dirs-posix.cc,
// scan_term-posix.cc): what an errno value says, and what a mode is.
#ifndef PAKPEEK_PLATFORM_SCAN_FS_POSIX_H_
#define PAKPEEK_PLATFORM_SCAN_FS_POSIX_H_

#include <string>

#include <sys/types.h>

#include "platform/scan_fs.h"

namespace posix_fs {

// The message for errno code, in lower case.
std::string Message(int code);

// False, with errno's message.
bool Fail(std::string* error);

// An open that failed with errno code: its message and its kind.
FsStatus OpenFailed(int code, std::string* error);

EntryType TypeOfMode(mode_t mode);

// The descriptor an open directory holds.
inline int DirFd(const ScanDir& dir) { return static_cast<int>(dir.handle); }

}  // namespace posix_fs

#endif  // PAKPEEK_PLATFORM_SCAN_FS_POSIX_H_
