// The read window: the first bytes of the input, the marker test and the
// search for the header magic.
#include <cstring>

#include "driver/driver.h"
#include "driver/output.h"
#include "header/header.h"
#include "platform/platform.h"

namespace {

constexpr uint8_t kMagic[4] = {0x55, 0x50, 0x58, 0x21};  // "UPX!"
constexpr uint8_t kStubMarker[6] = {0x33, 0x32, 0x53, 0x54, 0x55, 0x42};  // "32STUB"

}  // namespace

void ObtainWindow(ReadWindow* window) {
  window->bytes = AllocateBlock(kWindowSize);
  window->count = 0;
  if (window->bytes == nullptr) {
    WriteText("Runtime error 203: not enough memory for the read window.");
    EndLine();
    Finish(ExitCode::OutOfMemory);
  }
}

void LoadWindow(const char* path, ReadWindow* window) {
  InputFile file;
  if (!OpenInput(path, &file)) Fail(ExitCode::InputNotFound, "Input file not found.");
  uint64_t size = 0;
  // A size past the signed 64-bit range cannot be real: treat it as failed.
  if (!InputSize(file, &size) || size > 0x7FFFFFFFFFFFFFFFull) {
    Fail(ExitCode::InputTooSmall, "Input file cannot be read.");
  }
  WriteText("File size:\t\t\t");
  WriteField(static_cast<int64_t>(size));
  WriteText(" bytes");
  EndLine();
  uint32_t count = 0;
  if (!ReadInput(file, window->bytes, kWindowSize, &count)) {
    Fail(ExitCode::InputTooSmall, "Input file cannot be read.");
  }
  CloseInput(file);
  window->count = static_cast<uint16_t>(count < kWindowSize ? count : kWindowSize);
  if (window->count < kMinInput) Fail(ExitCode::InputTooSmall, "Input file too small.");
}

bool HasStubMarker(const ReadWindow& window) {
  return window.count >= kStubMarkerOffset + sizeof(kStubMarker) &&
         memcmp(window.bytes + kStubMarkerOffset, kStubMarker, sizeof(kStubMarker)) == 0;
}

uint32_t FindMagic(const ReadWindow& window) {
  if (window.count < sizeof(kMagic)) return kNoHeader;
  // Positions up to count - 4 can hold the whole magic. Walking a pointer
  // to a fixed last position keeps the per-byte loop to a load, a compare
  // and the step.
  const uint8_t* const first = window.bytes;
  const uint8_t* const last = first + (window.count - sizeof(kMagic));
  for (const uint8_t* at = first; at <= last; ++at) {
    if (at[0] == kMagic[0] && at[1] == kMagic[1] && at[2] == kMagic[2] &&
        at[3] == kMagic[3]) {
      return static_cast<uint32_t>(at - first);
    }
  }
  return kNoHeader;
}

uint32_t FindHeader(const ReadWindow& window, bool* rtm32Stub) {
  *rtm32Stub = HasStubMarker(window);
  uint32_t header = FindMagic(window);
  if (header == kNoHeader) Fail(ExitCode::NotPacked, "Not packed by UPX.");
  return header;
}
