// The report lines. Labels carry their own TABs; values are fields of
// kValueWidth characters.
#include "report/report.h"

#include "driver/output.h"

namespace {

// A space, a parenthesis and a quote before the name; a quote and a
// parenthesis after it.
void WriteName(const char* name) {
  WriteText(" (\"");
  WriteText(name);
  WriteText("\")");
}

void WriteBytesLine(const char* label, int64_t value) {
  WriteText(label);
  WriteField(value);
  WriteText(" bytes");
  EndLine();
}

}  // namespace

void PrintReport(const HeaderFields& fields, bool rtm32Stub) {
  WriteBytesLine("UPX header size:\t\t", fields.headerSize);

  // Headers below version 10 carry no checksum.
  if (fields.version >= 10) {
    WriteText("UPX header checksum:\t\t");
    WriteField(fields.storedChecksum);
    if (fields.storedChecksum != fields.computedChecksum) {
      WriteText(" (Warning! Checksum mismatch. Expected: ");
      WriteBare(fields.computedChecksum);
      WriteText(")");
    }
    EndLine();
  }

  WriteText("UPX data format version:\t");
  WriteField(fields.version);
  EndLine();

  WriteText("Executable format:\t\t");
  WriteField(fields.format);
  WriteName(FormatName(fields.format, rtm32Stub));
  EndLine();

  WriteText("Compression method:\t\t");
  WriteField(fields.method);
  WriteName(MethodName(fields.method));
  EndLine();

  WriteText("Compression level:\t\t");
  WriteField(fields.level);
  EndLine();

  WriteBytesLine("Uncompressed data length:\t", fields.uncompressedLength);
  WriteBytesLine("Compressed data length:\t\t", fields.compressedLength);
  WriteBytesLine("Original file size:\t\t", fields.originalFileSize);

  WriteText("Filter:\t\t\t\t");
  WriteField(fields.filterId);
  WriteText("/");
  WriteBare(fields.filterParameter);
  EndLine();
}
