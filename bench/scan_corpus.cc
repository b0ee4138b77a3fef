// The benchmarks' part of the corpus writer pakpeek_scan_corpus (its main and the tests'
// corpus are in tests/scan_corpus_main.cc).
//
// pakpeek_scan_corpus DIR SMALL_FILES [PROGRAM_FILES]: lays the two corpora that
// bench/scan.sh scans, the same bytes on every run. pakpeek_scan_corpus --tiny DIR FILES
// lays the third alone: DIR/tiny/t000 .. t999, FILES files (a million in the benchmark)
// of 64 to 512 bytes spread evenly over the 1,000 directories, one in ten packed (a
// header at some offset), the rest pseudo-random data; laid by several threads.
//
// DIR/small/d00 .. d49: SMALL_FILES files (50,000 in the benchmark) of 200 bytes to
// 4 KiB, one in ten packed (a header at some offset), the rest text, plain ELF and PE
// heads and pseudo-random data. DIR/programs/p00 .. p19: PROGRAM_FILES files (default 2,000) of
// 4 KiB to 4 MiB, sizes spread evenly on a log scale, half of them packed: PE files with
// the header in the head, ELF and Mach-O files with a loader-style magic (no header)
// early and the real header 48 bytes before the end; then plain ELF and PE files, and data. Every byte is
// written (no sparse files), and no "UPX!" appears but the ones laid on purpose.
//
// pakpeek_scan_corpus --overlays DIR FILES lays DIR/overlays/o00 .. o09: FILES packed ELF
// files of 64 KiB to 4 MiB (the early block after the program headers, the header 48
// bytes before the program's end) with 1 MiB of pseudo-random data appended, which puts
// the header between the windows; in every other one each magic is replaced.
//
// Prints one line per corpus: name, files, packed files, bytes.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "fixture.h"
#include "scan_corpus.h"

namespace {

using fixture::Bytes;

constexpr uint32_t kSmallDirectories = 50;
constexpr uint32_t kProgramDirectories = 20;

// splitmix64: a fixed sequence for a given seed, cheap enough to fill gigabytes.
struct Random {
  uint64_t state;
};

uint64_t NextRandom(Random* random) {
  uint64_t z = (random->state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// A value in [low, high].
uint32_t Between(Random* random, uint32_t low, uint32_t high) {
  return low + static_cast<uint32_t>(NextRandom(random) % (uint64_t{high} - low + 1));
}

// Each file draws from its own sequence, so a file's bytes do not depend on the others.
Random RandomFor(uint32_t corpus, uint32_t index) {
  Random random{(uint64_t{corpus} << 32) ^ index ^ 0x5CA11E5ull};
  NextRandom(&random);
  return random;
}

void FillRandom(Random* random, Bytes* bytes, size_t from) {
  size_t at = from;
  while (at < bytes->size()) {
    uint64_t word = NextRandom(random);
    for (int i = 0; i < 8 && at < bytes->size(); ++i, ++at) {
      (*bytes)[at] = static_cast<uint8_t>(word);
      word >>= 8;
    }
  }
}

constexpr const char* kWords[] = {
    "the",    "packer", "header", "offset", "window", "scan",   "file",  "bytes",
    "length", "method", "level",  "format", "loader", "image",  "stub",  "section",
    "entry",  "table",  "import", "export", "symbol", "string", "data",  "text",
    "config", "value",  "error",  "return", "static", "const",  "void",  "int",
};

// Lines of words under 72 columns, as source code or a configuration file holds.
void FillText(Random* random, Bytes* bytes, size_t from) {
  size_t column = 0;
  for (size_t at = from; at < bytes->size();) {
    const char* word = kWords[NextRandom(random) % (sizeof(kWords) / sizeof(kWords[0]))];
    const size_t length = std::strlen(word);
    if (column + length + 1 > 72) {
      (*bytes)[at++] = '\n';
      column = 0;
      continue;
    }
    for (size_t i = 0; i < length && at < bytes->size(); ++i) (*bytes)[at++] = word[i];
    if (at < bytes->size()) (*bytes)[at++] = ' ';
    column += length + 1;
  }
}

// Breaks every "UPX!" that the filling made by chance.
void ScrubMagic(Bytes* bytes) {
  for (size_t at = 0; at + 4 <= bytes->size(); ++at) {
    if ((*bytes)[at] == 'U' && (*bytes)[at + 1] == 'P' && (*bytes)[at + 2] == 'X' &&
        (*bytes)[at + 3] == '!') {
      (*bytes)[at + 3] = '?';
    }
  }
}

void PutLe(Bytes* bytes, size_t at, uint32_t width, uint64_t value) {
  for (uint32_t i = 0; i < width; ++i) (*bytes)[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A 64-bit x86-64 ELF executable's file header and two program headers: a
// loadable segment over the whole file and a non-executable stack.
void PutElfHead(Bytes* bytes) {
  const Bytes ident = {0x7F, 'E', 'L', 'F', 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  fixture::PlaceAt(bytes, 0, ident);
  PutLe(bytes, 16, 2, 2);        // executable
  PutLe(bytes, 18, 2, 0x3E);     // x86-64
  PutLe(bytes, 20, 4, 1);
  PutLe(bytes, 24, 8, 0x401000); // entry
  PutLe(bytes, 32, 8, 64);       // program headers
  PutLe(bytes, 40, 8, 0);        // no section headers
  PutLe(bytes, 52, 2, 64);
  PutLe(bytes, 54, 2, 56);
  PutLe(bytes, 56, 2, 2);
  PutLe(bytes, 58, 2, 64);
  for (size_t at = 60; at < 64; ++at) (*bytes)[at] = 0;
  const size_t load = 64;
  for (size_t at = load; at < load + 112; ++at) (*bytes)[at] = 0;
  PutLe(bytes, load, 4, 1);             // PT_LOAD
  PutLe(bytes, load + 4, 4, 5);         // read, execute
  PutLe(bytes, load + 16, 8, 0x400000);
  PutLe(bytes, load + 24, 8, 0x400000);
  PutLe(bytes, load + 32, 8, bytes->size());
  PutLe(bytes, load + 40, 8, bytes->size());
  PutLe(bytes, load + 48, 8, 0x1000);
  const size_t stack = load + 56;
  PutLe(bytes, stack, 4, 0x6474E551);   // PT_GNU_STACK
  PutLe(bytes, stack + 4, 4, 6);        // read, write
  PutLe(bytes, stack + 48, 8, 16);
}

// A 64-bit x86-64 Mach-O executable's header whose one load command (of the
// filling's bytes) ends at 0xEC, where a packed file's loader information follows.
void PutMachOHead(Bytes* bytes) {
  for (size_t at = 0; at < 32; ++at) (*bytes)[at] = 0;
  PutLe(bytes, 0, 4, 0xFEEDFACF);
  PutLe(bytes, 4, 4, 0x01000007);
  PutLe(bytes, 8, 4, 3);
  PutLe(bytes, 12, 4, 2);  // executable
  PutLe(bytes, 16, 4, 1);
  PutLe(bytes, 20, 4, 0xEC - 32);
}

// The DOS stub and PE headers of the bundled sample, up to its packer header at 0x3E0; a
// file that is not packed gets the usual section names.
constexpr size_t kPeHeadSize = 0x3E0;
void PutPeHead(Bytes* bytes, bool packed) {
  const Bytes sample = fixture::SampleWin32Pe();
  for (size_t at = 0; at < kPeHeadSize && at < bytes->size(); ++at) (*bytes)[at] = sample[at];
  if (!packed) {
    fixture::PlaceAt(bytes, 0x178, Bytes{'.', 't', 'e', 'x', 't', 0, 0, 0});
    fixture::PlaceAt(bytes, 0x1A0, Bytes{'.', 'd', 'a', 't', 'a', 0, 0, 0});
    return;
  }
  // UPX1 runs to the file's end and the resources keep no raw data: the
  // section table ends the program where the file does.
  PutLe(bytes, 0x1A0 + 16, 4, static_cast<uint32_t>(bytes->size() - 0x400));
  PutLe(bytes, 0x1C8 + 16, 4, 0);
}

// Packed header values drawn from small fixed tables; lengths from the file size.
constexpr uint8_t kPackedFormats[] = {9, 9, 9, 36, 22, 12, 42, 3, 1, 34, 132};
constexpr uint8_t kMethods[] = {2, 5, 8, 14, 14};
constexpr uint8_t kVersions[] = {13, 13, 13, 13, 12, 11, 9};

fixture::HeaderValues PackedValues(Random* random, uint8_t format, size_t fileSize) {
  fixture::HeaderValues values;
  values.version = kVersions[NextRandom(random) % sizeof(kVersions)];
  values.format = format;
  values.method = kMethods[NextRandom(random) % sizeof(kMethods)];
  values.level = static_cast<uint8_t>(Between(random, 1, 10));
  values.compressedLength = static_cast<uint32_t>(fileSize * 3 / 4);
  values.uncompressedLength = static_cast<uint32_t>(fileSize * 2 + Between(random, 0, 4095));
  values.originalFileSize = values.uncompressedLength + 4096;
  values.filterId = static_cast<uint8_t>(NextRandom(random) % 2 ? 0x26 : 0);
  return values;
}

// A Windows or DOS program's packed data follows its header, as the
// scanner expects of a program that is not cut: the compressed length of
// a header at at leaves the header and its data within the file.
void FitDataAfter(fixture::HeaderValues* values, size_t at, size_t fileSize) {
  static constexpr uint8_t kDataAfter[] = {1, 2, 3, 7, 9, 21, 36};
  if (std::find(std::begin(kDataAfter), std::end(kDataAfter), values->format) ==
      std::end(kDataAfter)) {
    return;
  }
  const size_t end = at + fixture::HeaderSizeOf(values->version, values->format);
  const size_t room = fileSize > end ? fileSize - end : 1;
  if (values->compressedLength > room) values->compressedLength = static_cast<uint32_t>(room);
}

// The loader information an ELF or Mach-O packed file carries after its
// program headers: the magic, then a block length, version and format, an
// id, the original size and a block size. Decoded as a header it has
// method 13, which has no name: never sound, never damaged.
void PutLoaderInfo(Bytes* bytes, size_t at, uint8_t format, uint32_t originalSize) {
  fixture::PlaceAt(bytes, at, fixture::AsciiBytes("UPX!"));
  PutLe(bytes, at + 4, 2, 0x0E48);
  (*bytes)[at + 6] = 13;
  (*bytes)[at + 7] = format;
  for (size_t i = at + 8; i < at + 36; ++i) (*bytes)[i] = 0;
  PutLe(bytes, at + 12, 4, originalSize);
  PutLe(bytes, at + 16, 4, originalSize < 0x80000 ? originalSize : 0x80000);
  (*bytes)[at + 31] = 0x7F;
}

struct Counts {
  uint64_t files = 0;
  uint64_t packed = 0;
  uint64_t bytes = 0;
};

bool WriteFile(const std::string& path, const Bytes& bytes, bool packed, Counts* counts) {
  if (!fixture::WriteBytesToFile(path, bytes)) {
    std::fprintf(stderr, "pakpeek_scan_corpus: cannot write %s: %s\n", path.c_str(),
                 std::strerror(errno));
    return false;
  }
  ++counts->files;
  counts->bytes += bytes.size();
  if (packed) ++counts->packed;
  return true;
}

// Small file number index: kind by index % 10, 0 being packed.
bool LaySmall(const std::string& root, uint32_t index, Counts* counts) {
  Random random = RandomFor(1, index);
  const uint32_t kind = index % 10;
  const bool packed = kind == 0;
  const uint8_t format =
      packed ? kPackedFormats[NextRandom(&random) % sizeof(kPackedFormats)] : 0;
  const bool peHead = (packed && (format == 9 || format == 36)) || kind == 8 || kind == 9;
  const uint32_t low = peHead ? 0x400 + 64 : 200;
  Bytes bytes(Between(&random, low, 4096), 0);

  if (kind >= 1 && kind <= 3) {
    FillText(&random, &bytes, 0);
  } else {
    FillRandom(&random, &bytes, 0);
    if (peHead) PutPeHead(&bytes, packed);
    if (kind == 6 || kind == 7) PutElfHead(&bytes);
  }
  ScrubMagic(&bytes);
  if (packed) {
    fixture::HeaderValues values = PackedValues(&random, format, bytes.size());
    const size_t at = peHead ? kPeHeadSize : Between(&random, 0, bytes.size() - 36);
    FitDataAfter(&values, at, bytes.size());
    const Bytes header = fixture::PackerHeader(values);
    for (size_t i = 0; i < header.size(); ++i) bytes[at + i] = header[i];
  }

  char name[64];
  std::snprintf(name, sizeof name, "/small/d%02u/f%05u%s", (index / 10) % kSmallDirectories, index,
                peHead ? ".exe" : kind >= 1 && kind <= 3 ? ".txt" : "");
  return WriteFile(root + name, bytes, packed, counts);
}

// What a program-size file holds, by its index % 10.
enum class ProgramKind : uint8_t { PackedPe, PackedElf, PackedMachO, Elf, Pe, Data };
constexpr ProgramKind kProgramKinds[10] = {
    ProgramKind::PackedPe, ProgramKind::PackedPe,    ProgramKind::PackedElf,
    ProgramKind::PackedElf, ProgramKind::PackedMachO, ProgramKind::Elf,
    ProgramKind::Elf,      ProgramKind::Pe,          ProgramKind::Pe,
    ProgramKind::Data};

// Program-size file number index: 4 KiB to 4 MiB on a log scale.
bool LayProgram(const std::string& root, uint32_t index, Counts* counts) {
  Random random = RandomFor(2, index);
  const double spread = static_cast<double>(NextRandom(&random) >> 11) / 9007199254740992.0;
  const size_t size = static_cast<size_t>(4096.0 * std::exp2(10.0 * spread));
  const ProgramKind kind = kProgramKinds[index % 10];
  const bool pe = kind == ProgramKind::PackedPe || kind == ProgramKind::Pe;
  Bytes bytes(size, 0);
  FillRandom(&random, &bytes, 0);
  if (pe) PutPeHead(&bytes, kind == ProgramKind::PackedPe);
  if (kind == ProgramKind::PackedElf || kind == ProgramKind::Elf) PutElfHead(&bytes);
  if (kind == ProgramKind::PackedMachO) PutMachOHead(&bytes);
  ScrubMagic(&bytes);

  if (kind == ProgramKind::PackedPe) {
    fixture::HeaderValues values = PackedValues(&random, 9, size);
    FitDataAfter(&values, kPeHeadSize, size);
    const Bytes header = fixture::PackerHeader(values);
    for (size_t i = 0; i < header.size(); ++i) bytes[kPeHeadSize + i] = header[i];
  } else if (kind == ProgramKind::PackedElf || kind == ProgramKind::PackedMachO) {
    const uint8_t format = kind == ProgramKind::PackedMachO ? 34 : 22;
    fixture::HeaderValues values = PackedValues(&random, format, size);
    values.version = 13;
    PutLoaderInfo(&bytes, 0xEC, format, values.originalFileSize);
    const Bytes header = fixture::PackerHeader(values);
    for (size_t i = 0; i < header.size(); ++i) bytes[size - 48 + i] = header[i];
  }

  const bool packed = kind == ProgramKind::PackedPe || kind == ProgramKind::PackedElf ||
                      kind == ProgramKind::PackedMachO;
  char name[64];
  std::snprintf(name, sizeof name, "/programs/p%02u/prog%04u%s",
                (index / 10) % kProgramDirectories, index, pe ? ".exe" : "");
  return WriteFile(root + name, bytes, packed, counts);
}

constexpr uint32_t kOverlayDirectories = 10;
constexpr size_t kOverlay = 1u << 20;

// Overlay file number index: a packed ELF program, then the data appended to it.
bool LayOverlay(const std::string& root, uint32_t index, Counts* counts) {
  Random random = RandomFor(4, index);
  const double spread = static_cast<double>(NextRandom(&random) >> 11) / 9007199254740992.0;
  const size_t program = static_cast<size_t>(65536.0 * std::exp2(6.0 * spread));
  Bytes bytes(program + kOverlay, 0);
  FillRandom(&random, &bytes, 0);
  bytes.resize(program);
  PutElfHead(&bytes);
  bytes.resize(program + kOverlay);
  ScrubMagic(&bytes);
  fixture::HeaderValues values = PackedValues(&random, 22, program);
  values.version = 13;
  PutLoaderInfo(&bytes, 0xEC, 22, values.originalFileSize);
  fixture::PlaceAt(&bytes, program - 48, fixture::PackerHeader(values));
  if (index % 2 == 1) {
    for (const size_t at : {size_t{0xEC}, program - 48}) {
      fixture::PlaceAt(&bytes, at, Bytes{0x10, 0xF0, 0x00, 0x00});
    }
  }
  char name[64];
  std::snprintf(name, sizeof name, "/overlays/o%02u/over%04u", index % kOverlayDirectories,
                index);
  return WriteFile(root + name, bytes, true, counts);
}

void PrintCounts(const char* corpus, const Counts& counts) {
  std::printf("%s %" PRIu64 " %" PRIu64 " %" PRIu64 "\n", corpus, counts.files, counts.packed,
              counts.bytes);
}

constexpr uint32_t kTinyDirectories = 1000;

// Tiny file number index of count.
bool LayTiny(const std::string& root, uint32_t index, uint32_t count, Counts* counts) {
  Random random = RandomFor(3, index);
  const bool packed = index % 10 == 0;
  Bytes bytes(Between(&random, 64, 512), 0);
  FillRandom(&random, &bytes, 0);
  ScrubMagic(&bytes);
  if (packed) {
    const uint8_t format = kPackedFormats[NextRandom(&random) % sizeof(kPackedFormats)];
    fixture::HeaderValues values = PackedValues(&random, format, bytes.size());
    const size_t length = fixture::PackerHeader(values).size();
    const size_t at = Between(&random, 0, static_cast<uint32_t>(bytes.size() - length));
    FitDataAfter(&values, at, bytes.size());
    const Bytes header = fixture::PackerHeader(values);
    for (size_t i = 0; i < header.size(); ++i) bytes[at + i] = header[i];
  }
  const uint32_t perDirectory = (count + kTinyDirectories - 1) / kTinyDirectories;
  char name[64];
  std::snprintf(name, sizeof name, "/tiny/t%03u/f%07u", index / perDirectory, index);
  return WriteFile(root + name, bytes, packed, counts);
}

// The tiny corpus in threads, each laying every threads-th file.
bool LayTinyCorpus(const std::string& root, uint32_t count) {
  const unsigned threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  std::vector<Counts> counts(threads);
  std::vector<char> ok(threads, 1);
  std::vector<std::thread> layers;
  for (unsigned t = 0; t < threads; ++t) {
    layers.emplace_back([&, t] {
      for (uint32_t i = t; i < count && ok[t]; i += threads) {
        ok[t] = LayTiny(root, i, count, &counts[t]);
      }
    });
  }
  Counts total;
  bool all = true;
  for (unsigned t = 0; t < threads; ++t) {
    layers[t].join();
    all = all && ok[t];
    total.files += counts[t].files;
    total.packed += counts[t].packed;
    total.bytes += counts[t].bytes;
  }
  PrintCounts("tiny", total);
  return all;
}

bool MakeDirectories(const std::string& root, const char* corpus, uint32_t count,
                     char letter) {
  for (uint32_t i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/%s/%c%0*u", corpus, letter, count > 100 ? 3 : 2, i);
    std::error_code error;
    std::filesystem::create_directories(root + name, error);
    if (error) {
      std::fprintf(stderr, "pakpeek_scan_corpus: cannot make %s%s: %s\n", root.c_str(), name,
                   error.message().c_str());
      return false;
    }
  }
  return true;
}


}  // namespace

int LayBenchCorpora(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--tiny") == 0) {
    const std::string root = argv[2];
    const uint32_t count = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
    if (!MakeDirectories(root, "tiny", kTinyDirectories, 't')) return 1;
    return LayTinyCorpus(root, count) ? 0 : 1;
  }
  if (argc == 4 && std::strcmp(argv[1], "--overlays") == 0) {
    const std::string root = argv[2];
    const uint32_t count = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
    if (!MakeDirectories(root, "overlays", kOverlayDirectories, 'o')) return 1;
    Counts overlays;
    for (uint32_t i = 0; i < count; ++i) {
      if (!LayOverlay(root, i, &overlays)) return 1;
    }
    PrintCounts("overlays", overlays);
    return 0;
  }
  if (argc < 3 || argc > 4 || argv[1][0] == '-') {
    std::fputs("usage: pakpeek_scan_corpus DIR\n"
               "       pakpeek_scan_corpus DIR SMALL_FILES [PROGRAM_FILES]\n"
               "       pakpeek_scan_corpus --tiny DIR FILES\n"
               "       pakpeek_scan_corpus --overlays DIR FILES\n", stderr);
    return 2;
  }
  const std::string root = argv[1];
  const uint32_t smallFiles = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
  const uint32_t programFiles = argc > 3 ? static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)) : 2000;
  if (!MakeDirectories(root, "small", kSmallDirectories, 'd') ||
      !MakeDirectories(root, "programs", kProgramDirectories, 'p')) {
    return 1;
  }
  Counts small;
  for (uint32_t i = 0; i < smallFiles; ++i) {
    if (!LaySmall(root, i, &small)) return 1;
  }
  Counts programs;
  for (uint32_t i = 0; i < programFiles; ++i) {
    if (!LayProgram(root, i, &programs)) return 1;
  }
  PrintCounts("small", small);
  PrintCounts("programs", programs);
  return 0;
}
