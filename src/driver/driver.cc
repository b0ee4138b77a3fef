// The run sequence: arguments, then window, header, report, in one pass.
#include "driver/driver.h"

#include <string.h>

#include "driver/path.h"
#include "driver/window.h"
#include "header/header.h"
#include "report/report.h"

namespace {

constexpr const char* kHelpOptions[] = {"/?", "-?", "/h", "-h", "/H", "-H"};

bool IsHelpOption(const char* argument) {
  for (const char* option : kHelpOptions) {
    if (strcmp(argument, option) == 0) return true;
  }
  return false;
}

}  // namespace

[[noreturn]] void ShowUsage() {
  WriteText(
      "PAKPEEK Version 19-NOV-2017\r\n"
      "Inspects the packer header of an executable compressed by UPX.\r\n"
      "Reads the first 65528 bytes of the file and changes nothing.\r\n"
      "\r\n"
      "Usage: pakpeek <input file>");
  EndLine();
  Finish(ExitCode::Success);
}

[[noreturn]] void Fail(ExitCode code, const char* message) {
  WriteText("PAKPEEK Error: ");
  WriteBytes(message, static_cast<uint32_t>(strnlen(message, kMaxString)));
  EndLine();
  Finish(code);
}

[[noreturn]] void RunSequence(int count, const char* const* arguments) {
  if (count < 1) ShowUsage();
  // A help option wins even when more arguments follow it.
  if (IsHelpOption(arguments[0])) ShowUsage();
  if (count > 1) Fail(ExitCode::TooManyOptions, "Too many options.");

  char path[kMaxString + 1];
  const bool whole = ExpandPath(arguments[0], path);

  ReadWindow window;
  ObtainWindow(&window);

  WriteText("Analyzing `");
  WriteText(path);
  WriteText("'...\r\n");
  EndLine();

  // A path cut to fit names some other file, or none: it is never opened.
  if (!whole) Fail(ExitCode::InputNotFound, "Input file not found.");
  LoadWindow(path, &window);
  bool rtm32Stub = false;
  const uint32_t header = FindHeader(window, &rtm32Stub);
  const HeaderFields fields = DecodeHeader(window, header);
  PrintReport(fields, rtm32Stub);
  Finish(ExitCode::Success);
}
