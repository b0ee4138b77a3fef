// A Windows helper of the end-to-end tests, for what only another Windows
// process can set up:
//   pakpeek_win32_helper hold MODE FILE READY
//     holds FILE open, creates READY once it does, and lets go when READY
//     is deleted (or after a minute). MODE is "write" (writing, sharing
//     nothing), "write-share-read" (writing, letting others read),
//     "delete-share-read" (reading with the right to delete, letting others
//     read only) or "read" (reading, letting others read only);
//   pakpeek_win32_helper drive LETTER DIRECTORY ARGUMENT...
//     runs pakpeek.exe from the helper's own folder with the arguments, in
//     C:\ as its current directory and with DIRECTORY as the current
//     directory of drive LETTER (upper case), and ends with its exit code;
//   pakpeek_win32_helper scan LETTER DIRECTORY ARGUMENT...
//     the same with the scanner beside the helper: pakpeek-scan.exe, or
//     pakpeek-scan64.exe for a 64-bit helper.
// Exit code 90 and up: the helper itself failed.
#include <cstdio>
#include <cstring>
#include <string>

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace {

constexpr int kUsage = 90;
constexpr int kHelperFailed = 91;
// A hold ends when the runner removes its ready file; the limit only keeps a helper left
// behind by a runner that died from holding the file for ever, and is far longer than any
// test takes with the file held on a busy machine.
constexpr DWORD kHoldLimitMs = 5 * 60 * 1000;
constexpr DWORD kPollMs = 20;

// How each hold mode opens the file.
struct HoldMode {
  const char* name;
  DWORD access;
  DWORD share;
};

constexpr HoldMode kHoldModes[] = {
    {"write", GENERIC_WRITE, 0},
    {"write-share-read", GENERIC_WRITE, FILE_SHARE_READ},
    {"delete-share-read", GENERIC_READ | DELETE, FILE_SHARE_READ},
    {"read", GENERIC_READ, FILE_SHARE_READ},
};

int Hold(const HoldMode& mode, const char* file, const char* ready) {
  HANDLE held = CreateFileA(file, mode.access, mode.share, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) return kHelperFailed;
  HANDLE flag = CreateFileA(ready, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (flag == INVALID_HANDLE_VALUE) return kHelperFailed;
  CloseHandle(flag);
  for (DWORD waited = 0; waited < kHoldLimitMs; waited += kPollMs) {
    if (GetFileAttributesA(ready) == INVALID_FILE_ATTRIBUTES) break;
    Sleep(kPollMs);
  }
  CloseHandle(held);
  return 0;
}

// An argument quoted for the C runtime's splitter; the tests pass no
// quotes or trailing backslashes.
std::string Quoted(const char* argument) {
  return std::string("\"") + argument + "\"";
}

int RunWithDriveDirectory(const char* name, char letter, const char* directory, int count,
                          char** arguments) {
  // A command prompt keeps each drive's current directory in a hidden
  // variable "=X:", which child processes inherit and the system reads
  // when that drive is made current.
  const char variable[4] = {'=', letter, ':', '\0'};
  if (!SetEnvironmentVariableA(variable, directory)) return kHelperFailed;

  char self[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, self, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return kHelperFailed;
  std::string program(self, length);
  program.erase(program.find_last_of('\\') + 1);
  program += name;

  std::string line = Quoted(program.c_str());
  for (int i = 0; i < count; ++i) line += " " + Quoted(arguments[i]);

  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION child = {};
  // Started on drive C, the program reads drive LETTER's directory as
  // another drive's.
  if (!CreateProcessA(program.c_str(), &line[0], nullptr, nullptr, TRUE, 0,
                      nullptr, "C:\\", &startup, &child)) {
    return kHelperFailed;
  }
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD code = kHelperFailed;
  GetExitCodeProcess(child.hProcess, &code);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  return static_cast<int>(code);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && strcmp(argv[1], "hold") == 0) {
    for (const HoldMode& mode : kHoldModes) {
      if (strcmp(argv[2], mode.name) == 0) return Hold(mode, argv[3], argv[4]);
    }
  }
  if (argc >= 4 && strcmp(argv[1], "drive") == 0 && strlen(argv[2]) == 1) {
    return RunWithDriveDirectory("pakpeek.exe", argv[2][0], argv[3], argc - 4, argv + 4);
  }
  if (argc >= 4 && strcmp(argv[1], "scan") == 0 && strlen(argv[2]) == 1) {
    const char* scanner = sizeof(void*) == 8 ? "pakpeek-scan64.exe" : "pakpeek-scan.exe";
    return RunWithDriveDirectory(scanner, argv[2][0], argv[3], argc - 4, argv + 4);
  }
  fputs("usage: pakpeek_win32_helper hold MODE FILE READY\n"
        "       pakpeek_win32_helper drive LETTER DIRECTORY ARGUMENT...\n"
        "       pakpeek_win32_helper scan LETTER DIRECTORY ARGUMENT...\n",
        stderr);
  return kUsage;
}
