// pakpeek_fuzz_seeds ANALYSIS_DIR PATH_DIR: lays the seed corpora of the two
// fuzz targets into existing directories, headers laid by the fixture writer.
#include <cstdio>
#include <string>

#include "fixture.h"

namespace {

using fixture::Bytes;
using fixture::HeaderValues;

bool g_failed = false;

void Write(const std::string& directory, const std::string& name, const Bytes& bytes) {
  if (!fixture::WriteBytesToFile(directory + "/" + name, bytes)) {
    std::fprintf(stderr, "pakpeek_fuzz_seeds: cannot write %s/%s\n", directory.c_str(),
                 name.c_str());
    g_failed = true;
  }
}

// A header of every layout class at old, middle and new versions, the level
// byte's filter bit set, behind a few bytes of something else.
void LayoutSeeds(const std::string& dir) {
  const uint8_t formats[] = {0, 1, 2, 3, 7, 9, 36, 127, 128, 129, 138, 200, 255};
  const uint8_t versions[] = {0, 3, 4, 9, 10, 13, 255};
  for (uint8_t format : formats) {
    for (uint8_t version : versions) {
      HeaderValues values;
      values.version = version;
      values.format = format;
      values.method = static_cast<uint8_t>(2 + (format + version) % 13);
      values.level = static_cast<uint8_t>(version < 10 ? 0x88 : 9);
      values.uncompressedLength = 0x00012345;
      values.compressedLength = 0x00006789;
      values.originalFileSize = 0x00023456;
      values.filterId = 0x26;
      values.filterParameter = 3;
      Bytes file = fixture::AsciiBytes("MZ-seed-");
      fixture::PlaceAt(&file, file.size(), fixture::PackerHeader(values));
      fixture::PlaceAt(&file, file.size(), fixture::Filled(8, 0xCC));
      Write(dir, "v" + std::to_string(version) + "-f" + std::to_string(format), file);
    }
  }
}

// Headers the report treats specially: a checksum mismatch, lengths with the
// top bit set, the stub marker, two magics.
void SpecialSeeds(const std::string& dir) {
  HeaderValues values;
  values.checksum = 7;
  Write(dir, "checksum-mismatch", fixture::PackerHeader(values));

  values = HeaderValues();
  values.uncompressedLength = 0xFFFFFFFFu;
  values.compressedLength = 0x80000000u;
  values.originalFileSize = 0x7FFFFFFFu;
  Write(dir, "lengths-top-bit", fixture::PackerHeader(values));

  Bytes marked = fixture::SampleWin32Pe();
  fixture::PlaceAt(&marked, 512, fixture::AsciiBytes("32STUB"));
  Write(dir, "rtm32-stub", marked);
  Write(dir, "sample-win32", fixture::SampleWin32Pe());
  // The sample with its magic overwritten, behind a first byte that the
  // scanner's target reads as a file read whole, searched with --deep.
  Bytes tagged = {0x03};
  fixture::PlaceAt(&tagged, 1, fixture::SampleWin32Pe());
  fixture::PlaceAt(&tagged, 1 + 0x3E0, fixture::AsciiBytes("OPS!"));
  Write(dir, "sample-win32-magic-overwritten", tagged);

  Bytes two = fixture::Filled(64, 0);
  fixture::PlaceAt(&two, 40, fixture::AsciiBytes("UPX!"));
  fixture::PlaceAt(&two, 3, fixture::PackerHeader(HeaderValues()));
  Write(dir, "two-magics", two);
}

// A header cut off by the end of the data at every length, and one at the
// end of a full window.
void TruncatedSeeds(const std::string& dir) {
  const Bytes header = fixture::PackerHeader(HeaderValues());
  for (size_t length = 4; length < header.size(); ++length) {
    Bytes file = fixture::Filled(24, 0x41);
    fixture::PlaceAt(&file, file.size(), Bytes(header.begin(), header.begin() + length));
    Write(dir, "cut-" + std::to_string(length), file);
  }
  Bytes window = fixture::Filled(65528 + 64, 0x5A);
  fixture::PlaceAt(&window, 65528 - 12, header);
  Write(dir, "window-end", window);
}

// Path seeds: a control byte (bit 0 Windows, bit 1 no directory, bit 2 a
// network directory), the current directory's name, a NUL, the argument.
void PathSeeds(const std::string& dir) {
  const struct {
    uint8_t control;
    const char* directory;
    const char* argument;
  } seeds[] = {
      {0, "work/dir", "file.bin"},   {0, "work/dir", "../../../file.bin"},
      {0, "work/dir", "sub\\file"},  {0, "work/dir", ".."},
      {0, "work/dir", "dir/"},       {0, "work/dir", "/tmp\\x"},
      {0, "work/dir", ""},           {0, "", "//server/share/a/../b"},
      {0, "work", "//server"},       {1, "WORK\\DIR", "c:file.bin"},
      {1, "WORK\\DIR", "d:..\\x"},   {1, "WORK\\DIR", "\\tmp\\x"},
      {1, "WORK\\DIR", "\\\\srv\\sh\\x\\..\\y\\"}, {3, "WORK", "e:"},
      {5, "x", "\\a\\.\\b"},         {0, "a/./b/../c", "./././x/.."},
  };
  int index = 0;
  for (const auto& seed : seeds) {
    Bytes bytes{seed.control};
    fixture::PlaceAt(&bytes, bytes.size(), fixture::AsciiBytes(seed.directory));
    bytes.push_back(0);
    fixture::PlaceAt(&bytes, bytes.size(), fixture::AsciiBytes(seed.argument));
    Write(dir, "path-" + std::to_string(index++), bytes);
  }
  Bytes longArgument{0};
  fixture::PlaceAt(&longArgument, 1, fixture::AsciiBytes("work"));
  longArgument.push_back(0);
  for (int i = 0; i < 40; ++i) {
    fixture::PlaceAt(&longArgument, longArgument.size(), fixture::AsciiBytes("abcdef/../"));
  }
  Write(dir, "path-long", longArgument);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: pakpeek_fuzz_seeds ANALYSIS_DIR PATH_DIR\n", stderr);
    return 2;
  }
  LayoutSeeds(argv[1]);
  SpecialSeeds(argv[1]);
  TruncatedSeeds(argv[1]);
  PathSeeds(argv[2]);
  return g_failed ? 1 : 0;
}
