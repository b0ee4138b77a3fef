// The scanner's console and standard streams on Windows: text written to a
// console as its characters, whatever its code page, and what standard
// output and standard error are.
#include "platform/scan_fs.h"
#include "platform/scan_fs-win32.h"

#include <algorithm>
#include <atomic>
#include <string>

#include "platform/win_names.h"

using win_fs::LastError;
using win_fs::Message;
using win_fs::Wide;

namespace {

// A console takes at most this many units in one write on old systems.
constexpr size_t kConsoleUnits = 8192;

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

bool WriteUnits(HANDLE console, const std::u16string& units) {
  for (size_t at = 0; at < units.size();) {
    size_t piece = std::min(kConsoleUnits, units.size() - at);
    // A surrogate pair is never split between two writes.
    if (piece < units.size() - at && units[at + piece - 1] >= 0xD800 &&
        units[at + piece - 1] <= 0xDBFF) {
      --piece;
    }
    DWORD written = 0;
    if (!WriteConsoleW(console, Wide(units) + at, static_cast<DWORD>(piece), &written, nullptr) ||
        written == 0) {
      return false;
    }
    at += written;
  }
  return true;
}

// Blanks the console line from the cursor on; the cursor stays.
void ClearToEndOfLine(HANDLE console) {
  CONSOLE_SCREEN_BUFFER_INFO screen;
  if (!GetConsoleScreenBufferInfo(console, &screen)) return;
  const DWORD count = static_cast<DWORD>(screen.dwSize.X - screen.dwCursorPosition.X);
  DWORD done = 0;
  FillConsoleOutputCharacterW(console, L' ', count, screen.dwCursorPosition, &done);
}

// Writes UTF-8 text: to a console as its characters, through the wide call,
// whatever the console's code page; elsewhere (file, pipe) as the bytes.
// The one terminal control the scanner writes, ESC [ K after its progress
// line, is done by the console call for it: the console is never asked to
// take escape sequences, which older ones show as text.
bool WriteTo(HANDLE handle, bool console, const char* bytes, size_t count) {
  if (console) {
    const std::string text(bytes, count);
    std::u16string units;
    for (size_t from = 0;;) {
      const size_t control = text.find("\x1b[K", from);
      Utf16FromUtf8(text.substr(from, control - from), &units);
      if (!WriteUnits(handle, units)) return false;
      if (control == std::string::npos) return true;
      ClearToEndOfLine(handle);
      from = control + 3;
    }
  }
  while (count > 0) {
    const DWORD piece = static_cast<DWORD>(std::min<size_t>(count, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(handle, bytes, piece, &written, nullptr) || written == 0) return false;
    bytes += written;
    count -= written;
  }
  return true;
}

}  // namespace

bool StandardErrorIsTerminal() { return IsConsole(GetStdHandle(STD_ERROR_HANDLE)); }

bool StandardInputIsTerminal() { return IsConsole(GetStdHandle(STD_INPUT_HANDLE)); }

// A process has one console: two console handles show the same one.
bool StandardOutputSharesTerminal() {
  return IsConsole(GetStdHandle(STD_OUTPUT_HANDLE)) && StandardErrorIsTerminal();
}

// A file on disk, or a character device that is no console (NUL).
bool StandardOutputSuitsProgress() {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  const DWORD type = GetFileType(out);
  if (type == FILE_TYPE_DISK) return true;
  if (type == FILE_TYPE_CHAR) return !IsConsole(out) || StandardOutputSharesTerminal();
  return false;
}

unsigned StandardErrorColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
  return static_cast<unsigned>(info.srWindow.Right - info.srWindow.Left + 1);
}

// The console sends no signal: its width is compared at each call.
bool TerminalResized() {
  static std::atomic<unsigned> last{StandardErrorColumns()};
  const unsigned now = StandardErrorColumns();
  return last.exchange(now) != now;
}

namespace {

std::atomic<const char*> textOnSignal{nullptr};

// Runs on a thread of its own; FALSE lets the next handler, the default
// one, end the process.
BOOL WINAPI WriteTextAndEnd(DWORD) {
  const char* text = textOnSignal.load();
  if (text != nullptr) WriteStandardError(text);
  return FALSE;
}

}  // namespace

void SetTextOnSignal(const char* text) {
  textOnSignal.store(text);
  static const BOOL handled = SetConsoleCtrlHandler(WriteTextAndEnd, TRUE);
  static_cast<void>(handled);
}

bool WriteStandardOutput(const char* bytes, size_t count, std::string* error) {
  static const HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
  static const bool console = IsConsole(handle);
  if (WriteTo(handle, console, bytes, count)) return true;
  *error = Message(LastError());
  return false;
}

void WriteStandardError(const std::string& text) {
  static const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  static const bool console = IsConsole(handle);
  WriteTo(handle, console, text.data(), text.size());
}
