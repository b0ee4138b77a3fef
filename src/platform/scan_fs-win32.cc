// The scanner's file system on Windows: the wide-character calls throughout,
// names turned from and to UTF-8 at this boundary, every path opened in its
// long (\\?\) form so that neither 260 characters nor a trailing dot stops it.
// Here: paths, files, lists, standard input and memory; what is opened
// inside a directory's handle and listed there is scan_dirs-win32.cc, the
// console and standard output scan_term-win32.cc.
#include "platform/scan_fs.h"
#include "platform/scan_fs-win32.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/win_names.h"

#include <shellapi.h>

namespace win_fs {

// IO_REPARSE_TAG_APPEXECLINK, which not every SDK names.
constexpr DWORD kAppAliasTag = 0x8000001B;

const wchar_t* Wide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

HANDLE HandleOf(ScanFile file) { return reinterpret_cast<HANDLE>(file.handle); }

std::string SystemMessage(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD flags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  DWORD length = FormatMessageW(flags, nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (length == 0) {
    length = FormatMessageW(flags, nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  }
  if (length == 0) return "system error " + std::to_string(code);
  std::string message = Utf8FromUtf16(reinterpret_cast<const char16_t*>(text), length);
  LocalFree(text);
  while (!message.empty() && strchr(".\r\n ", message.back()) != nullptr) message.pop_back();
  if (!message.empty() && message[0] >= 'A' && message[0] <= 'Z') message[0] += 'a' - 'A';
  return message;
}

std::string Message(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
      return "no such file or directory";
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return "network path not found";
    case ERROR_ACCESS_DENIED:
      return "permission denied";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return "file in use by another process";
    case ERROR_CANT_RESOLVE_FILENAME:
      return "too many levels of symbolic links";
    case ERROR_CRC:
    case ERROR_READ_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_SEEK:
      return "input/output error";
    case ERROR_DIRECTORY:
      return "not a directory";
    case ERROR_FILENAME_EXCED_RANGE:
      return "file name too long";
    case ERROR_INVALID_NAME:
      return "invalid file name";
    case ERROR_NOT_READY:
      return "device not ready";
    case kNotRegular:
      return "not a regular file";
    case kNotUtf8:
      return "file name not valid UTF-8";
    default:
      break;
  }
  return SystemMessage(code);
}

// What kind of failure a code of Message's is, for the opens.
FsStatus StatusOf(DWORD code) {
  switch (code) {
    case 0:
      return FsStatus::Ok;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
      return FsStatus::NotFound;
    case ERROR_ACCESS_DENIED:
      return FsStatus::Denied;
    case ERROR_DIRECTORY:
      return FsStatus::NotDirectory;
    case kNotRegular:
      return FsStatus::NotRegular;
    default:
      return FsStatus::Failed;
  }
}

// A failure with code: its message and its kind.
FsStatus Failed(DWORD code, std::string* error) {
  *error = Message(code);
  return StatusOf(code);
}

// The full path Windows itself makes of path: the drive rules, '/' as '\',
// trailing dots and spaces trimmed, device names as \\.\NAME.
std::u16string FullPath(const std::u16string& path) {
  std::u16string full(MAX_PATH, u'\0');
  for (;;) {
    const DWORD length = GetFullPathNameW(Wide(path), static_cast<DWORD>(full.size()),
                                          reinterpret_cast<wchar_t*>(&full[0]), nullptr);
    if (length == 0) return std::u16string();
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.resize(length);
  }
}

// What path starts from when it is not absolute.
std::u16string BaseOf(const std::u16string& path) {
  switch (KindOfPath(path)) {
    case PathKind::DriveRelative:
      return FullPath(path.substr(0, 2));
    case PathKind::Rooted:
      return FullPath(u"\\");
    case PathKind::Relative: {
      // The scanner never changes its current directory.
      static const std::u16string current = FullPath(u".");
      return current;
    }
    default:
      return std::u16string();
  }
}

// The form the calls take of Windows's own full path.
std::u16string CallFormOf(const std::u16string& full) {
  switch (KindOfPath(full)) {
    case PathKind::DriveAbsolute:
      return u"\\\\?\\" + full;
    case PathKind::Unc:
      return u"\\\\?\\UNC\\" + full.substr(2);
    default:
      return full;
  }
}

// A device namespace path other than a drive's file: never opened, so that
// nothing is connected to or read from a pipe or a device.
bool IsDevice(const std::u16string& form) {
  if (form.compare(0, 4, u"\\\\.\\") != 0) return false;
  const bool driveFile = form.size() >= 7 && form[5] == u':' && form[6] == u'\\';
  return !driveFile;
}

bool NotFound(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
         code == ERROR_INVALID_NAME;
}

// Whether form ends with a separator after the name of a file: Windows
// calls that an invalid name, as POSIX says "not a directory".
bool IsAFileBeforeTheLastSeparator(std::u16string form) {
  if (form.size() < 2 || form.back() != u'\\') return false;
  form.pop_back();
  const DWORD attributes = GetFileAttributesW(Wide(form));
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Runs call on where path lies, which returns 0 or an error code: first on
// the long form with every name exactly as given (so that a name the walk
// listed is found even if it ends in a dot or a space), then, if that is not
// found and Windows makes something else of the path (trimmed names, a
// device name), on Windows's own form.
template <typename Call>
FsStatus OnPath(const std::string& path, std::string* error, Call call) {
  std::u16string units;
  if (path.empty()) return Failed(ERROR_FILE_NOT_FOUND, error);
  if (!Utf16FromUtf8(path, &units)) return Failed(kNotUtf8, error);
  // No Windows file system holds a longer name; a call would say only that
  // it is not found.
  if (LongestName(units) > kLongestName) return Failed(ERROR_FILENAME_EXCED_RANGE, error);
  std::u16string literal;
  DWORD code = ERROR_FILE_NOT_FOUND;
  if (KindOfPath(units) == PathKind::Verbatim) {
    literal = units;
  } else if (!LongFormOf(units, BaseOf(units), &literal)) {
    literal.clear();
  }
  if (!literal.empty()) {
    code = call(literal);
    if (code == 0) return FsStatus::Ok;
    if (!NotFound(code) || KindOfPath(units) == PathKind::Verbatim) return Failed(code, error);
  }
  const std::u16string full = FullPath(units);
  if (!full.empty()) {
    const std::u16string form = CallFormOf(full);
    if (form != literal) code = call(form);
    if (code == 0) return FsStatus::Ok;
  }
  if (code == ERROR_INVALID_NAME && IsAFileBeforeTheLastSeparator(literal)) code = ERROR_DIRECTORY;
  return Failed(code, error);
}

DWORD LastError() {
  const DWORD code = GetLastError();
  return code == 0 ? ERROR_GEN_FAILURE : code;
}

EntryType TypeOfAttributes(DWORD attributes, DWORD reparseTag) {
  // Symbolic links, junctions and the aliases of installed apps name
  // another place; other reparse points (cloud and deduplicated files) are
  // their own data. A reparse point without a tag (Wine lists POSIX
  // symbolic links to directories so) is taken for a link.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      (IsReparseTagNameSurrogate(reparseTag) || reparseTag == kAppAliasTag || reparseTag == 0)) {
    return EntryType::Link;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryType::Directory;
  return EntryType::File;
}

// What the open handle is, and its identity; *reparse tells a reparse
// point that is its own data (not a link) apart; size, when given, takes
// the file's size.
DWORD Describe(HANDLE handle, PathInfo* info, bool* reparse, uint64_t* size) {
  *reparse = false;
  BY_HANDLE_FILE_INFORMATION facts;
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    info->type = EntryType::Special;
    return 0;
  }
  if (!GetFileInformationByHandle(handle, &facts)) return LastError();
  FILE_ATTRIBUTE_TAG_INFO tag = {};
  if ((facts.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      !GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) {
    tag.ReparseTag = IO_REPARSE_TAG_SYMLINK;
  }
  info->type = TypeOfAttributes(facts.dwFileAttributes, tag.ReparseTag);
  info->device = facts.dwVolumeSerialNumber;
  info->inode = (static_cast<uint64_t>(facts.nFileIndexHigh) << 32) | facts.nFileIndexLow;
  *reparse = info->type != EntryType::Link &&
             (facts.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (size != nullptr) {
    *size = (static_cast<uint64_t>(facts.nFileSizeHigh) << 32) | facts.nFileSizeLow;
  }
  return 0;
}

DWORD Stat(const std::u16string& form, bool follow, PathInfo* info) {
  if (IsDevice(form)) {
    info->type = EntryType::Special;
    return 0;
  }
  // Reading attributes is no access to the data, so no other program's
  // sharing stands in the way; directories open with backup semantics.
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  HANDLE handle = CreateFileW(Wide(form), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                              OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastError();
  bool reparse = false;
  const DWORD code = Describe(handle, info, &reparse);
  CloseHandle(handle);
  return code;
}

DWORD Open(const std::u16string& form, ScanFile* file, uint64_t* size) {
  if (IsDevice(form)) return kNotRegular;
  HANDLE handle = CreateFileW(Wide(form), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = LastError();
    // A directory does not open without backup semantics.
    const DWORD attributes = GetFileAttributesW(Wide(form));
    if (code == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return kNotRegular;
    }
    return code;
  }
  LARGE_INTEGER length;
  DWORD code = 0;
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    code = kNotRegular;
  } else if (!GetFileSizeEx(handle, &length)) {
    code = LastError();
  }
  if (code != 0) {
    CloseHandle(handle);
    return code;
  }
  file->handle = reinterpret_cast<intptr_t>(handle);
  *size = static_cast<uint64_t>(length.QuadPart);
  return 0;
}

// One read of a list; the end of a pipe reads as its end.
bool ReadOnce(HANDLE handle, char* into, size_t capacity, size_t* got, std::string* error) {
  DWORD count = 0;
  if (!ReadFile(handle, into, static_cast<DWORD>(std::min<size_t>(capacity, 1u << 30)), &count,
                nullptr)) {
    const DWORD code = GetLastError();
    if (code != ERROR_BROKEN_PIPE && code != ERROR_HANDLE_EOF) {
      *error = Message(code);
      return false;
    }
    count = 0;
  }
  *got = count;
  return true;
}

// Whether the next read of a list is its first: standard input is read by
// one list only; a file knows its position.
bool AtStartOfList(HANDLE handle) {
  static bool inputRead = false;
  if (handle == GetStdHandle(STD_INPUT_HANDLE)) {
    const bool first = !inputRead;
    inputRead = true;
    return first;
  }
  LARGE_INTEGER zero = {}, at = {};
  return GetFileType(handle) == FILE_TYPE_DISK &&
         SetFilePointerEx(handle, zero, &at, FILE_CURRENT) && at.QuadPart == 0;
}

}  // namespace win_fs

// The layer's own helpers, in this file's every function.
using namespace win_fs;

bool StatPath(const std::string& path, bool follow, PathInfo* info, std::string* error) {
  const auto stat = [&](const std::u16string& form) { return Stat(form, follow, info); };
  return OnPath(path, error, stat) == FsStatus::Ok;
}

FsStatus OpenRegular(const std::string& path, ScanFile* file, uint64_t* size,
                     std::string* error) {
  return OnPath(path, error, [&](const std::u16string& form) { return Open(form, file, size); });
}

bool ReadAt(ScanFile file, uint64_t offset, uint8_t* into, uint32_t count, uint32_t* got,
            std::string* error) {
  if (file.memory != nullptr) return ReadMemory(file, offset, into, count, got);
  uint32_t done = 0;
  while (done < count) {
    // The offset goes with each read, so no file position is shared.
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset + done);
    at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
    DWORD n = 0;
    if (!ReadFile(HandleOf(file), into + done, count - done, &n, &at)) {
      const DWORD code = GetLastError();
      if (code == ERROR_HANDLE_EOF) break;
      *error = Message(code);
      return false;
    }
    if (n == 0) break;
    done += n;
  }
  *got = done;
  return true;
}

void CloseFile(ScanFile file) { CloseHandle(HandleOf(file)); }

namespace {

// Takes the handle opened on a directory path: a directory, by its identity.
DWORD TakeDirectory(HANDLE handle, ScanDir* dir, PathInfo* info) {
  bool reparse = false;
  DWORD code = Describe(handle, info, &reparse);
  if (code == 0 && info->type != EntryType::Directory) code = ERROR_DIRECTORY;
  if (code != 0) {
    CloseHandle(handle);
    return code;
  }
  dir->handle = reinterpret_cast<intptr_t>(handle);
  return 0;
}

// Opens the directory at path, a final link followed.
FsStatus DirectoryAt(const std::string& path, ScanDir* dir, PathInfo* info, std::string* error) {
  const FsStatus status = OnPath(path, error, [&](const std::u16string& form) -> DWORD {
    if (IsDevice(form)) return ERROR_DIRECTORY;
    HANDLE handle = CreateFileW(Wide(form), kDirectoryAccess, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LastError();
    return TakeDirectory(handle, dir, info);
  });
  if (status != FsStatus::Ok) return status;
  dir->path = path;
  return FsStatus::Ok;
}

}  // namespace

FsStatus OpenDirectory(const std::string& path, ScanDir* dir, PathInfo* info,
                       std::string* error) {
  return DirectoryAt(path, dir, info, error);
}

FsStatus OpenParentDirectory(const ScanDir& dir, ScanDir* parent, PathInfo* info,
                             std::string* error) {
  // A handle cannot be opened through "..": the parent is opened by its
  // path, the one it was reached by, and the caller checks its identity.
  const size_t cut = dir.path.find_last_of("\\/");
  if (cut == std::string::npos) return Failed(ERROR_PATH_NOT_FOUND, error);
  return DirectoryAt(dir.path.substr(0, cut), parent, info, error);
}

// Windows handles take no lock that threads share in the way POSIX tables do.
void OwnDescriptorTable() {}

unsigned UsableProcessors() { return std::max(1u, std::thread::hardware_concurrency()); }

size_t LongestListedName() { return 3 * 32767; }

bool PrepareStandardStreams(std::string* error) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out != nullptr && out != INVALID_HANDLE_VALUE) return true;
  *error = Message(ERROR_INVALID_HANDLE);
  return false;
}

std::string JoinPath(const std::string& directory, const std::string& name) {
  if (!directory.empty() && (directory.back() == '\\' || directory.back() == '/')) {
    return directory + name;
  }
  // "C:" alone is drive C's current directory, and "C:name" lies in it;
  // "C:\name" would be at the drive's root.
  if (directory.size() == 2 && directory[1] == ':') return directory + name;
  return directory + "\\" + name;
}

bool BackslashSeparates() { return true; }

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  // The C runtime's argv is in the ANSI code page, which cannot hold every
  // name; the wide command line can.
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  for (int k = 0; k < count; ++k) {
    arguments.push_back(Utf8FromUtf16(reinterpret_cast<const char16_t*>(wide[k]), wcslen(wide[k])));
  }
  LocalFree(wide);
  return arguments;
}

bool OpenList(const std::string& path, ScanFile* file, std::string* error) {
  if (path == "-") {
    file->handle = reinterpret_cast<intptr_t>(GetStdHandle(STD_INPUT_HANDLE));
    return true;
  }
  return OnPath(path, error, [&](const std::u16string& form) -> DWORD {
           if (IsDevice(form)) return kNotRegular;
           HANDLE handle = CreateFileW(Wide(form), GENERIC_READ, kShareAll, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
           if (handle == INVALID_HANDLE_VALUE) return LastError();
           file->handle = reinterpret_cast<intptr_t>(handle);
           return 0;
         }) == FsStatus::Ok;
}

bool ReadList(ScanFile file, char* into, size_t capacity, size_t* got, std::string* error) {
  // Lists made on Windows end their lines with CR LF: a CR right before an
  // LF goes (no Windows name holds a CR). A CR that ends a read is kept in
  // this read by reading on a byte at a time up to the next other byte.
  const HANDLE handle = HandleOf(file);
  const bool atStart = AtStartOfList(handle);
  size_t count = 0;
  if (!ReadOnce(handle, into, capacity > 1 ? capacity - 1 : capacity, &count, error)) return false;
  while (count > 0 && count < capacity && into[count - 1] == '\r') {
    size_t one = 0;
    if (!ReadOnce(handle, into + count, 1, &one, error)) return false;
    if (one == 0) break;
    ++count;
  }
  size_t kept = 0;
  for (size_t at = 0; at < count; ++at) {
    if (into[at] == '\r' && at + 1 < count && into[at + 1] == '\n') continue;
    into[kept++] = into[at];
  }
  // A UTF-8 byte order mark, as some Windows editors write one, is no name.
  if (atStart && kept >= 3 && memcmp(into, "\xEF\xBB\xBF", 3) == 0) {
    memmove(into, into + 3, kept - 3);
    kept -= 3;
  }
  *got = kept;
  return true;
}

bool SizeIsNominal(ScanFile) { return false; }

// Every open asks for the type and size (OpenRegularAt), as its handle's
// checks come with the open.
bool FirstReadTellsSize(const ScanDir&) { return false; }

bool ReadOnce(ScanFile file, uint64_t offset, uint8_t* into, uint32_t count, uint32_t* got,
              std::string* error) {
  return ReadAt(file, offset, into, count, got, error);
}

FsStatus OpenListedFileAt(const ScanDir& dir, const std::string& name, ScanFile* file,
                          std::string* error) {
  uint64_t size = 0;
  return OpenRegularAt(dir, name, false, file, &size, error);
}

FsStatus AskRegular(ScanFile file, uint64_t* size, std::string* error) {
  LARGE_INTEGER length;
  if (GetFileType(HandleOf(file)) != FILE_TYPE_DISK || !GetFileSizeEx(HandleOf(file), &length)) {
    *error = "not a regular file";
    return FsStatus::NotRegular;
  }
  *size = static_cast<uint64_t>(length.QuadPart);
  return FsStatus::Ok;
}

// The bytes as they are: no CR dropped, no byte order mark, as a list's.
bool ReadStandardInput(uint8_t* into, uint32_t capacity, uint32_t* got, std::string* error) {
  size_t count = 0;
  if (!ReadOnce(GetStdHandle(STD_INPUT_HANDLE), reinterpret_cast<char*>(into), capacity, &count,
                error)) {
    return false;
  }
  *got = static_cast<uint32_t>(count);
  return true;
}

// Large pages need a privilege that a console program is seldom given:
// these are the usual ones.
void* AllocateLarge(size_t bytes) {
  return VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

void FreeLarge(void* memory, size_t) {
  if (memory != nullptr) VirtualFree(memory, 0, MEM_RELEASE);
}

void* AllocatePages(size_t bytes) { return AllocateLarge(bytes); }

void FreePages(void* memory, size_t bytes) { FreeLarge(memory, bytes); }

void GiveBackFreedMemory() {}

void FitArenasToAddressSpace() {}

void QuietXmlMessages() {}

ThreadLocale UseUtf8OnThread() { return ThreadLocale(); }

void RestoreThreadLocale(ThreadLocale) {}
