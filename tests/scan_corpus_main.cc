// pakpeek_scan_corpus DIR: lays the corpus that the scanner's format and shard checks run on:
// a file of each kind of header and window, a few hundred mixed files in nested directories,
// odd names (control bytes, newlines, quotes, invalid UTF-8), and a FIFO and a link that a
// walk skips. POSIX only. Given counts or a flag, it lays the benchmarks' corpora instead
// (bench/scan_corpus.cc).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "fixture.h"
#include "scan_corpus.h"

namespace {

using fixture::Bytes;

std::string root;
bool failed = false;

void Check(bool ok, const std::string& what) {
  if (ok) return;
  std::fprintf(stderr, "pakpeek_scan_corpus: cannot lay %s\n", what.c_str());
  failed = true;
}

void Directory(const std::string& relative) {
  Check(mkdir((root + "/" + relative).c_str(), 0755) == 0, relative);
}

// A file of size bytes, zeros (sparse) except for the bytes laid at their offsets.
void Sparse(const std::string& relative, uint64_t size,
            const std::vector<std::pair<uint64_t, Bytes>>& laid) {
  const std::string path = root + "/" + relative;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  Check(fd >= 0 && ftruncate(fd, static_cast<off_t>(size)) == 0, relative);
  if (fd < 0) return;
  for (const auto& [offset, bytes] : laid) {
    const ssize_t put = pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    Check(put == static_cast<ssize_t>(bytes.size()), relative);
  }
  Check(close(fd) == 0, relative);
}

fixture::HeaderValues Values(uint8_t version, uint8_t format, uint8_t method, uint8_t level) {
  fixture::HeaderValues values;
  values.version = version;
  values.format = format;
  values.method = method;
  values.level = level;
  values.uncompressedLength = 1800;  // lengths that fit the smallest file, of 2048 bytes
  values.compressedLength = 900;
  values.originalFileSize = 2000;
  values.filterId = version >= 10 ? 38 : 0;
  values.filterParameter = 1;
  return values;
}

Bytes Header(uint8_t version, uint8_t format, uint8_t method, uint8_t level) {
  return fixture::PackerHeader(Values(version, format, method, level));
}

Bytes Good() { return Header(13, 9, 2, 7); }

Bytes BadSum() {
  fixture::HeaderValues values = Values(13, 22, 8, 9);
  values.checksum = 3;
  return fixture::PackerHeader(values);
}

// An amd64 ELF file's head with its program headers ending at 176 and, unless magic is
// empty, an early block at 180: version 13, linux/amd64, original size 400000.
Bytes ElfHead(const char* magic) {
  Bytes head(256, 0);
  fixture::PlaceAt(&head, 0, Bytes{0x7F, 'E', 'L', 'F', 2, 1, 1});
  head[18] = 62, head[32] = 64, head[54] = 56, head[56] = 2;
  if (magic[0] == '\0') return head;
  fixture::PlaceAt(&head, 180, fixture::AsciiBytes(magic));
  fixture::PlaceAt(&head, 184,
                   Bytes{0x48, 0x0E, 13, 22, 0, 0, 0, 0, 0x80, 0x1A, 6, 0, 0x80, 0x1A, 6, 0});
  return head;
}

Bytes ElfHeader() {
  fixture::HeaderValues values = Values(13, 22, 2, 7);
  values.originalFileSize = 400000;
  return fixture::PackerHeader(values);
}

// A packed amd64 ELF program of 40000 bytes, its early block and header (48 bytes before its
// end) of an original size of 90000 bytes, both magics as magic, and size - 40000 bytes of
// data appended: with 64 KiB the file is still read whole, its original size no longer
// above its size.
void LayProgram(const std::string& relative, const char* magic, uint64_t size) {
  Bytes head = ElfHead(magic);
  fixture::PlaceAt(&head, 192, Bytes{0x90, 0x5F, 0x01, 0, 0x90, 0x5F, 0x01, 0});
  fixture::HeaderValues values = Values(13, 22, 2, 7);
  values.originalFileSize = 90000;
  Bytes header = fixture::PackerHeader(values);
  fixture::PlaceAt(&header, 0, fixture::AsciiBytes(magic));
  Sparse(relative, size, {{0, head}, {39952, header}});
}

// The files of the verdicts on whole files: data appended, a cut, an embedded program, the
// release the file names.
void LayWholeFiles() {
  LayProgram("kinds/scrubbed", "OPS!", 40000);
  LayProgram("kinds/scrubbed-64k", "OPS!", 40000 + (64 << 10));
  LayProgram("kinds/scrubbed-4m", "OPS!", 40000 + (4 << 20));
  Sparse("kinds/overlay", 300000 + (1 << 20), {{0, ElfHead("UPX!")}, {299952, ElfHeader()}});
  Sparse("kinds/elf-cut", 299900, {{0, ElfHead("UPX!")}});
  Sparse("kinds/elf-gone", 299900, {{0, ElfHead("OPS!")}});
  Sparse("kinds/emulator", 200000, {{0, ElfHead("")}, {190000, Header(13, 1, 4, 5)}});
  Sparse("kinds/banner", 300000,
         {{0, ElfHead("UPX!")},
          {1000, fixture::AsciiBytes("$Id: UPX 3.96 Copyright $")},
          {299952, ElfHeader()}});
  Bytes release = fixture::SampleWin32Pe();
  fixture::PlaceAt(&release, 0x3E0 - 5, Bytes{'4', '.', '2', '4', 0});
  Check(fixture::WriteBytesToFile(root + "/kinds/release.exe", release), "kinds/release.exe");
}

// One file of each kind the records tell apart.
void LayKinds() {
  Directory("kinds");
  Sparse("kinds/good.exe", 4096, {{100, Good()}});
  Sparse("kinds/lzma.exe", 8192, {{992, Header(13, 9, 14, 9)}});
  Sparse("kinds/amd64", 20000, {{19000, Header(13, 22, 8, 9)}});
  Sparse("kinds/old9", 4096, {{64, Header(9, 12, 2, 0x87)}});
  Sparse("kinds/com", 2048, {{32, Header(13, 1, 4, 5)}});
  Sparse("kinds/exe24", 2048, {{32, Header(12, 3, 3, 6)}});
  Sparse("kinds/ppc32", 2048, {{32, Header(13, 132, 8, 9)}});
  Sparse("kinds/unnamed", 2048, {{32, Header(13, 6, 1, 1)}});
  Sparse("kinds/badsum", 4096, {{100, BadSum()}});
  // The ELF case: the loader's magic early, the header near the end.
  Sparse("kinds/elf", 300000, {{200, BadSum()}, {299000, Good()}});
  Sparse("kinds/body", 2 << 20, {{1 << 20, Good()}, {(1 << 20) + 5000, BadSum()}});
  Sparse("kinds/rtm32", 4096, {{512, fixture::AsciiBytes("32STUB")}, {1000, Good()}});
  const Bytes good = Good();
  Sparse("kinds/cut", 300000, {{299992, Bytes(good.begin(), good.begin() + 8)}});
  Sparse("kinds/plain", 5000, {{0, fixture::AsciiBytes("MZ")}});
  Sparse("kinds/tiny", 21, {{0, fixture::AsciiBytes("UPX!")}});
  Sparse("kinds/empty", 0, {});
  Check(fixture::WriteBytesToFile(root + "/kinds/sample-win32.exe", fixture::SampleWin32Pe()),
        "kinds/sample-win32.exe");
  // The sample with its header's magic overwritten, and text that names the magic.
  Bytes tagged = fixture::SampleWin32Pe();
  fixture::PlaceAt(&tagged, 0x3E0, fixture::AsciiBytes("OPS!"));
  Check(fixture::WriteBytesToFile(root + "/kinds/tagged.exe", tagged), "kinds/tagged.exe");
  Sparse("kinds/stray.txt", 300, {{40, fixture::AsciiBytes("a line that names UPX!\n")}});
  LayWholeFiles();
}

// Ten directories, two of them nested, of twenty mixed files each.
void LayMany() {
  Directory("many");
  const char* const kDirs[] = {"d0", "d1", "d1/inner", "d2", "d3", "d3/inner", "d4", "d5",
                               "d6", "d7"};
  int turn = 0;
  for (const char* dir : kDirs) {
    Directory(std::string("many/") + dir);
    for (int i = 0; i < 20; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "many/%s/f%03d", dir, (i * 13) % 20);
      switch (turn++ % 5) {
        case 0:
          Sparse(name, 4096, {{static_cast<uint64_t>(100 + i), Good()}});
          break;
        case 1:
          Sparse(name, 200000, {{190000, Header(13, 22, 14, 9)}});
          break;
        case 2:
          Sparse(name, 3000, {});
          break;
        case 3:
          Sparse(name, 10, {});
          break;
        default:
          Sparse(name, 4096, {{64, Header(9, 12, 5, 7)}, {3000, BadSum()}});
      }
    }
  }
}

// Names that must come out intact in every format.
void LayOddNames() {
  Directory("odd");
  const char* const kNames[] = {
      " a  b ", "a\nb", "a\tb\rc", "\x1B[31mred\x07", "\x01\x7F\x1F", "a\\nb", "a\"b,c",
      "\"quoted\"", "-x", "caf\xC3\xA9-\xE2\x82\xAC-\xF0\x9F\x93\xA6", "\xC2\x85x",
      "\x80\xFF", "\xE2\x82x", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "semi;colon",
      "end\n"};
  for (const char* name : kNames) Sparse(std::string("odd/") + name, 4096, {{100, Good()}});
  Directory("odd/\xFF\xFE dir");
  Sparse("odd/\xFF\xFE dir/inner", 4096, {{100, Header(13, 22, 14, 9)}});
  Sparse("odd/\xFF\xFE dir/plain", 100, {});
}

// What a walk meets and skips.
void LaySkipped() {
  Directory("special");
  Check(mkfifo((root + "/special/fifo").c_str(), 0644) == 0, "special/fifo");
  Check(symlink("../kinds/good.exe", (root + "/special/link").c_str()) == 0, "special/link");
  Sparse("special/real", 4096, {{100, Good()}});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '-') return LayBenchCorpora(argc, argv);
  root = argv[1];
  mkdir(root.c_str(), 0755);
  LayKinds();
  LayMany();
  LayOddNames();
  LaySkipped();
  return failed ? 1 : 0;
}
