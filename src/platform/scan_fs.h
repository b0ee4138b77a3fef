// The scanner's file system: plain functions over UTF-8 path strings, no OS
// types. Failures come back as plain lower-case messages; the opens also
// return what kind of failure it was (FsStatus), which callers decide by,
// so that a message can be reworded freely.
#ifndef PAKPEEK_PLATFORM_SCAN_FS_H_
#define PAKPEEK_PLATFORM_SCAN_FS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// An open file: a file descriptor or a HANDLE, by platform; or bytes in
// memory (the library's buffers), which ReadAt reads as a file's bytes and
// which no other call is given.
struct ScanFile {
  intptr_t handle;
  const uint8_t* memory = nullptr;
  uint64_t memorySize = 0;
};

// ReadAt of a file in memory.
inline bool ReadMemory(ScanFile file, uint64_t offset, uint8_t* into, uint32_t count,
                       uint32_t* got) {
  const uint64_t left = offset < file.memorySize ? file.memorySize - offset : 0;
  *got = static_cast<uint32_t>(left < count ? left : count);
  for (uint32_t k = 0; k < *got; ++k) into[k] = file.memory[offset + k];
  return true;
}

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

// The message of an open that failed for want of descriptors (the
// process's or the system's).
inline constexpr char kOutOfDescriptors[] = "too many open files";

// What an open came to. OutOfDescriptors: the caller may give some back
// and retry; NotRegular: something other than a regular file stands where
// one was to be opened (refused unread). Failed: anything else, the
// message says what.
enum class FsStatus : uint8_t { Ok, NotFound, Denied, NotRegular, NotDirectory, OutOfDescriptors,
                                Failed };

// What path names; follow decides whether a final symbolic link is followed.
bool StatPath(const std::string& path, bool follow, PathInfo* info, std::string* error);

// Opens a file the walk found regular, for reading, never blocking;
// anything else is refused with "not a regular file" before it is read.
FsStatus OpenRegular(const std::string& path, ScanFile* file, uint64_t* size,
                     std::string* error);

// Reads count bytes at offset, fewer only at the end of the file.
bool ReadAt(ScanFile file, uint64_t offset, uint8_t* into, uint32_t count, uint32_t* got,
            std::string* error);

void CloseFile(ScanFile file);

// Whether file lies on a file system whose sizes are nominal, where a
// read that comes up short has read all there is: the kernel's sysfs
// reports 4096 bytes for a file that yields 5 (procfs and the like).
bool SizeIsNominal(ScanFile file);

// An open directory: a descriptor on POSIX; on Windows a handle, with the
// path it was reached by (Windows climbs to a parent by path).
struct ScanDir {
  intptr_t handle = -1;
  std::string path;
};

// Opens the directory at path, a final link followed, and gives its identity.
FsStatus OpenDirectory(const std::string& path, ScanDir* dir, PathInfo* info,
                       std::string* error);

// Opens the directory name inside parent as it stands now: a symbolic link
// there is followed only with follow, and anything but a directory is
// refused unread with "not a directory".
FsStatus OpenDirectoryAt(const ScanDir& parent, const std::string& name, bool follow,
                         ScanDir* dir, PathInfo* info, std::string* error);

// Opens the directory that holds dir (its "..").
FsStatus OpenParentDirectory(const ScanDir& dir, ScanDir* parent, PathInfo* info,
                             std::string* error);

void CloseDirectory(ScanDir* dir);

// Calls each with every entry of dir from its start, "." and ".." left
// out, in no set order; name is NUL-terminated. again: dir has been read
// before.
using EntryVisit = std::function<void(const char* name, size_t length, EntryType type)>;
bool ReadDirectory(const ScanDir& dir, bool again, const EntryVisit& each, std::string* error);

// What name inside dir is now; follow decides whether a link is followed.
bool StatAt(const ScanDir& dir, const std::string& name, bool follow, PathInfo* info,
            std::string* error);

// OpenRegular for name inside dir: a symbolic link there is followed only
// with follow, and the type is checked on the opened file.
FsStatus OpenRegularAt(const ScanDir& dir, const std::string& name, bool follow, ScanFile* file,
                       uint64_t* size, std::string* error);

// Whether a first read of a file of dir tells its size: dir lies on a
// local file system whose sizes are real (none of SizeIsNominal's) and
// whose reads come up short only at the end of a file (ext4, XFS, Btrfs,
// F2FS, tmpfs, ZFS, an overlay; not a network's or a user-space one).
// False elsewhere and on Windows.
bool FirstReadTellsSize(const ScanDir& dir);

// OpenRegularAt for a name that the listing of dir (where the first read
// tells the size) showed a regular file, not to be followed, without
// asking what it is: a ReadOnce that comes up short holds a small file
// whole, and only a longer file (or a failed read) needs AskRegular.
// Something other than a regular file that stands there now fails its
// reads, or AskRegular says so.
FsStatus OpenListedFileAt(const ScanDir& dir, const std::string& name, ScanFile* file,
                          std::string* error);

// One read of up to count bytes at offset, *got of them: ReadAt without
// the second read that finds a short one's end.
bool ReadOnce(ScanFile file, uint64_t offset, uint8_t* into, uint32_t count, uint32_t* got,
              std::string* error);

// The size of an open file; NotRegular (nothing closed) when it is no
// regular file.
FsStatus AskRegular(ScanFile file, uint64_t* size, std::string* error);

// Gives the calling thread a descriptor table of its own, holding only
// descriptors 0 to 2, so that its opens and closes take no lock that the
// other threads take; where the system has no way or refuses it, nothing
// changes and only speed is lost. The thread must then open everything it
// uses itself: it cannot see what other threads open later.
void OwnDescriptorTable();

// The processors this process may run on (its affinity, as taskset or a
// container sets it), at least 1.
unsigned UsableProcessors();

// The longest name a list may give, in bytes; a longer one cannot be opened.
size_t LongestListedName();

// At start: standard input and standard error, if closed, are opened on
// the null device so that no file opened later takes their number, and
// the limit of open files is raised as far as allowed. False (with the
// message) when standard output is closed.
bool PrepareStandardStreams(std::string* error);

// The path of name inside directory as the walk shows it.
std::string JoinPath(const std::string& directory, const std::string& name);

// True where '\' separates path components (Windows): the text output
// then shows it as it is rather than escaped.
bool BackslashSeparates();

// Whether standard error is a terminal, for the progress line.
bool StandardErrorIsTerminal();

// Whether standard input is a terminal (a console on Windows): a scan that
// reads it there reads what the user types.
bool StandardInputIsTerminal();

// Whether standard output goes to the terminal standard error goes to, so
// that records would land on the progress line.
bool StandardOutputSharesTerminal();

// Whether standard output is the terminal standard error is on, a regular
// file or the null device: nothing that reads it can meet the progress
// line. A pipe, a socket or another terminal is not.
bool StandardOutputSuitsProgress();

// The columns of the terminal standard error is on; 0 when unknown.
unsigned StandardErrorColumns();

// True once after each change of the terminal's size (SIGWINCH on POSIX;
// the console's size on Windows is asked afresh). The first call starts
// watching.
bool TerminalResized();

// Sets the text (kept by the caller, or nullptr for none) written to
// standard error when a signal that ends the program arrives: interrupt,
// termination, hang-up, quit, broken pipe (POSIX), or the console's Ctrl+C,
// Ctrl+Break and close (Windows). The signal then ends the program as it
// would have; one that was ignored at the start stays ignored.
void SetTextOnSignal(const char* text);

// Writes bytes to standard output or standard error, all of them, byte
// for byte, waiting on a non-blocking output until it takes more; false
// (with the message) when standard output fails.
bool WriteStandardOutput(const char* bytes, size_t count, std::string* error);
void WriteStandardError(const std::string& text);

// The arguments as UTF-8 (on POSIX, as the bytes given).
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Reads the next bytes of standard input exactly as they come, for "-"
// given as a file; 0 at its end.
bool ReadStandardInput(uint8_t* into, uint32_t capacity, uint32_t* got, std::string* error);

// Opens a list of names for reading; "-" is standard input. Reads give
// back 0 at the end.
bool OpenList(const std::string& path, ScanFile* file, std::string* error);
bool ReadList(ScanFile file, char* into, size_t capacity, size_t* got, std::string* error);

// Zeroed memory for a large table that lives as long as a run, in pages as
// large as the system will give (one 2 MiB page where it can: one page
// fault for the table, not hundreds); nullptr when none can be had. Given
// back with FreeLarge and the same size.
void* AllocateLarge(size_t bytes);
void FreeLarge(void* memory, size_t bytes);

// Memory of a mapping of its own, nullptr when none can be had; FreePages
// (with the same size) unmaps it, so that it goes back to the system at
// once rather than stay in the arena of the thread that freed it, where
// glibc keeps the top of a thread's heap whatever malloc_trim is asked.
void* AllocatePages(size_t bytes);
void FreePages(void* memory, size_t bytes);

// Gives back to the system what the C library holds of memory freed:
// glibc keeps what a thread frees in that thread's arena. Nothing where
// the library has no such call (musl, Windows).
void GiveBackFreedMemory();

// Under a limit on the process's address space (RLIMIT_AS, ulimit -v),
// caps the C library's allocator at as many arenas as a quarter of the
// limit holds, one at least: glibc reserves 64 MiB of address space for
// each thread's arena, and where the reservation fails it tries again at
// the thread's next allocations, which under a tight limit keeps every
// thread in the kernel. For the program alone, before its threads start:
// a library leaves its host's allocator as it is. Nothing without a limit,
// with MALLOC_ARENA_MAX set, or where the library has no arenas (musl,
// Windows).
void FitArenasToAddressSpace();

// The locale a thread had before UseUtf8OnThread, for RestoreThreadLocale.
struct ThreadLocale {
  intptr_t handle = 0;
};

// Sets the calling thread's character type to UTF-8 ("C.UTF-8"), the
// process's locale and the other threads' left as they are, and gives back
// what the thread had. Nothing on Windows, which has no such locale: wide
// names are taken there instead.
ThreadLocale UseUtf8OnThread();
void RestoreThreadLocale(ThreadLocale before);

// POSIX only: a shared library opened by its name (its soname, looked for
// where the dynamic linker looks), and the address of one of its
// functions; nullptr (with the loader's message in *error) when either
// cannot be had. A library opened stays open until the process ends.
void* OpenSharedLibrary(const char* name, std::string* error);
void* SharedLibraryFunction(void* library, const char* name, std::string* error);

// When libxml2 is loaded (libarchive's xar reader brings it in), has it
// write nothing of its own to standard error: short of memory it says so
// there in lines of its own ("parser error : Memory allocation failed"),
// beside the scanner's message and the record. Every thread from then on
// and the calling one; for the program alone, before its threads start: a
// library leaves its host's libxml2 as it is. Nothing on Windows.
void QuietXmlMessages();

#endif  // PAKPEEK_PLATFORM_SCAN_FS_H_
