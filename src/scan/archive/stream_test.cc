// A stream's windows and its --whole chunks, fed in pieces of every size,
// against the same bytes read as a file.
#include "scan/archive/stream.h"

#include <gtest/gtest.h>

#include "fixture.h"
#include "scan/inspect.h"

namespace {

using fixture::Bytes;

// Bytes that differ from offset to offset, so that a byte out of place shows.
Bytes Numbered(size_t size) {
  Bytes bytes(size);
  for (size_t k = 0; k < size; ++k) bytes[k] = static_cast<uint8_t>(k * 7 + k / 251);
  return bytes;
}

// What InspectFile reads of a file: all of it when short enough, else the two windows.
Bytes AsRead(const Bytes& file) {
  if (file.size() <= kJoinedWindows) return file;
  Bytes read(file.begin(), file.begin() + kWindowSize);
  read.insert(read.end(), file.end() - kWindowSize, file.end());
  return read;
}

template <typename Feed>
void InPieces(const Bytes& file, size_t piece, Feed feed) {
  for (size_t at = 0; at < file.size(); at += piece) {
    feed(file.data() + at, std::min(piece, file.size() - at));
  }
}

constexpr size_t kPieces[] = {1, 7, 4096, 65536, 65529, 300000};

}  // namespace

// The windows laid, and the bytes just past the head window kept, as a file's reads give them.
TEST(LayWindows, SameBytesAsAFileRead) {
  const size_t sizes[] = {0,
                          1,
                          kWindowSize - 1,
                          kWindowSize,
                          kWindowSize + 1,
                          kJoinedWindows - 1,
                          kJoinedWindows,
                          kJoinedWindows + 1,
                          3 * kWindowSize + 17,
                          200000};
  Bytes laid(kJoinedWindows);
  for (size_t size : sizes) {
    const Bytes file = Numbered(size);
    for (size_t piece : kPieces) {
      if (size > 100000 && piece == 1) continue;  // slow, and shows nothing new
      // The length unknown (kept in the ring throughout), or stated ahead.
      for (uint64_t expected : {kUnknownSize, static_cast<uint64_t>(size)}) {
        StreamWindows windows;
        StartStream(&windows, true, expected);
        InPieces(file, piece,
                 [&](const uint8_t* bytes, size_t count) { FeedStream(&windows, bytes, count); });
        ASSERT_EQ(size, windows.total);
        const uint32_t count = LayWindows(windows, laid.data());
        EXPECT_EQ(AsRead(file), Bytes(laid.begin(), laid.begin() + count))
            << "size " << size << ", pieces of " << piece << ", stated " << (expected == size);
        // The bytes past the head window, which a file's first read takes too.
        if (size > kJoinedWindows) {
          EXPECT_EQ(Bytes(file.begin() + kWindowSize, file.begin() + kWindowSize + kPastHead),
                    Bytes(windows.past, windows.past + kPastHead))
              << "size " << size << ", pieces of " << piece;
        }
      }
    }
  }
}

TEST(LayWindows, HeadAloneWithoutTheTail) {
  const Bytes file = Numbered(200000);
  StreamWindows windows;
  StartStream(&windows, true, kUnknownSize);
  FeedStream(&windows, file.data(), file.size());
  StartStream(&windows, false, kUnknownSize);  // a second stream reuses the memory
  InPieces(file, 4096,
           [&](const uint8_t* bytes, size_t count) { FeedStream(&windows, bytes, count); });
  Bytes laid(kJoinedWindows);
  const uint32_t count = LayWindows(windows, laid.data());
  EXPECT_EQ(200000u, windows.total);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + kWindowSize),
            Bytes(laid.begin(), laid.begin() + count));
}

// Magics across the chunk seams and at the very end are found once each, whatever the pieces.
TEST(FeedWhole, SameCandidatesInAnyPieces) {
  fixture::HeaderValues values;
  values.uncompressedLength = 1000;
  values.compressedLength = 500;
  values.originalFileSize = 2000;
  const Bytes header = fixture::PackerHeader(values);
  const size_t size = 2 * kChunkSize + 5000;
  Bytes file(size, 0x11);
  const std::vector<uint64_t> offsets = {10,
                                         kChunkSize - 40,
                                         kChunkSize - 16,
                                         kChunkSize - 1,
                                         2 * kChunkSize - 30,
                                         size - header.size(),
                                         size - 4};
  for (uint64_t at : offsets) fixture::PlaceAt(&file, at, header);
  file.resize(size);
  for (size_t piece : kPieces) {
    if (piece == 1) continue;
    for (uint64_t known : {static_cast<uint64_t>(size), kUnknownSize}) {
      WholeSearch search;
      Record record;
      StartWhole(&search, known, kChunkSize);
      InPieces(file, piece, [&](const uint8_t* bytes, size_t count) {
        FeedWhole(&search, bytes, count, &record);
      });
      FinishWhole(&search, &record);
      std::vector<uint64_t> found;
      for (const Candidate& c : record.candidates) found.push_back(c.offset);
      EXPECT_EQ(offsets, found) << "pieces of " << piece;
      ASSERT_EQ(Status::Packed, record.status);
      // The header at the end lost its checksum byte to the magic at size - 4.
      EXPECT_EQ(2 * kChunkSize - 30, record.header.offset);
    }
  }
}
