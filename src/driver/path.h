// Path expansion: the absolute form of the path argument.
#ifndef PAKPEEK_DRIVER_PATH_H_
#define PAKPEEK_DRIVER_PATH_H_

#include <stdint.h>

#include "platform/platform.h"

// Arguments, paths and messages hold at most this many characters; longer
// ones are cut without notice.
constexpr uint32_t kMaxString = 255;

// Reads the current directory of a drive (0: the current drive) into a
// NUL-terminated buffer; false when it cannot be read.
using DirectoryReader = bool (*)(char drive, char* into, uint32_t capacity);

// The absolute form of argument in the given style, written into out
// (kMaxString + 1 bytes, NUL-terminated). Reads only current directories,
// through reader, and checks nothing for existence. False when the argument,
// the current directory or their join was longer than kMaxString: out then
// holds the first kMaxString characters, the name of some other file.
bool ExpandPathWith(PathStyle style, DirectoryReader reader,
                    const char* argument, char* out);

// ExpandPathWith for the platform the program runs on.
bool ExpandPath(const char* argument, char* out);

#endif  // PAKPEEK_DRIVER_PATH_H_
