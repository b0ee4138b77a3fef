// Output helpers: everything written goes into one buffer, flushed when the
// process ends (or when the buffer fills, which a run never does).
#include "driver/output.h"

#include <string.h>

#include "platform/platform.h"

namespace {

// Far more than the longest run writes: a 255-character path and eleven
// report lines.
constexpr uint32_t kOutputCapacity = 4096;

char g_pending[kOutputCapacity];
uint32_t g_count = 0;

void Flush() {
  if (g_count > 0) WriteOutput(g_pending, g_count);
  g_count = 0;
}

}  // namespace

uint32_t FormatDecimal(int64_t value, char* out) {
  // The magnitude is taken unsigned so that INT64_MIN formats too.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value)
                                 : static_cast<uint64_t>(value);
  char digits[kDecimalRoom];
  uint32_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  uint32_t count = 0;
  if (value < 0) out[count++] = '-';
  while (n > 0) out[count++] = digits[--n];
  return count;
}

void WriteBytes(const char* bytes, uint32_t count) {
  while (count > 0) {
    if (g_count == kOutputCapacity) Flush();
    uint32_t room = kOutputCapacity - g_count;
    uint32_t part = count < room ? count : room;
    memcpy(g_pending + g_count, bytes, part);
    g_count += part;
    bytes += part;
    count -= part;
  }
}

void WriteText(const char* text) {
  WriteBytes(text, static_cast<uint32_t>(strlen(text)));
}

void WriteField(int64_t value) {
  static constexpr char kSpaces[kValueWidth + 1] = "          ";
  char digits[kDecimalRoom];
  uint32_t count = FormatDecimal(value, digits);
  if (count < kValueWidth) WriteBytes(kSpaces, kValueWidth - count);
  WriteBytes(digits, count);
}

void WriteBare(int64_t value) {
  char digits[kDecimalRoom];
  WriteBytes(digits, FormatDecimal(value, digits));
}

void EndLine() { WriteBytes("\r\n", 2); }

const char* PendingOutput() { return g_pending; }

uint32_t PendingCount() { return g_count; }

void DiscardOutput() { g_count = 0; }

[[noreturn]] void Finish(ExitCode code) {
  Flush();
  EndProcess(static_cast<uint8_t>(code));
}
