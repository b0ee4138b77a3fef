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
// Set once any flush failed to write all it held.
bool g_lost = false;

void Flush() {
  if (g_count > 0 && !WriteOutput(g_pending, g_count)) g_lost = true;
  g_count = 0;
}

// Lays the decimal form of value so that it ends just before end, and
// returns where it starts: digits come out last first, so no reversal.
char* DecimalEndingAt(int64_t value, char* end) {
  // The magnitude is taken unsigned so that INT64_MIN formats too.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value)
                                 : static_cast<uint64_t>(value);
  do {
    *--end = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--end = '-';
  return end;
}

}  // namespace

uint32_t FormatDecimal(int64_t value, char* out) {
  char digits[kDecimalRoom];
  const char* first = DecimalEndingAt(value, digits + kDecimalRoom);
  const uint32_t count = static_cast<uint32_t>(digits + kDecimalRoom - first);
  memcpy(out, first, count);
  return count;
}

void WriteBytes(const char* bytes, uint32_t count) {
  // Only a write larger than the room left, which a run never makes, is cut
  // into pieces around a flush.
  while (count > kOutputCapacity - g_count) {
    const uint32_t part = kOutputCapacity - g_count;
    memcpy(g_pending + g_count, bytes, part);
    g_count = kOutputCapacity;
    Flush();
    bytes += part;
    count -= part;
  }
  memcpy(g_pending + g_count, bytes, count);
  g_count += count;
}

void WriteField(int64_t value) {
  // The field is laid as spaces, then the digits over its end, so that it
  // goes out in one piece; a longer value reaches further left.
  static constexpr char kSpaces[kValueWidth + 1] = "          ";
  static_assert(kDecimalRoom >= kValueWidth, "a field fits the digit room");
  char field[kDecimalRoom];
  char* const end = field + kDecimalRoom;
  memcpy(end - kValueWidth, kSpaces, kValueWidth);
  const char* digits = DecimalEndingAt(value, end);
  const char* first = digits < end - kValueWidth ? digits : end - kValueWidth;
  WriteBytes(first, static_cast<uint32_t>(end - first));
}

void WriteBare(int64_t value) {
  char digits[kDecimalRoom];
  const char* first = DecimalEndingAt(value, digits + kDecimalRoom);
  WriteBytes(first, static_cast<uint32_t>(digits + kDecimalRoom - first));
}

void EndLine() { WriteBytes("\r\n", 2); }

const char* PendingOutput() { return g_pending; }

uint32_t PendingCount() { return g_count; }

void DiscardOutput() { g_count = 0; }

[[noreturn]] void Finish(ExitCode code) {
  Flush();
  EndProcess(static_cast<uint8_t>(g_lost ? ExitCode::OutputLost : code));
}
