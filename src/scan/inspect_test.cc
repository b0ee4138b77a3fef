// The choice of header over the head and tail windows, on files laid in memory.
#include "scan/inspect.h"

#include <gtest/gtest.h>

#include "fixture.h"

namespace {

using fixture::Bytes;

// The bytes InspectItem would hold for file: all of it when it is short
// enough, else its head window followed by its tail window.
Bytes AsRead(const Bytes& file) {
  // Past kJoinedWindows the middle is dropped, so an index in the result is no longer a file
  // offset: byte kWindowSize + i of it is byte file.size() - kWindowSize + i of the file.
  if (file.size() <= kJoinedWindows) return file;
  Bytes read(file.begin(), file.begin() + kWindowSize);
  read.insert(read.end(), file.end() - kWindowSize, file.end());
  return read;
}

// The lengths are fixed and differ, so a test can tell from 1000 or 500 which field was read.
Bytes Header(int checksum, uint8_t version = 13) {
  fixture::HeaderValues values;
  values.version = version;
  values.format = 12;
  values.uncompressedLength = 1000;
  values.compressedLength = 500;
  values.checksum = checksum;
  return fixture::PackerHeader(values);
}

// The size passed is the whole file's, not that of the bytes read: the layout of the windows and
// the offsets reported follow from it.
Record Choose(const Bytes& file, ScanMode mode) {
  const Bytes read = AsRead(file);
  Record record;
  ChooseFromWindows(read.data(), file.size(), mode, &record);
  return record;
}

constexpr int kGood = fixture::kCorrectChecksum;
constexpr int kBad = 0;  // the laid headers' sound checksum is never 0

}  // namespace

// The last header whose checksum matches wins; with none, the first in the head, then the first in
// the tail. Position decides, not the order laid: bad headers at 250000, 300 and 100 give 100. A
// magic at kWindowSize - 2 has two of its four bytes past the head window, so it is found only
// when the tail window starts early enough to hold it whole. Where the windows just meet, it must
// stay unfound although its bytes are adjacent in memory.
TEST(ChooseFromWindows, LastMatchingThenFirstHeadThenFirstTail) {
  const struct {
    const char* name;
    size_t size;
    std::vector<std::pair<size_t, int>> headers;  // offset, checksum
    bool packed;
    uint64_t offset;
    Where where;
  } cases[] = {
      {"head only", 4096, {{100, kGood}}, true, 100, Where::Head},
      {"loader magic, real header at the end", 300000, {{200, kBad}, {299000, kGood}}, true,
       299000, Where::Tail},
      {"same in a file whose windows overlap", 100000, {{200, kBad}, {99000, kGood}}, true, 99000,
       Where::Tail},
      {"two sound headers: the last", 300000, {{100, kGood}, {250000, kGood}}, true, 250000,
       Where::Tail},
      {"none sound: the first in the head", 300000, {{250000, kBad}, {300, kBad}, {100, kBad}},
       true, 100, Where::Head},
      {"none sound, none in the head: the first in the tail", 300000,
       {{240000, kBad}, {260000, kBad}}, true, 240000, Where::Tail},
      {"in the middle, outside both windows", 300000, {{150000, kGood}}, false, 0, Where::Head},
      {"across the head window's end, windows just meeting", kJoinedWindows,
       {{kWindowSize - 2, kGood}}, false, 0, Where::Head},
      {"across the head window's end, windows overlapping", kJoinedWindows - 10,
       {{kWindowSize - 2, kGood}}, true, kWindowSize - 2, Where::Tail},
      {"nothing", 5000, {}, false, 0, Where::Head},
  };
  for (const auto& c : cases) {
    Bytes file(c.size, 0x11);
    for (const auto& [at, checksum] : c.headers) fixture::PlaceAt(&file, at, Header(checksum));
    // The size picks the window layout, so it is held to the case's own whatever the placing did.
    file.resize(c.size);
    const Record record = Choose(file, ScanMode::HeadAndTail);
    ASSERT_EQ(c.packed ? Status::Packed : Status::NotPacked, record.status) << c.name;
    // The offset and window of an unpacked case are only fillers in the table.
    if (!c.packed) continue;
    EXPECT_EQ(c.offset, record.header.offset) << c.name;
    EXPECT_EQ(c.where, record.header.where) << c.name;
    EXPECT_EQ(1000, record.header.fields.uncompressedLength) << c.name;
  }
}

// The sound header at 299000 would win under HeadAndTail; here the bad one at 200 does, and the
// stored checksum of 0 shows that it was the one read.
TEST(ChooseFromWindows, WindowModeTakesTheFirstMagicOnly) {
  Bytes file(300000, 0);
  fixture::PlaceAt(&file, 200, Header(kBad));
  fixture::PlaceAt(&file, 299000, Header(kGood));
  const Record record = Choose(file, ScanMode::Window);
  ASSERT_EQ(Status::Packed, record.status);
  EXPECT_EQ(200u, record.header.offset);
  EXPECT_EQ(0, record.header.fields.storedChecksum);
}

TEST(ChooseFromWindows, HeaderCutByTheEndOfTheFileReadsZeros) {
  Bytes file(5000, 0x22);
  Bytes header = Header(kGood);
  // Only the header's first 20 bytes stay in the file. The filler is 0x22, so a zero length cannot
  // have come from the file's own bytes.
  fixture::PlaceAt(&file, 5000 - 20, header);
  file.resize(5000);
  const Record record = Choose(file, ScanMode::HeadAndTail);
  ASSERT_EQ(Status::Packed, record.status);
  EXPECT_EQ(0, record.header.fields.compressedLength);  // offset 20, past the end
  EXPECT_EQ(1000, record.header.fields.uncompressedLength);
}

// Even with kGood the checksum test fails for version 9, so the header is reported as the first in
// the head, not as a match.
TEST(ChooseFromWindows, VersionNineNeverMatchesButIsReported) {
  Bytes file(4096, 0);
  fixture::PlaceAt(&file, 64, Header(kGood, 9));
  const Record record = Choose(file, ScanMode::HeadAndTail);
  ASSERT_EQ(Status::Packed, record.status);
  EXPECT_EQ(9, record.header.fields.version);
  EXPECT_FALSE(ChecksumMatches(record.header.fields));
}

TEST(ChooseFromWindows, StubMarkerComesFromTheHead) {
  Bytes file(4096, 0);
  fixture::PlaceAt(&file, 512, fixture::AsciiBytes("32STUB"));
  fixture::PlaceAt(&file, 1024, Header(kGood));
  EXPECT_TRUE(Choose(file, ScanMode::HeadAndTail).rtm32Stub);
}

// A magic of four bytes must fit whole in the head window: starting at kWindowSize - 4 it ends
// exactly with it, one byte later it is Body. The tail begins at size - kWindowSize, and the byte
// before is Body again.
TEST(WhereOf, WindowsOfAFile) {
  EXPECT_EQ(Where::Head, WhereOf(kWindowSize - 4, 1u << 30));
  EXPECT_EQ(Where::Body, WhereOf(kWindowSize - 3, 1u << 30));
  EXPECT_EQ(Where::Tail, WhereOf((1u << 30) - kWindowSize, 1u << 30));
  EXPECT_EQ(Where::Body, WhereOf((1u << 30) - kWindowSize - 1, 1u << 30));
}
