// The packer header: the read window, the header search, the decoded
// fields and the names of their codes. Pure code over bytes in memory:
// reading the window and ending the run belong to the driver
// (driver/window.h).
#ifndef PAKPEEK_HEADER_HEADER_H_
#define PAKPEEK_HEADER_HEADER_H_

#include <stdint.h>

// Only this much of the start of a file is ever looked at (8 bytes short of
// 64 KiB).
constexpr uint32_t kWindowSize = 65528;
// A file that yields fewer bytes than this cannot hold a header.
constexpr uint32_t kMinInput = 22;
// The offset of the "32STUB" marker that makes format 9 an rtm32 program.
constexpr uint32_t kStubMarkerOffset = 512;
// The search result when no magic lies wholly within the bytes read.
constexpr uint32_t kNoHeader = 0xFFFFFFFFu;

// The first bytes of the input. Only the first count bytes hold file data.
struct ReadWindow {
  uint8_t* bytes;
  uint16_t count;
};

// How a header stores its lengths, chosen by the format code alone.
enum class LayoutClass : uint8_t { Com16, Exe24, Little32, Big32 };

// The decoded header. Every member not set by a layout stays 0.
struct HeaderFields {
  uint8_t version = 0;
  uint8_t format = 0;
  uint8_t method = 0;
  uint8_t level = 0;
  uint8_t headerSize = 0;
  uint8_t storedChecksum = 0;
  uint8_t computedChecksum = 0;
  int32_t uncompressedLength = 0;
  int32_t compressedLength = 0;
  int32_t originalFileSize = 0;
  uint8_t filterId = 0;
  uint8_t filterParameter = 0;
};

// True when the file carries "32STUB" at offset 512.
bool HasStubMarker(const ReadWindow& window);

// Offset of the first "UPX!" wholly within the bytes read, or kNoHeader.
uint32_t FindMagic(const ReadWindow& window);

// Offset of the first "UPX!" at or after from wholly within the bytes read,
// or kNoHeader.
uint32_t FindMagicFrom(const ReadWindow& window, uint32_t from);

// Whether the processor and system run the searches' wide (AVX2) vectors:
// x86 only.
bool WideVectors();

// The layout of a format code.
LayoutClass LayoutOf(uint8_t format);

// The header length in bytes for a version and format.
uint8_t HeaderSize(uint8_t version, uint8_t format);

// The sum of header bytes 4 to headerSize - 2, modulo 251.
uint8_t HeaderChecksum(const ReadWindow& window, uint32_t header,
                       uint8_t headerSize);

// Decodes the header whose magic starts at offset header of the window.
// Bytes past the data read count as 0. Never fails.
HeaderFields DecodeHeader(const ReadWindow& window, uint32_t header);

// The printable name of an executable-format code, "?" when it has none.
const char* FormatName(uint8_t format, bool rtm32Stub);

// The printable name of a compression-method code, "?" when it has none.
const char* MethodName(uint8_t method);

#endif  // PAKPEEK_HEADER_HEADER_H_
