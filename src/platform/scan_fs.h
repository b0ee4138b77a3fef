// The scanner's file system: plain functions over UTF-8 path strings, no OS
// types. Failures come back as plain lower-case messages.
#ifndef PAKPEEK_PLATFORM_SCAN_FS_H_
#define PAKPEEK_PLATFORM_SCAN_FS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// An open file: a file descriptor or a HANDLE, by platform.
struct ScanFile {
  intptr_t handle;
};

enum class EntryType : uint8_t { File, Directory, Link, Special };

// What a path names, and its identity for loop detection.
struct PathInfo {
  EntryType type = EntryType::Special;
  uint64_t device = 0;
  uint64_t inode = 0;
};

struct DirEntry {
  std::string name;
  EntryType type;
};

// What path names; follow decides whether a final symbolic link is followed.
bool StatPath(const std::string& path, bool follow, PathInfo* info, std::string* error);

// Opens a file the walk found regular, for reading, never blocking;
// anything else is refused with "not a regular file" before it is read.
bool OpenRegular(const std::string& path, ScanFile* file, uint64_t* size, std::string* error);

// Reads count bytes at offset, fewer only at the end of the file.
bool ReadAt(ScanFile file, uint64_t offset, uint8_t* into, uint32_t count, uint32_t* got,
            std::string* error);

void CloseFile(ScanFile file);

// The entries of a directory, "." and ".." left out, in no set order.
bool ListDirectory(const std::string& path, std::vector<DirEntry>* entries, std::string* error);

// The path of name inside directory as the walk shows it.
std::string JoinPath(const std::string& directory, const std::string& name);

// True where '\' separates path components (Windows): the text output
// then shows it as it is rather than escaped.
bool BackslashSeparates();

// Whether standard error is a terminal, for the progress line.
bool StandardErrorIsTerminal();

// Whether standard output goes to the terminal standard error goes to, so
// that records would land on the progress line.
bool StandardOutputSharesTerminal();

// Sets the text (kept by the caller, or nullptr for none) written to
// standard error when a signal that ends the program arrives: interrupt,
// termination, hang-up, quit, broken pipe (POSIX), or the console's Ctrl+C,
// Ctrl+Break and close (Windows). The signal then ends the program as it
// would have; one that was ignored at the start stays ignored.
void SetTextOnSignal(const char* text);

// Writes bytes to standard output or standard error, all of them, byte
// for byte; false when the stream is gone.
bool WriteStandardOutput(const char* bytes, size_t count);
void WriteStandardError(const std::string& text);

// The arguments as UTF-8 (on POSIX, as the bytes given).
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Opens a list of names for reading; "-" is standard input. Reads give
// back 0 at the end.
bool OpenList(const std::string& path, ScanFile* file, std::string* error);
bool ReadList(ScanFile file, char* into, size_t capacity, size_t* got, std::string* error);

#endif  // PAKPEEK_PLATFORM_SCAN_FS_H_
