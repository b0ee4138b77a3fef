// Fuzz target: an archive member's stream and its record. The stream (the
// input after two bytes, repeated up to four times so that it reaches past
// both windows) is fed in pieces of sizes drawn from the first byte; its
// laid windows must equal the same bytes read as a file, the choice over
// them must equal the choice over the file's, and --whole over the pieces
// must find what --whole over one piece finds. The record of a member
// named by the input's bytes (cut at the second byte's value) must then
// print as one JSON object whose member list, and its base64 twins, give
// the names back, and as one text line with no raw control byte.
//
// The input after two bytes is then read as an archive file, as -z reads
// one (the seeds are archives of every format the reader takes, laid by
// fuzz/archive_seeds.sh): it must end, in bounded time and memory, with
// every member's record printable, named below the file, never with a
// crash, a hang (libFuzzer's -timeout) or an exception.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "scan/archive/archive.h"
#include "scan/archive/stream.h"
#include "scan/context.h"
#include "scan/inspect.h"
#include "scan/print/print.h"

const char* const kFuzzTarget = "pakpeek_fuzz_archive_stream";

namespace {

using Bytes = std::vector<uint8_t>;

Bytes AsRead(const Bytes& file) {
  if (file.size() <= kJoinedWindows) return file;
  Bytes read(file.begin(), file.begin() + kWindowSize);
  read.insert(read.end(), file.end() - kWindowSize, file.end());
  return read;
}

// Piece sizes from 1 to about 200000, from a small generator seeded by the input.
struct Pieces {
  uint32_t state;
  size_t Next() {
    state = state * 1103515245u + 12345u;
    const uint32_t pick = state >> 16;
    switch (pick & 3) {
      case 0:
        return 1 + (pick >> 2) % 16;
      case 1:
        return 1 + (pick >> 2) % 4096;
      case 2:
        return 65528 + (pick >> 2) % 16;
      default:
        return 1 + (pick >> 2) % 200000;
    }
  }
};

template <typename Feed>
void InPieces(const Bytes& stream, uint8_t seed, Feed feed) {
  Pieces pieces{seed};
  for (size_t at = 0; at < stream.size();) {
    const size_t count = std::min(pieces.Next(), stream.size() - at);
    feed(stream.data() + at, count);
    at += count;
  }
}

void SameChoice(const Record& a, const Record& b, const char* what) {
  Require(a.status == b.status, what);
  if (a.status != Status::Packed) return;
  Require(a.header.offset == b.header.offset && a.header.where == b.header.where, what);
  Require(SameFields(a.header.fields, b.header.fields), what);
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string FromBase64(const std::string& text) {
  std::string out;
  uint32_t group = 0;
  int bits = 0;
  for (char c : text) {
    const int value = Base64Value(c);
    if (value < 0) continue;
    group = (group << 6) | static_cast<uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((group >> bits) & 0xFF));
    }
  }
  return out;
}

void CheckPrinted(const Record& record) {
  const ScanContext plain;
  std::string json;
  PrinterFor(Format::Json).record(plain, record, &json);
  Require(!json.empty() && json.back() == '\n' && json.find('\n') == json.size() - 1,
          "JSON record is not one line");
  const nlohmann::json parsed = nlohmann::json::parse(json, nullptr, false);
  Require(!parsed.is_discarded() && parsed.is_object(), "JSON record does not parse");
  Require(parsed["member"].is_array() && parsed["member"].size() == record.member.size(),
          "member list of another length");
  const bool twins = parsed.contains("member_bytes");
  for (size_t k = 0; k < record.member.size(); ++k) {
    if (twins) {
      Require(FromBase64(parsed["member_bytes"][k].get<std::string>()) == record.member[k],
              "member_bytes does not give the name back");
    } else {
      Require(parsed["member"][k].get<std::string>() == record.member[k],
              "member name changed without member_bytes");
    }
  }
  std::string text;
  PrinterFor(Format::Text).record(plain, record, &text);
  for (size_t k = 0; k + 1 < text.size(); ++k) {
    const unsigned char c = static_cast<unsigned char>(text[k]);
    Require(c >= 0x20 && c != 0x7F, "raw control byte in a text line");
  }
  Require(!text.empty() && text.back() == '\n', "text line without its end");
}

// The archive's bytes in a file of memory, opened once and rewritten for
// each input.
ScanFile ArchiveFile(const uint8_t* data, size_t size) {
  static const int fd = memfd_create("archive", 0);
  Require(fd >= 0 && ftruncate(fd, 0) == 0, "no memory file");
  for (size_t at = 0; at < size;) {
    const ssize_t wrote = pwrite(fd, data + at, size - at, static_cast<off_t>(at));
    Require(wrote > 0, "memory file not written");
    at += static_cast<size_t>(wrote);
  }
  return ScanFile{fd};
}

// -z's settings in mode.
ScanContext ArchivesIn(ScanMode mode) {
  ScanContext scan;
  scan.mode = mode;
  scan.archives.enabled = true;
  scan.archives.passwords = {"wrong", "infected"};
  // Enough for every seed; a bomb is cut off early.
  scan.archives.maxExpand = 32u << 20;
  return scan;
}

void ReadAsArchive(const uint8_t* data, size_t size, uint8_t seed) {
  // The reader's library, loaded as -z loads it on the command line.
  static const bool ready = [] {
    std::string why;
    return ArchivesReady(&why);
  }();
  Require(ready, "libarchive cannot be loaded");
  static const ScanContext byDefault = ArchivesIn(ScanMode::HeadAndTail);
  static const ScanContext whole = ArchivesIn(ScanMode::Whole);
  static InspectBuffer buffer;
  Record file;
  file.path = "archive.bin";
  file.status = Status::NotPacked;
  InspectArchive(seed & 4 ? whole : byDefault, ArchiveFile(data, size), size, nullptr, &buffer,
                 &file);
  for (const Record& member : file.members) {
    Require(member.path == file.path && !member.member.empty(), "member not named below its file");
    Require(member.members.empty(), "members held by a member");
    CheckPrinted(member);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t seed = data[0];
  const uint8_t cut = data[1];
  Bytes stream;
  for (int copy = 0; copy <= (seed >> 6); ++copy)
    stream.insert(stream.end(), data + 2, data + size);

  // The windows, and the choice over them.
  StreamWindows windows;
  StartStream(&windows, true, seed & 2 ? stream.size() : kUnknownSize);
  InPieces(stream, seed,
           [&](const uint8_t* bytes, size_t count) { FeedStream(&windows, bytes, count); });
  Require(windows.total == stream.size(), "stream length lost");
  Bytes laid(kJoinedWindows);
  const uint32_t count = LayWindows(windows, laid.data());
  laid.resize(count);
  const Bytes read = AsRead(stream);
  Require(laid == read, "laid windows differ from a file's read");
  Record fromStream, fromFile;
  ChooseFromWindows(laid.data(), stream.size(), ScanMode::HeadAndTail, &fromStream);
  ChooseFromWindows(read.data(), stream.size(), ScanMode::HeadAndTail, &fromFile);
  SameChoice(fromStream, fromFile, "choice over the stream's windows differs");

  // --whole in pieces against one piece.
  WholeSearch pieces, whole;
  Record inPieces, inOne;
  StartWhole(&pieces, seed & 1 ? stream.size() : kUnknownSize, kChunkSize);
  StartWhole(&whole, seed & 1 ? stream.size() : kUnknownSize, kChunkSize);
  InPieces(stream, static_cast<uint8_t>(seed + 1),
           [&](const uint8_t* bytes, size_t n) { FeedWhole(&pieces, bytes, n, &inPieces); });
  FeedWhole(&whole, stream.data(), stream.size(), &inOne);
  FinishWhole(&pieces, &inPieces);
  FinishWhole(&whole, &inOne);
  SameChoice(inPieces, inOne, "--whole in pieces differs");
  Require(inPieces.candidates.size() == inOne.candidates.size(), "--whole candidates differ");
  for (size_t k = 0; k < inOne.candidates.size(); ++k) {
    Require(inPieces.candidates[k].offset == inOne.candidates[k].offset,
            "--whole candidate offsets differ");
  }

  // The member's record, named by the input.
  Record member = fromStream;
  member.path = "archive.zip";
  member.sizeKnown = true;
  member.size = stream.size();
  std::string name;
  for (size_t k = 2; k < size && k < 2 + 1024 && member.member.size() < 4; ++k) {
    if (data[k] == cut) {
      member.member.push_back(name);
      name.clear();
    } else {
      name.push_back(static_cast<char>(data[k]));
    }
  }
  member.member.push_back(name);
  CheckPrinted(member);

  ReadAsArchive(data + 2, size - 2, seed);
  return 0;
}
