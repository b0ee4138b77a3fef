// The whole run in process, against the in-memory platform: argument rules,
// the error line, and the paths no real file can reach.
#include "driver/driver.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_platform.h"

namespace {

// Runs the whole sequence through RunInProcess and compares exit code and complete output text.
// Each test first resets the fake platform, then arranges a file or a failing allocation before
// the run. The expected strings spell out every CR LF, so a change in wording, spacing or order
// fails here.
const char kUsage[] =
    "PAKPEEK Version 19-NOV-2017\r\n"
    "Inspects the packer header of an executable compressed by UPX.\r\n"
    "Reads the first 65528 bytes of the file and changes nothing.\r\n"
    "\r\n"
    "Usage: pakpeek <input file>\r\n";

std::vector<uint8_t> PackedFile() {
  std::vector<uint8_t> bytes(64, 0);
  const uint8_t header[] = {'U', 'P', 'X', '!', 12, 20, 8, 7};
  for (uint32_t i = 0; i < sizeof(header); ++i) bytes[16 + i] = header[i];
  // The checksum sits in the last of the 32 header bytes: 12 + 20 + 8 + 7 = 47, below 251, so the
  // remainder is 47 too. The "UPX!" bytes stay out of the sum.
  bytes[16 + 31] = (12 + 20 + 8 + 7) % 251;
  return bytes;
}

}  // namespace

TEST(RunSequence, UsageAndOptions) {
  const struct {
    std::vector<std::string> arguments;
    int code;
    std::string output;
  } cases[] = {
      {{}, 0, kUsage},
      {{"-?"}, 0, kUsage},
      {{"/H", "a", "b"}, 0, kUsage},
      {{"a", "/h"}, 1, "PAKPEEK Error: Too many options.\r\n"},
      {{"--help"}, 3,
       "Analyzing `/work/dir/--help'...\r\n\r\nPAKPEEK Error: Input file not found.\r\n"},
  };
  // Only the first argument is tested for help, and before the count: "/H a b" shows usage, "a /h"
  // is too many. "--help" is no help option, so it expands as a relative path.
  for (const auto& c : cases) {
    FakeReset();
    FakeRun run = RunInProcess(c.arguments);
    EXPECT_EQ(c.code, run.code) << c.arguments.size();
    EXPECT_EQ(c.output, run.output) << c.arguments.size();
  }
}

TEST(RunSequence, NoMemoryForTheWindow) {
  // The window is taken after the arguments are checked and before anything
  // about the file is written.
  FakeReset();
  FakeFailAllocation();
  FakeRun run = RunInProcess({"file.bin"});
  EXPECT_EQ(203, run.code);
  EXPECT_EQ("Runtime error 203: not enough memory for the read window.\r\n", run.output);

  // No reset comes between the runs: usage ends the process before a window is requested.
  FakeRun usage = RunInProcess({});
  EXPECT_EQ(0, usage.code);
  EXPECT_EQ(kUsage, usage.output);
}

TEST(RunSequence, FullRunInOneFlush) {
  FakeReset();
  FakeAddFile("/work/dir/packed.bin", PackedFile());
  FakeRun run = RunInProcess({"packed.bin"});
  EXPECT_EQ(0, run.code);
  EXPECT_EQ(
      "Analyzing `/work/dir/packed.bin'...\r\n"
      "\r\n"
      "File size:\t\t\t        64 bytes\r\n"
      "UPX header size:\t\t        32 bytes\r\n"
      "UPX header checksum:\t\t        47\r\n"
      "UPX data format version:\t        12\r\n"
      "Executable format:\t\t        20 (\"linux/elfi386\")\r\n"
      "Compression method:\t\t         8 (\"nrv2e/le32\")\r\n"
      "Compression level:\t\t         7\r\n"
      "Uncompressed data length:\t         0 bytes\r\n"
      "Compressed data length:\t\t         0 bytes\r\n"
      "Original file size:\t\t         0 bytes\r\n"
      "Filter:\t\t\t\t         0/0\r\n",
      run.output);
}
