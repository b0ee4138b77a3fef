// The report lines, byte for byte, from given header fields.
#include "report/report.h"

#include <string>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

// Compares what PrintReport writes with literal lines, TABs, padding and CRLF included.
// Win32Fields gives the tests a common header of version 13 with equal checksums, and the later
// tests change just the fields their case is about. Report returns the printed text as one string;
// it discards old output before printing and takes the new output after, an order that has to
// stay.
HeaderFields Win32Fields() {
  HeaderFields f;
  f.version = 13;
  f.format = 9;
  f.method = 14;
  f.level = 9;
  f.headerSize = 32;
  f.storedChecksum = 94;
  f.computedChecksum = 94;
  f.uncompressedLength = 106496;
  f.compressedLength = 50165;
  f.originalFileSize = 114688;
  f.filterId = 38;
  f.filterParameter = 0;
  return f;
}

std::string Report(const HeaderFields& fields, bool rtm32Stub) {
  DiscardOutput();
  PrintReport(fields, rtm32Stub);
  return TakeOutput();
}

}  // namespace

TEST(PrintReport, FullBlockWithMatchingChecksum) {
  // Values stand right-aligned in ten characters, so 32 has eight spaces before it; the filter
  // parameter after the slash has no padding.
  EXPECT_EQ(
      "UPX header size:\t\t        32 bytes\r\n"
      "UPX header checksum:\t\t        94\r\n"
      "UPX data format version:\t        13\r\n"
      "Executable format:\t\t         9 (\"win32/pe\")\r\n"
      "Compression method:\t\t        14 (\"lzma\")\r\n"
      "Compression level:\t\t         9\r\n"
      "Uncompressed data length:\t    106496 bytes\r\n"
      "Compressed data length:\t\t     50165 bytes\r\n"
      "Original file size:\t\t    114688 bytes\r\n"
      "Filter:\t\t\t\t        38/0\r\n",
      Report(Win32Fields(), false));
}

TEST(PrintReport, OldVersionHasNineLines) {
  HeaderFields f = Win32Fields();
  // Version 9 is just below the limit of 10, so the checksum line is absent. The true flag passed
  // below changes the name of format 9 from win32/pe to rtm32/pe.
  f.version = 9;
  f.headerSize = 28;
  f.storedChecksum = 0;
  f.computedChecksum = 0;
  EXPECT_EQ(
      "UPX header size:\t\t        28 bytes\r\n"
      "UPX data format version:\t         9\r\n"
      "Executable format:\t\t         9 (\"rtm32/pe\")\r\n"
      "Compression method:\t\t        14 (\"lzma\")\r\n"
      "Compression level:\t\t         9\r\n"
      "Uncompressed data length:\t    106496 bytes\r\n"
      "Compressed data length:\t\t     50165 bytes\r\n"
      "Original file size:\t\t    114688 bytes\r\n"
      "Filter:\t\t\t\t        38/0\r\n",
      Report(f, true));
}

TEST(PrintReport, ChecksumMismatchWarning) {
  HeaderFields f = Win32Fields();
  // The lowest version that still has a checksum line, on the other side of the limit from the
  // nine-line test.
  f.version = 10;
  f.storedChecksum = 7;
  f.computedChecksum = 200;
  std::string report = Report(f, false);
  EXPECT_NE(std::string::npos,
            report.find("UPX header checksum:\t\t         7 (Warning! Checksum mismatch. "
                        "Expected: 200)\r\nUPX data format version:\t        10\r\n"));
}

TEST(PrintReport, WideAndUnnamedValues) {
  HeaderFields f = Win32Fields();
  f.format = 200;
  f.method = 10;
  f.uncompressedLength = -1;
  // Written as a subtraction because 2147483648 does not fit a 32-bit int. With its sign the value
  // takes 11 characters, one more than the field, and must come out uncut.
  f.compressedLength = -2147483647 - 1;
  f.filterId = 255;
  f.filterParameter = 255;
  std::string report = Report(f, false);
  EXPECT_NE(std::string::npos, report.find("Executable format:\t\t       200 (\"?\")\r\n"));
  EXPECT_NE(std::string::npos, report.find("Compression method:\t\t        10 (\"nrv2e/le16\")\r\n"));
  EXPECT_NE(std::string::npos, report.find("Uncompressed data length:\t        -1 bytes\r\n"));
  EXPECT_NE(std::string::npos, report.find("Compressed data length:\t\t-2147483648 bytes\r\n"));
  EXPECT_NE(std::string::npos, report.find("Filter:\t\t\t\t       255/255\r\n"));
}
