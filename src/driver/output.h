// Output helpers: one buffer of standard output, fields, line ends, exit.
#ifndef PAKPEEK_DRIVER_OUTPUT_H_
#define PAKPEEK_DRIVER_OUTPUT_H_

#include <stdint.h>
#include <string.h>

// Width of a value shown as a field; longer values are written whole.
constexpr uint32_t kValueWidth = 10;

// Room FormatDecimal needs: a sign and the 19 digits of any int64_t.
constexpr uint32_t kDecimalRoom = 20;

// The process exit codes; each is one byte.
enum class ExitCode : uint8_t {
  Success = 0,
  TooManyOptions = 1,
  InputNotFound = 3,
  NotPacked = 4,
  InputTooSmall = 5,
  OutOfMemory = 203,
  // The run-time failure's code also ends a run whose report could not be
  // written, so that a lost report never passes for one of the others.
  OutputLost = 203,
};

// Decimal digits of value into out (kDecimalRoom chars, no NUL); returns
// the count.
uint32_t FormatDecimal(int64_t value, char* out);

// Appends bytes exactly as given to the output buffer.
void WriteBytes(const char* bytes, uint32_t count);
// Inline, so that the length of a literal is counted by the compiler.
inline void WriteText(const char* text) {
  WriteBytes(text, static_cast<uint32_t>(strlen(text)));
}
// A value right-aligned in kValueWidth characters, never cut.
void WriteField(int64_t value);
// A value with nothing added.
void WriteBare(int64_t value);
// CR LF.
void EndLine();

// What has been written and not yet flushed; tests and the fuzzer read it.
const char* PendingOutput();
uint32_t PendingCount();
// Forgets what is pending without writing it.
void DiscardOutput();

// Writes what is pending to standard output and ends the process with code.
[[noreturn]] void Finish(ExitCode code);

#endif  // PAKPEEK_DRIVER_OUTPUT_H_
