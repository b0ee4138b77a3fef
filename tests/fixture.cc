// Lays packer headers and sample executables as bytes, for the end-to-end tests.
#include "fixture.h"

#include <cstdio>
#include <cstring>

namespace fixture {
namespace {

// Where a layout keeps its lengths and filter pair, counted from the magic.
struct FieldOffsets {
  uint8_t uncompressed;
  uint8_t compressed;
  uint8_t original;   // 0: not stored
  uint8_t width;      // bytes per length
  uint8_t filter;     // versions 10 and later
  uint8_t parameter;  // 0: not stored
};

constexpr FieldOffsets kOffsets[] = {
    {16, 18, 0, 2, 20, 0},    // Com16
    {16, 19, 22, 3, 25, 0},   // Exe24
    {16, 20, 24, 4, 28, 29},  // Little32
    {8, 12, 24, 4, 28, 29},   // Big32
};

// Lays the low width bytes of value at offset, high byte first when bigEndian.
void PutValue(Bytes* into, size_t at, uint32_t width, bool bigEndian, uint32_t value) {
  for (uint32_t i = 0; i < width; ++i) {
    const uint32_t shift = bigEndian ? 8u * (width - 1 - i) : 8u * i;
    (*into)[at + i] = static_cast<uint8_t>((value >> shift) & 0xFFu);
  }
}

void PutLe16(Bytes* into, size_t at, uint32_t value) { PutValue(into, at, 2, false, value); }
void PutLe32(Bytes* into, size_t at, uint32_t value) { PutValue(into, at, 4, false, value); }

// One PE section header of 40 bytes at offset at.
void PutSection(Bytes* into, size_t at, const char* name, uint32_t virtualSize,
                uint32_t virtualAddress, uint32_t rawSize, uint32_t rawOffset,
                uint32_t characteristics) {
  PlaceAt(into, at, AsciiBytes(name));
  PutLe32(into, at + 8, virtualSize);
  PutLe32(into, at + 12, virtualAddress);
  PutLe32(into, at + 16, rawSize);
  PutLe32(into, at + 20, rawOffset);
  PutLe32(into, at + 36, characteristics);
}

}  // namespace

Layout LayoutOf(uint8_t format) {
  if (format == 1 || format == 2) return Layout::Com16;
  if (format == 3 || format == 7) return Layout::Exe24;
  if (format < 128) return Layout::Little32;
  return Layout::Big32;
}

uint8_t HeaderSizeOf(uint8_t version, uint8_t format) {
  const Layout layout = LayoutOf(format);
  if (version <= 3) return 24;
  if (version <= 9) {
    if (layout == Layout::Com16) return 20;
    if (layout == Layout::Exe24) return 25;
    return 28;
  }
  if (layout == Layout::Com16) return 22;
  if (layout == Layout::Exe24) return 27;
  return 32;
}

Bytes PackerHeader(const HeaderValues& values) {
  const Layout layout = LayoutOf(values.format);
  const FieldOffsets& at = kOffsets[static_cast<size_t>(layout)];
  const bool bigEndian = layout == Layout::Big32;
  const uint8_t size = HeaderSizeOf(values.version, values.format);

  size_t end = size;
  const size_t lastLength = at.original != 0 ? at.original : at.compressed;
  if (lastLength + at.width > end) end = lastLength + at.width;
  if (at.parameter != 0 && at.parameter + 1u > end) end = at.parameter + 1u;

  Bytes header(end, values.fill);
  PlaceAt(&header, 0, AsciiBytes("UPX!"));
  header[4] = values.version;
  header[5] = values.format;
  header[6] = values.method;
  header[7] = values.level;
  PutValue(&header, at.uncompressed, at.width, bigEndian, values.uncompressedLength);
  PutValue(&header, at.compressed, at.width, bigEndian, values.compressedLength);
  if (at.original != 0) {
    PutValue(&header, at.original, at.width, bigEndian, values.originalFileSize);
  }
  // Below version 10 the filter travels in bit 7 of the level byte, not in a byte of its own.
  if (values.version >= 10) header[at.filter] = values.filterId;
  if (at.parameter != 0) header[at.parameter] = values.filterParameter;

  if (values.checksum != kCorrectChecksum) {
    header[size - 1u] = static_cast<uint8_t>(values.checksum);
  } else if (values.version >= 10) {
    header[size - 1u] = ChecksumOf(header, size);
  }
  return header;
}

Bytes PackerHeaderOf(uint8_t version, uint8_t format, uint8_t method, uint8_t level,
                     uint32_t uncompressed, uint32_t compressed, uint32_t original,
                     uint8_t filterId, uint8_t filterParameter, int checksum, uint8_t fill) {
  HeaderValues values;
  values.version = version;
  values.format = format;
  values.method = method;
  values.level = level;
  values.uncompressedLength = uncompressed;
  values.compressedLength = compressed;
  values.originalFileSize = original;
  values.filterId = filterId;
  values.filterParameter = filterParameter;
  values.checksum = checksum;
  values.fill = fill;
  return PackerHeader(values);
}

uint8_t ChecksumOf(const Bytes& header, uint8_t headerSize) {
  uint32_t sum = 0;
  for (size_t i = 4; i + 1 < headerSize; ++i) {
    if (i < header.size()) sum += header[i];
  }
  return static_cast<uint8_t>(sum % 251u);
}

Bytes AsciiBytes(const char* text) {
  const size_t length = std::strlen(text);
  return Bytes(reinterpret_cast<const uint8_t*>(text),
               reinterpret_cast<const uint8_t*>(text) + length);
}

Bytes Filled(size_t count, uint8_t value) { return Bytes(count, value); }

void PlaceAt(Bytes* buffer, size_t offset, const Bytes& bytes) {
  if (buffer->size() < offset + bytes.size()) buffer->resize(offset + bytes.size(), 0);
  for (size_t i = 0; i < bytes.size(); ++i) (*buffer)[offset + i] = bytes[i];
}

bool WriteBytesToFile(const std::string& path, const Bytes& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const size_t written =
      bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), file);
  const bool closed = std::fclose(file) == 0;
  return closed && written == bytes.size();
}

Bytes SampleWin32Pe() {
  Bytes file(0x4000, 0);

  // DOS header and the stub that prints its refusal under DOS.
  PlaceAt(&file, 0x00, AsciiBytes("MZ"));
  PutLe16(&file, 0x02, 0x0090);  // bytes on the last page
  PutLe16(&file, 0x04, 0x0003);  // pages
  PutLe16(&file, 0x08, 0x0004);  // header paragraphs
  PutLe16(&file, 0x0C, 0xFFFF);  // most paragraphs wanted
  PutLe16(&file, 0x10, 0x00B8);  // initial SP
  PutLe16(&file, 0x18, 0x0040);  // relocation table
  PutLe32(&file, 0x3C, 0x0080);  // the PE header
  PlaceAt(&file, 0x40, Bytes{0x0E, 0x1F, 0xBA, 0x0E, 0x00, 0xB4, 0x09, 0xCD, 0x21, 0xB8, 0x01,
                             0x4C, 0xCD, 0x21});
  PlaceAt(&file, 0x4E, AsciiBytes("This program cannot be run in DOS mode.\r\r\n$"));

  // COFF header: i386, three sections, a 0xE0-byte optional header, a 32-bit executable.
  PlaceAt(&file, 0x80, Bytes{'P', 'E', 0, 0});
  PutLe16(&file, 0x84, 0x014C);
  PutLe16(&file, 0x86, 3);
  PutLe32(&file, 0x88, 0x5A10F2C4);  // time stamp: November 2017
  PutLe16(&file, 0x94, 0x00E0);
  PutLe16(&file, 0x96, 0x0103);

  // Optional header of a console program loaded at 0x400000.
  PutLe16(&file, 0x98, 0x010B);
  file[0x9A] = 14;  // linker version 14.0
  PutLe32(&file, 0x9C, 0x4000);      // size of code
  PutLe32(&file, 0xA0, 0x1000);      // size of initialised data
  PutLe32(&file, 0xA4, 0xA000);      // size of uninitialised data
  PutLe32(&file, 0xA8, 0xE8A0);      // entry point, inside UPX1
  PutLe32(&file, 0xAC, 0xB000);      // base of code
  PutLe32(&file, 0xB0, 0xF000);      // base of data
  PutLe32(&file, 0xB4, 0x00400000);  // image base
  PutLe32(&file, 0xB8, 0x1000);      // section alignment
  PutLe32(&file, 0xBC, 0x0200);      // file alignment
  PutLe16(&file, 0xC0, 6);           // operating system 6.0
  PutLe16(&file, 0xC8, 6);           // subsystem 6.0
  PutLe32(&file, 0xD0, 0x10000);     // size of image
  PutLe32(&file, 0xD4, 0x0400);      // size of headers
  PutLe16(&file, 0xDC, 3);           // console subsystem
  PutLe16(&file, 0xDE, 0x8140);
  PutLe32(&file, 0xE0, 0x100000);    // stack reserve
  PutLe32(&file, 0xE4, 0x1000);      // stack commit
  PutLe32(&file, 0xE8, 0x100000);    // heap reserve
  PutLe32(&file, 0xEC, 0x1000);      // heap commit
  PutLe32(&file, 0xF4, 16);          // data directories
  PutLe32(&file, 0x100, 0xF1A8);     // imports
  PutLe32(&file, 0x104, 0x0144);
  PutLe32(&file, 0x108, 0xF000);     // resources
  PutLe32(&file, 0x10C, 0x01A8);

  // Sections: UPX0 is the empty space the program unpacks into, UPX1 holds the packed data.
  PutSection(&file, 0x178, "UPX0", 0xA000, 0x1000, 0, 0x400, 0xE0000080);
  PutSection(&file, 0x1A0, "UPX1", 0x4000, 0xB000, 0x3A00, 0x400, 0xE0000040);
  PutSection(&file, 0x1C8, ".rsrc", 0x1000, 0xF000, 0x200, 0x3E00, 0xC0000040);

  // The packer header, just before the packed data.
  HeaderValues values;
  values.version = 13;
  values.format = 9;
  values.method = 14;
  values.level = 9;
  values.uncompressedLength = 38912;
  values.compressedLength = 14563;
  values.originalFileSize = 41984;
  values.filterId = 0x26;
  values.filterParameter = 0;
  Bytes header = PackerHeader(values);
  // Bytes 8 to 15 carry the two data checksums, which this tool does not read.
  PlaceAt(&header, 8, Bytes{0x1B, 0x6D, 0x3A, 0x9F, 0xC4, 0x22, 0x51, 0x07});
  header[31] = ChecksumOf(header, 32);
  PlaceAt(&file, 0x3E0, header);

  // Packed data: a fixed pseudo-random run, then a few resource bytes.
  uint32_t state = 0x2017u;
  for (size_t i = 0x400; i < 0x400 + values.compressedLength; ++i) {
    state = state * 1103515245u + 12345u;
    file[i] = static_cast<uint8_t>((state >> 16) & 0xFFu);
  }
  PutLe16(&file, 0x3E0E, 1);           // one resource type, by number:
  PutLe32(&file, 0x3E10, 24);          // the manifest
  PutLe32(&file, 0x3E14, 0x80000018);
  return file;
}

}  // namespace fixture
