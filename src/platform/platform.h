// The only code that talks to the operating system: input file, current
// directory, standard output, memory and process end.
#ifndef PAKPEEK_PLATFORM_PLATFORM_H_
#define PAKPEEK_PLATFORM_PLATFORM_H_

#include <stdint.h>

// An open input file: a file descriptor or a HANDLE, by platform.
struct InputFile {
  intptr_t handle;
};

// How paths are written here: POSIX has one root and '/', Windows has
// drives, network paths and '\'.
enum class PathStyle { Posix, Windows };

// The path style of the platform the program runs on.
PathStyle NativePathStyle();

// Opens an existing file for reading only, without creating, truncating or
// blocking; false when it cannot be opened or is a directory.
bool OpenInput(const char* path, InputFile* file);

// The file's size in bytes, found by seeking to its end; false where that
// fails (a pipe or a FIFO).
bool InputSize(InputFile file, uint64_t* size);

// One read of up to capacity bytes from offset 0; false when the read fails.
bool ReadInput(InputFile file, uint8_t* into, uint32_t capacity,
               uint32_t* count);

// Closes the file; the result does not matter to anyone.
void CloseInput(InputFile file);

// The current directory of drive (a letter, or 0 for the current drive) as
// a NUL-terminated string; false when it cannot be read or does not fit.
bool CurrentDirectory(char drive, char* into, uint32_t capacity);

// Memory for the read window, or nullptr when it cannot be had. It is never
// given back: the process ends first.
uint8_t* AllocateBlock(uint32_t size);

// Writes bytes to standard output exactly as given; false when not all of
// them could be written (no standard output, a full disk, a closed pipe).
bool WriteOutput(const char* bytes, uint32_t count);

// Ends the process with a one-byte exit code.
[[noreturn]] void EndProcess(uint8_t code);

#endif  // PAKPEEK_PLATFORM_PLATFORM_H_
