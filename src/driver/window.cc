// The read window: the first bytes of the input, loaded and searched for
// pakpeek's one run, ending the process on failure.
#include "driver/window.h"

#include "driver/driver.h"
#include "driver/output.h"
#include "platform/platform.h"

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

uint32_t FindHeader(const ReadWindow& window, bool* rtm32Stub) {
  *rtm32Stub = HasStubMarker(window);
  uint32_t header = FindMagic(window);
  if (header == kNoHeader) Fail(ExitCode::NotPacked, "Not packed by UPX.");
  return header;
}
