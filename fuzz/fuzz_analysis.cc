// Fuzz target: the whole analysis of a window of bytes (marker test, header
// search, decoding, report into memory), with the report's line structure
// checked byte for byte. Any deviation aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/output.h"
#include "fuzz_support.h"
#include "header/header.h"
#include "report/report.h"

const char* const kFuzzTarget = "pakpeek_fuzz_analysis";

namespace {

// The window bytes in a heap block of exactly count bytes, so that any read
// past the data read lands outside the block.
ReadWindow ExactWindow(const uint8_t* data, uint32_t count) {
  uint8_t* bytes = static_cast<uint8_t*>(malloc(count > 0 ? count : 1));
  if (count > 0) memcpy(bytes, data, count);
  return ReadWindow{bytes, static_cast<uint16_t>(count)};
}

// What a decoded header can hold whatever its bytes.
void CheckFields(const HeaderFields& f) {
  const uint8_t h = f.headerSize;
  Require(h == 20 || h == 22 || h == 24 || h == 25 || h == 27 || h == 28 || h == 32,
          "header size outside its seven values");
  Require(f.level <= 15, "level above 15");
  Require(f.computedChecksum <= 250, "checksum above 250");
  if (f.version < 10) {
    Require(f.storedChecksum == 0 && f.computedChecksum == 0, "checksum below version 10");
    Require(f.filterId == 0 || f.filterId == 6 || f.filterId == 38,
            "filter below version 10 is not 0, 6 or 38");
  }
  const LayoutClass layout = LayoutOf(f.format);
  if (layout == LayoutClass::Com16) {
    Require(f.uncompressedLength >= 0 && f.uncompressedLength <= 0xFFFF &&
                f.compressedLength >= 0 && f.compressedLength <= 0xFFFF,
            "16-bit length out of range");
    Require(f.originalFileSize == f.uncompressedLength, "Com16 original size");
  }
  if (layout == LayoutClass::Exe24) {
    Require(f.uncompressedLength >= 0 && f.uncompressedLength <= 0xFFFFFF &&
                f.compressedLength >= 0 && f.compressedLength <= 0xFFFFFF &&
                f.originalFileSize >= 0 && f.originalFileSize <= 0xFFFFFF,
            "24-bit length out of range");
  }
  if (layout == LayoutClass::Com16 || layout == LayoutClass::Exe24) {
    Require(f.filterParameter == 0, "filter parameter where none is stored");
  }
}

// A reader over the report text.
struct Cursor {
  const char* at;
  const char* end;
};

void Literal(Cursor* c, const char* text) {
  const size_t n = strlen(text);
  Require(static_cast<size_t>(c->end - c->at) >= n && memcmp(c->at, text, n) == 0,
          text[0] == '\r' ? "line end" : text);
  c->at += n;
}

bool IsDigit(char ch) { return ch >= '0' && ch <= '9'; }

// Decimal digits with an optional minus sign, no leading zeros, no "-0";
// returns the value.
int64_t Number(Cursor* c) {
  bool negative = false;
  if (c->at < c->end && *c->at == '-') {
    negative = true;
    ++c->at;
  }
  const char* first = c->at;
  int64_t magnitude = 0;
  while (c->at < c->end && IsDigit(*c->at)) {
    Require(c->at - first < 11, "number too long");
    magnitude = magnitude * 10 + (*c->at - '0');
    ++c->at;
  }
  const ptrdiff_t digits = c->at - first;
  Require(digits > 0, "no digits");
  Require(digits == 1 || *first != '0', "leading zero");
  Require(!negative || magnitude != 0, "minus zero");
  return negative ? -magnitude : magnitude;
}

// A field: spaces on the left only, kValueWidth characters, or the number
// alone when it is longer.
void Field(Cursor* c, int64_t expected) {
  const char* start = c->at;
  while (c->at < c->end && *c->at == ' ') ++c->at;
  const char* numberStart = c->at;
  Require(Number(c) == expected, "field value");
  const ptrdiff_t width = c->at - start;
  const ptrdiff_t numberWidth = c->at - numberStart;
  Require(width == (numberWidth > static_cast<ptrdiff_t>(kValueWidth)
                        ? numberWidth
                        : static_cast<ptrdiff_t>(kValueWidth)),
          "field width");
}

void Bare(Cursor* c, int64_t expected) {
  Require(c->at < c->end && *c->at != ' ', "bare value padded");
  Require(Number(c) == expected, "bare value");
}

// " (\"NAME\")" with NAME the table's name: 1 to 16 printable characters.
void NamePart(Cursor* c, const char* name) {
  const size_t n = strlen(name);
  Require(n >= 1 && n <= 16, "name length");
  for (size_t i = 0; i < n; ++i) {
    Require(name[i] > 0x20 && name[i] < 0x7F && name[i] != '"', "name character");
  }
  Literal(c, " (\"");
  Literal(c, name);
  Literal(c, "\")");
}

void BytesLine(Cursor* c, const char* label, int64_t value) {
  Literal(c, label);
  Field(c, value);
  Literal(c, " bytes\r\n");
}

void CheckReport(const char* text, uint32_t count, const HeaderFields& f, bool stub) {
  Cursor c{text, text + count};
  uint32_t lineEnds = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      Require(text[i] == '\r' && i + 1 < count && text[i + 1] == '\n', "lone CR or LF");
      ++lineEnds;
      ++i;
    }
  }
  Require(lineEnds == (f.version >= 10 ? 10u : 9u), "line count");

  BytesLine(&c, "UPX header size:\t\t", f.headerSize);
  if (f.version >= 10) {
    Literal(&c, "UPX header checksum:\t\t");
    Field(&c, f.storedChecksum);
    if (f.storedChecksum != f.computedChecksum) {
      Literal(&c, " (Warning! Checksum mismatch. Expected: ");
      Bare(&c, f.computedChecksum);
      Literal(&c, ")");
    }
    Literal(&c, "\r\n");
  }
  Literal(&c, "UPX data format version:\t");
  Field(&c, f.version);
  Literal(&c, "\r\n");
  Literal(&c, "Executable format:\t\t");
  Field(&c, f.format);
  NamePart(&c, FormatName(f.format, stub));
  Literal(&c, "\r\n");
  Literal(&c, "Compression method:\t\t");
  Field(&c, f.method);
  NamePart(&c, MethodName(f.method));
  Literal(&c, "\r\n");
  Literal(&c, "Compression level:\t\t");
  Field(&c, f.level);
  Literal(&c, "\r\n");
  BytesLine(&c, "Uncompressed data length:\t", f.uncompressedLength);
  BytesLine(&c, "Compressed data length:\t\t", f.compressedLength);
  BytesLine(&c, "Original file size:\t\t", f.originalFileSize);
  Literal(&c, "Filter:\t\t\t\t");
  Field(&c, f.filterId);
  Literal(&c, "/");
  Bare(&c, f.filterParameter);
  Literal(&c, "\r\n");
  Require(c.at == c.end, "bytes after the filter line");
}

const uint8_t kMagic[4] = {'U', 'P', 'X', '!'};
const uint8_t kMarker[6] = {'3', '2', 'S', 'T', 'U', 'B'};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint32_t count = size < kWindowSize ? static_cast<uint32_t>(size) : kWindowSize;
  ReadWindow window = ExactWindow(data, count);

  const bool stub = HasStubMarker(window);
  Require(stub == (count >= 518 && memcmp(data + 512, kMarker, 6) == 0), "marker test");

  // The first magic wholly within the data read, found the slow way.
  uint32_t expected = kNoHeader;
  for (uint32_t at = 0; at + 4 <= count && expected == kNoHeader; ++at) {
    if (memcmp(data + at, kMagic, 4) == 0) expected = at;
  }
  const uint32_t header = FindMagic(window);
  Require(header == expected, "header position");

  if (header != kNoHeader) {
    const HeaderFields fields = DecodeHeader(window, header);
    CheckFields(fields);

    // The header decodes alike wherever it sits, and the bytes past the data
    // read count as 0: the same tail alone, and followed by zeros. No field
    // lies past offset 31.
    const uint32_t tail = count - header < 32 ? count - header : 32;
    ReadWindow alone = ExactWindow(data + header, tail);
    Require(SameFields(fields, DecodeHeader(alone, 0)), "header moved to offset 0");
    ReadWindow padded = ExactWindow(data + header, tail);
    padded.bytes = static_cast<uint8_t*>(realloc(padded.bytes, tail + 32));
    memset(padded.bytes + tail, 0, 32);
    padded.count = static_cast<uint16_t>(tail + 32);
    Require(SameFields(fields, DecodeHeader(padded, 0)), "missing bytes are not 0");
    free(alone.bytes);
    free(padded.bytes);

    DiscardOutput();
    PrintReport(fields, stub);
    CheckReport(PendingOutput(), PendingCount(), fields, stub);
    DiscardOutput();
  }
  free(window.bytes);
  return 0;
}
