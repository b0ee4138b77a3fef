// Lays packer headers and sample executables as bytes, for the end-to-end tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fixture {

using Bytes = std::vector<uint8_t>;

// The four header layouts; the format code alone picks one.
enum class Layout : uint8_t { Com16, Exe24, Little32, Big32 };

// Formats 1 and 2 are Com16, 3 and 7 Exe24, the rest below 128 Little32, 128 and up Big32.
Layout LayoutOf(uint8_t format);

// The header length in bytes: 24 up to version 3; 20, 25 or 28 for 4 to 9; 22, 27 or 32 from 10.
uint8_t HeaderSizeOf(uint8_t version, uint8_t format);

// The checksum value that makes a header sound, for HeaderValues::checksum.
constexpr int kCorrectChecksum = -1;

// Field values of one packer header, as the file stores them.
struct HeaderValues {
  uint8_t version = 13;
  uint8_t format = 9;
  uint8_t method = 2;
  uint8_t level = 8;                // the whole byte at offset 7, bit 7 included
  uint32_t uncompressedLength = 0;  // Com16 keeps the low 16 bits, Exe24 the low 24
  uint32_t compressedLength = 0;
  uint32_t originalFileSize = 0;    // not stored by Com16
  uint8_t filterId = 0;             // stored from version 10 on only
  uint8_t filterParameter = 0;      // stored at offset 29 by Little32 and Big32 only
  int checksum = kCorrectChecksum;  // or a byte value to store in the last header byte
  uint8_t fill = 0;                 // every byte the layout does not name
};

// The header bytes, from the magic on. They run to the header's last byte or to the last
// field the layout places, whichever is later (old versions place fields past the header's
// length). From version 10 on the last byte holds the sound checksum unless values.checksum
// names a value; below 10 it is written only when named.
Bytes PackerHeader(const HeaderValues& values);

// PackerHeader of the values given in the order HeaderValues lists them.
Bytes PackerHeaderOf(uint8_t version, uint8_t format, uint8_t method, uint8_t level,
                     uint32_t uncompressed, uint32_t compressed, uint32_t original,
                     uint8_t filterId, uint8_t filterParameter, int checksum, uint8_t fill = 0);

// The sum of header bytes 4 to headerSize - 2, modulo 251; bytes past the vector count as 0.
uint8_t ChecksumOf(const Bytes& header, uint8_t headerSize);

// The characters of text, without its terminating NUL.
Bytes AsciiBytes(const char* text);

// count bytes, each of them value.
Bytes Filled(size_t count, uint8_t value);

// Copies bytes into buffer at offset, growing the buffer with zeros when it is too short.
void PlaceAt(Bytes* buffer, size_t offset, const Bytes& bytes);

// Writes bytes as the whole content of the file at path; false when that fails.
bool WriteBytesToFile(const std::string& path, const Bytes& bytes);

// A 16384-byte 32-bit Windows executable as the packer leaves one: a DOS stub, "PE\0\0" at
// 0x80 for machine 0x014C, sections UPX0, UPX1 and .rsrc, and a version-13 win32/pe
// header at 0x3E0 (lzma, level 9, filter 38/0, sound checksum).
Bytes SampleWin32Pe();

}  // namespace fixture
