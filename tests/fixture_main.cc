// pakpeek_fixture OUTPUT_PATH: writes the bundled win32/pe sample that `make run` inspects.
// pakpeek_fixture --samples DIRECTORY: writes the members of the README's archive example
// into DIRECTORY (which must exist): a.exe, the same sample; b.exe, the sample with its
// header's magic overwritten; notes.txt, a text that names the magic.
#include <cstdio>
#include <cstring>
#include <string>

#include "fixture.h"

namespace {

constexpr char kNotes[] =
    "Samples for the archive example of the README.\n"
    "\n"
    "a.exe   the bundled 32-bit Windows sample, its packer header sound.\n"
    "b.exe   the same bytes with the header's magic UPX! overwritten by OPS!,\n"
    "        as a packed program is disguised: pakpeek-scan calls it tampered.\n"
    "\n"
    "The magic named above starts no header: this file is not packed.\n";

bool Write(const std::string& path, const fixture::Bytes& bytes) {
  if (fixture::WriteBytesToFile(path, bytes)) return true;
  std::fprintf(stderr, "pakpeek_fixture: cannot write %s\n", path.c_str());
  return false;
}

bool WriteSamples(const std::string& directory) {
  fixture::Bytes tampered = fixture::SampleWin32Pe();
  std::memcpy(tampered.data() + 0x3E0, "OPS!", 4);
  return Write(directory + "/a.exe", fixture::SampleWin32Pe()) &&
         Write(directory + "/b.exe", tampered) &&
         Write(directory + "/notes.txt", fixture::AsciiBytes(kNotes));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--samples") == 0) return WriteSamples(argv[2]) ? 0 : 1;
  if (argc != 2) {
    std::fputs("usage: pakpeek_fixture OUTPUT_PATH | --samples DIRECTORY\n", stderr);
    return 2;
  }
  return Write(argv[1], fixture::SampleWin32Pe()) ? 0 : 1;
}
