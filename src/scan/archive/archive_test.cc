// Which first and last bytes make the scanner try a file as an archive.
#include "scan/archive/archive.h"
#include "scan/archive/names.h"
#include "scan/archive/sniff.h"

#include <gtest/gtest.h>

#include <cstring>
#ifndef _WIN32
#include <iconv.h>
#endif

#include "fixture.h"

namespace {

using fixture::Bytes;

// Builds a file of size spaces with length bytes copied in at offset at; at + length must not pass
// size, since nothing checks it. The length is passed rather than measured because a signature may
// hold a zero byte, as xz's does.
Bytes With(size_t size, size_t at, const char* bytes, size_t length) {
  Bytes file(size, 0x20);
  std::memcpy(file.data() + at, bytes, length);
  return file;
}

// A tar header for a member named "a", its checksum written as tar does.
Bytes TarHeader(bool soundChecksum) {
  // All zero but the name, the mode and the checksum: with no "ustar" at 257, only the checksum
  // can mark the block as tar.
  Bytes header(512, 0);
  header[0] = 'a';
  std::memcpy(header.data() + 100, "0000644", 7);
  uint32_t sum = 0;
  // The eight bytes of the checksum field count as spaces, whatever they will hold. Here 97 for
  // the name, 350 for the mode and 256 for the spaces make 703, written as 001277.
  for (size_t k = 0; k < 512; ++k) sum += k >= 148 && k < 156 ? ' ' : header[k];
  if (!soundChecksum) ++sum;
  // Six octal digits and the zero that snprintf adds fill 148 to 154; the space set below takes
  // the field's last byte.
  snprintf(reinterpret_cast<char*>(header.data()) + 148, 8, "%06o", sum);
  header[155] = ' ';
  return header;
}

}  // namespace

TEST(LooksLikeArchive, SignaturesAtTheirPlaces) {
  const struct {
    const char* name;
    Bytes head;
    Bytes tail;
    bool archive;
  } cases[] = {
      {"zip", With(100, 0, "PK\x03\x04", 4), {}, true},
      {"empty zip", With(22, 0, "PK\x05\x06", 4), {}, true},
      {"gzip", With(30, 0, "\x1F\x8B", 2), {}, true},
      {"xz",
       With(30, 0,
            "\xFD"
            "7zXZ\x00",
            6),
       {},
       true},
      {"zstd", With(30, 0, "\x28\xB5\x2F\xFD", 4), {}, true},
      {"7z", With(40, 0, "7z\xBC\xAF\x27\x1C", 6), {}, true},
      {"ar", With(70, 0, "!<arch>\n", 8), {}, true},
      {"thin ar", With(70, 0, "!<thin>\n", 8), {}, true},
      {"lzop", With(70, 0, "\x89LZO\x00\x0D\x0A\x1A\x0A", 9), {}, true},
      {"lzop's signature cut", With(70, 0, "\x89LZO\x00\x0D\x0A\x1A\x0B", 9), {}, false},
      {"ustar at 257", With(512, 257, "ustar", 5), {}, true},
      {"ustar one byte off", With(512, 258, "ustar", 5), {}, false},
      {"ISO 9660 at 32769", With(40000, 32769, "CD001", 5), {}, true},
      {"ISO 9660 cut before its descriptor", With(32772, 32769, "CD0", 3), {}, false},
      {"lha at 2", With(30, 2, "-lh5-", 5), {}, true},
      {"rpm", With(100, 0, "\xED\xAB\xEE\xDB", 4), {}, true},
      {"uuencoded", With(30, 0, "begin 644 x\n", 12), {}, true},
      {"uuencoded in base64", With(30, 0, "begin-base64 644 x\n", 19), {}, true},
      {"begin not at the start", With(30, 1, "begin 644 x\n", 12), {}, false},
      {"old tar, checksum holds", TarHeader(true), {}, true},
      {"old tar, checksum off by one", TarHeader(false), {}, false},
      {"program with a zip directory at its end", With(4096, 0, "MZ", 2),
       With(4096, 4000, "PK\x05\x06", 4), true},
      {"program with a 7z signature in its head",
       With(4096, 3000, "7z\xBC\xAF\x27\x1C", 6),
       {},
       false},  // no "MZ" at 0: not a program
      {"ELF program with a rar signature",
       [] {
         Bytes b = With(4096, 0,
                        "\x7F"
                        "ELF",
                        4);
         std::memcpy(b.data() + 2000, "Rar!\x1A\x07", 6);
         return b;
       }(),
       {},
       true},
      {"program alone", With(4096, 0, "MZ", 2), With(4096, 0, "MZ", 2), false},
      {"text", With(100, 0, "hello", 5), {}, false},
      {"nothing", {}, {}, false},
  };
  // A member has no tail yet when it is sniffed: no program is taken for an archive then.
  const Bytes sfx = With(4096, 0, "MZ", 2);
  Bytes both = sfx;
  std::memcpy(both.data() + 4000, "PK\x05\x06", 4);
  EXPECT_FALSE(LooksLikeArchive(both.data(), 4096, nullptr, 0));
  EXPECT_TRUE(LooksLikeArchive(both.data(), 4096, both.data(), 4096));
  for (const auto& c : cases) {
    const Bytes& tail = c.tail.empty() ? c.head : c.tail;
    EXPECT_EQ(c.archive, LooksLikeArchive(c.head.data(), static_cast<uint32_t>(c.head.size()),
                                          tail.data(), static_cast<uint32_t>(tail.size())))
        << c.name;
  }
}

// A tar of its end blocks alone: two to twenty zero blocks, all of them seen.
TEST(EmptyTar, ZeroBlocksUpToOneRecord) {
  const Bytes zeros(10752, 0);
  Bytes marked(1536, 0);
  marked[1535] = 1;
  const struct {
    const uint8_t* bytes;
    uint32_t count;
    uint64_t size;
    bool empty;
  } cases[] = {
      {zeros.data(), 1024, 1024, true},    {zeros.data(), 10240, 10240, true},
      {zeros.data(), 512, 512, false},     {zeros.data(), 10752, 10752, false},
      {zeros.data(), 1000, 1000, false},   {zeros.data(), 1024, 2048, false},
      {marked.data(), 1536, 1536, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.empty, archive_read::EmptyTar(c.bytes, c.count, c.size)) << c.size;
  }
}

TEST(SignedFormat, FormatsThatNeedALibrary) {
  using archive_read::Signed;
  const Bytes lzop = With(30, 0, "\x89LZO\x00\x0D\x0A\x1A\x0A", 9);
  const Bytes thin = With(30, 0, "!<thin>\n", 8);
  const Bytes ar = With(30, 0, "!<arch>\n", 8);
  const Bytes gzip = With(30, 0, "\x1F\x8B", 2);
  EXPECT_EQ(Signed::Lzop, archive_read::SignedFormat(lzop.data(), 30));
  EXPECT_EQ(Signed::None, archive_read::SignedFormat(lzop.data(), 8));
  EXPECT_EQ(Signed::ThinAr, archive_read::SignedFormat(thin.data(), 30));
  EXPECT_EQ(Signed::None, archive_read::SignedFormat(ar.data(), 30));
  EXPECT_EQ(Signed::Gzip, archive_read::SignedFormat(gzip.data(), 30));
}

// A zip's names not flagged UTF-8: ASCII and its control codes as they are, the upper half by
// code page 437.
TEST(Cp437ToUtf8, AsciiKeptUpperHalfDecoded) {
  EXPECT_EQ("", Cp437ToUtf8(""));
  EXPECT_EQ("dir\\a\x01\x7f.bin", Cp437ToUtf8("dir\\a\x01\x7f.bin"));
  // The bytes of "na\xC3\xAFve", a UTF-8 name stored unflagged, as code page 437 reads them.
  EXPECT_EQ("na\u251C\u00BBve", Cp437ToUtf8("na\xC3\xAFve"));
  EXPECT_EQ("\u00C7\u20A7\u0192\u2310\u2591\u2580\u03B1\u00DF\u25A0\u00A0",
            Cp437ToUtf8("\x80\x9E\x9F\xA9\xB0\xDF\xE0\xE1\xFE\xFF"));
}

#ifndef _WIN32
// Each byte of the upper half as the C library's own table of code page 437 decodes it, the
// one libarchive reads a zip's nested names with here.
TEST(Cp437ToUtf8, EveryByteAsIconvDecodesIt) {
  iconv_t cd = iconv_open("UTF-8", "CP437");
  if (cd == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "iconv has no CP437 here";
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    char in[1] = {static_cast<char>(byte)};
    char out[8] = {};
    char* from = in;
    char* to = out;
    size_t left = 1;
    size_t room = sizeof out;
    ASSERT_NE(static_cast<size_t>(-1), iconv(cd, &from, &left, &to, &room)) << byte;
    EXPECT_EQ(std::string(out, to), Cp437ToUtf8(std::string(in, 1))) << byte;
  }
  iconv_close(cd);
}
#endif

// The name a gzip's first member header stores: after the extra field when there is one, and
// none when the flag is clear, the field cut off or the name not ended within the bytes.
TEST(GzipStoredName, FirstHeadersName) {
  const struct {
    const char* why;
    Bytes head;
    bool found;
    const char* name;
  } cases[] = {
      {"name", {0x1F, 0x8B, 8, 8, 0, 0, 0, 0, 0, 3, 'a', 'b', 0, 9}, true, "ab"},
      {"extra, then name", {0x1F, 0x8B, 8, 12, 0, 0, 0, 0, 0, 3, 2, 0, 'x', 'y', 'c', 0}, true, "c"},
      {"no name flag", {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3, 'a', 0}, false, ""},
      {"name not ended", {0x1F, 0x8B, 8, 8, 0, 0, 0, 0, 0, 3, 'a', 'b'}, false, ""},
      {"extra past the bytes", {0x1F, 0x8B, 8, 12, 0, 0, 0, 0, 0, 3, 40, 0, 'a', 0}, false, ""},
      {"no gzip", {'P', 'K', 8, 8, 0, 0, 0, 0, 0, 3, 'a', 0}, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    std::string name;
    EXPECT_EQ(c.found, archive_read::GzipStoredName(c.head.data(),
                                                    static_cast<uint32_t>(c.head.size()), &name));
    EXPECT_EQ(c.name, name);
  }
}
