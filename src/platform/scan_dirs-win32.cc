// The scanner's directories on Windows: names opened inside a directory's
// handle with ntdll's calls (so that nothing above it is walked again), and
// a directory listed a bounded batch at a time.
#include "platform/scan_fs.h"
#include "platform/scan_fs-win32.h"

#include <string>

#include "platform/win_names.h"

// The listing call of ntdll, which MinGW's headers do not declare.
extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE file, HANDLE event, PVOID apcRoutine,
                                               PVOID apcContext, PIO_STATUS_BLOCK status,
                                               PVOID into, ULONG length,
                                               FILE_INFORMATION_CLASS kind, BOOLEAN single,
                                               PUNICODE_STRING mask, BOOLEAN restart);

using win_fs::Describe;
using win_fs::Failed;
using win_fs::kDirectoryAccess;
using win_fs::kLongestName;
using win_fs::kNotRegular;
using win_fs::kNotUtf8;
using win_fs::kShareAll;
using win_fs::Message;
using win_fs::TypeOfAttributes;
using win_fs::Wide;

namespace {

// The NTSTATUS values the walk tells apart.
constexpr NTSTATUS kStatusNoMoreFiles = static_cast<NTSTATUS>(0x80000006);
constexpr NTSTATUS kStatusNoSuchFile = static_cast<NTSTATUS>(0xC000000F);
constexpr NTSTATUS kStatusFileIsADirectory = static_cast<NTSTATUS>(0xC00000BA);

// The bytes of one listing call: a bounded batch of entries whatever the
// size of the directory.
constexpr ULONG kListingBytes = 32u << 10;

HANDLE DirHandle(const ScanDir& dir) { return reinterpret_cast<HANDLE>(dir.handle); }

// Opens name inside the directory dir, as it stands there now: the file
// system looks the name up in that directory alone, so no path is walked
// again and nothing above dir can have been swapped. Synchronous, as
// CreateFileW's handles are.
NTSTATUS OpenInside(HANDLE dir, const std::u16string& name, ACCESS_MASK access, ULONG options,
                    HANDLE* opened) {
  UNICODE_STRING text;
  text.Buffer = const_cast<PWSTR>(Wide(name));
  text.Length = text.MaximumLength = static_cast<USHORT>(name.size() * sizeof(char16_t));
  OBJECT_ATTRIBUTES object;
  InitializeObjectAttributes(&object, &text, OBJ_CASE_INSENSITIVE, dir, nullptr);
  IO_STATUS_BLOCK status;
  return NtCreateFile(opened, access | SYNCHRONIZE, &object, &status, nullptr, 0, kShareAll,
                      FILE_OPEN, options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
}

DWORD ErrorOf(NTSTATUS status) {
  const DWORD code = RtlNtStatusToDosError(status);
  return code == 0 ? ERROR_GEN_FAILURE : code;
}

// The units of a name listed in a directory, or the reason it cannot be one.
DWORD NameUnits(const std::string& name, std::u16string* units) {
  if (!Utf16FromUtf8(name, units)) return kNotUtf8;
  if (units->empty()) return ERROR_FILE_NOT_FOUND;
  if (units->size() > kLongestName) return ERROR_FILENAME_EXCED_RANGE;
  return 0;
}

// Opens name inside dir as options say (a directory or not, a reparse
// point followed or not) and describes it. A reparse point that is its own
// data (a cloud or deduplicated file), opened as itself because links are
// not followed, is opened once more as its data, which must be the same
// file: whatever stands there now is never taken for what was described.
DWORD OpenAndDescribe(HANDLE dir, const std::u16string& name, ACCESS_MASK access, ULONG options,
                      HANDLE* opened, PathInfo* info, uint64_t* size = nullptr) {
  NTSTATUS status = OpenInside(dir, name, access, options, opened);
  if (status == kStatusFileIsADirectory) return kNotRegular;
  if (!NT_SUCCESS(status)) return ErrorOf(status);
  bool reparse = false;
  DWORD code = Describe(*opened, info, &reparse, size);
  if (code == 0 && reparse && (options & FILE_OPEN_REPARSE_POINT) != 0) {
    HANDLE data = INVALID_HANDLE_VALUE;
    PathInfo now;
    status = OpenInside(dir, name, access, options & ~FILE_OPEN_REPARSE_POINT, &data);
    if (!NT_SUCCESS(status)) {
      code = status == kStatusFileIsADirectory ? kNotRegular : ErrorOf(status);
    } else if ((code = Describe(data, &now, &reparse, size)) == 0 &&
               (now.device != info->device || now.inode != info->inode)) {
      code = kNotRegular;
    }
    CloseHandle(*opened);
    *opened = data;
    if (code != 0 && data != INVALID_HANDLE_VALUE) CloseHandle(data);
    if (code == 0) *info = now;
  } else if (code != 0) {
    CloseHandle(*opened);
  }
  return code;
}

ULONG LinkOption(bool follow) { return follow ? 0 : FILE_OPEN_REPARSE_POINT; }

}  // namespace

FsStatus OpenDirectoryAt(const ScanDir& parent, const std::string& name, bool follow,
                         ScanDir* dir, PathInfo* info, std::string* error) {
  std::u16string units;
  HANDLE handle = INVALID_HANDLE_VALUE;
  DWORD code = NameUnits(name, &units);
  if (code == 0) {
    const ULONG options = FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT | LinkOption(follow);
    code = OpenAndDescribe(DirHandle(parent), units, kDirectoryAccess, options, &handle, info);
  }
  // A link that stands there now is not a directory to a walk that does
  // not follow links, nor is a reparse point whose data is another file.
  if (code == 0 && info->type != EntryType::Directory) {
    CloseHandle(handle);
    code = ERROR_DIRECTORY;
  }
  if (code == kNotRegular) code = ERROR_DIRECTORY;
  if (code != 0) return Failed(code, error);
  dir->handle = reinterpret_cast<intptr_t>(handle);
  dir->path = JoinPath(parent.path, name);
  return FsStatus::Ok;
}

void CloseDirectory(ScanDir* dir) {
  if (dir->handle != -1) CloseHandle(DirHandle(*dir));
  dir->handle = -1;
}

bool ReadDirectory(const ScanDir& dir, bool /*again*/, const EntryVisit& each,
                   std::string* error) {
  // A bounded batch at a time from the handle; every read starts again from
  // the first entry. The entry's EaSize holds a reparse point's tag.
  alignas(8) char buffer[kListingBytes];
  std::string name;
  for (BOOLEAN restart = TRUE;; restart = FALSE) {
    IO_STATUS_BLOCK io;
    const NTSTATUS status =
        NtQueryDirectoryFile(DirHandle(dir), nullptr, nullptr, nullptr, &io, buffer,
                             sizeof buffer, FileFullDirectoryInformation, FALSE, nullptr, restart);
    // The root of an empty drive has not even "." and "..".
    if (status == kStatusNoMoreFiles || status == kStatusNoSuchFile) return true;
    if (!NT_SUCCESS(status)) {
      *error = Message(ErrorOf(status));
      return false;
    }
    for (ULONG at = 0;;) {
      const auto* entry = reinterpret_cast<const FILE_FULL_DIR_INFORMATION*>(buffer + at);
      const wchar_t* units = entry->FileName;
      const size_t count = entry->FileNameLength / sizeof(wchar_t);
      const bool dots = count > 0 && count <= 2 && units[0] == L'.' && units[count - 1] == L'.';
      if (count > 0 && !dots) {
        name = Utf8FromUtf16(reinterpret_cast<const char16_t*>(units), count);
        each(name.c_str(), name.size(), TypeOfAttributes(entry->FileAttributes, entry->EaSize));
      }
      if (entry->NextEntryOffset == 0) break;
      at += entry->NextEntryOffset;
    }
  }
}

bool StatAt(const ScanDir& dir, const std::string& name, bool follow, PathInfo* info,
            std::string* error) {
  std::u16string units;
  HANDLE handle = INVALID_HANDLE_VALUE;
  DWORD code = NameUnits(name, &units);
  if (code == 0) {
    // Reading attributes is no access to the data: no sharing stands in the way.
    const NTSTATUS status =
        OpenInside(DirHandle(dir), units, FILE_READ_ATTRIBUTES,
                   FILE_OPEN_FOR_BACKUP_INTENT | LinkOption(follow), &handle);
    bool reparse = false;
    code = NT_SUCCESS(status) ? Describe(handle, info, &reparse) : ErrorOf(status);
    if (NT_SUCCESS(status)) CloseHandle(handle);
  }
  if (code == 0) return true;
  *error = Message(code);
  return false;
}

FsStatus OpenRegularAt(const ScanDir& dir, const std::string& name, bool follow, ScanFile* file,
                       uint64_t* size, std::string* error) {
  std::u16string units;
  HANDLE handle = INVALID_HANDLE_VALUE;
  PathInfo info;
  DWORD code = NameUnits(name, &units);
  if (code == 0) {
    code = OpenAndDescribe(DirHandle(dir), units, FILE_GENERIC_READ,
                           FILE_NON_DIRECTORY_FILE | LinkOption(follow), &handle, &info, size);
  }
  // Anything but a file's data (a link not to be followed, a device) is
  // closed unread.
  if (code == 0 && info.type != EntryType::File) {
    CloseHandle(handle);
    code = kNotRegular;
  }
  if (code != 0) return Failed(code, error);
  file->handle = reinterpret_cast<intptr_t>(handle);
  return FsStatus::Ok;
}
