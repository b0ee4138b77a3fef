// A zip split over several files (zip -s): its parts stem.z01, stem.z02
// ... and stem.zip, the last, which holds the directory. Its members run
// across the parts, so it is read from the last part with every part
// before it joined in order, as one stream (the parts' directory offsets
// count from the start of each part: it is read from its local headers);
// the other parts are read there alone.
#include "scan/archive/reader.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "scan/archive/sniff.h"

namespace archive_read {
namespace {

constexpr uint32_t kEndRecord = 22;

// The end record of a zip within the last count bytes of it, or nullptr.
const uint8_t* FindEndRecord(const uint8_t* tail, uint32_t count) {
  if (count < kEndRecord) return nullptr;
  for (uint32_t at = count - kEndRecord + 1; at-- > 0;) {
    if (memcmp(tail + at, "PK\x05\x06", 4) == 0 && at + kEndRecord + Le16(tail + at + 20) <= count) {
      return tail + at;
    }
  }
  return nullptr;
}

// The number of the disk that holds an end record found in tail (each
// part is a disk, the last holding the directory), from the zip64 locator
// before it where the record's own field overflows; 0 for a zip in one
// file.
uint32_t LastDisk(const uint8_t* tail, uint32_t count) {
  const uint8_t* record = FindEndRecord(tail, count);
  if (record == nullptr) return 0;
  const uint32_t disk = Le16(record + 4);
  if (disk != 0xFFFF) return Le16(record + 6) <= disk ? disk : 0;
  const uint32_t at = static_cast<uint32_t>(record - tail);
  if (at < 20 || memcmp(record - 20, "PK\x06\x07", 4) != 0) return 0;
  const uint32_t disks = Le32(record - 20 + 16);
  return disks > 1 ? disks - 1 : 0;
}

// The parts are named after the last one's stem: stem.z01 up to stem.z99,
// then stem.z100 on.
std::string PartName(const std::string& stem, uint32_t number) {
  std::string digits = std::to_string(number);
  if (digits.size() < 2) digits = "0" + digits;
  return stem + ".z" + digits;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The file name after the last separator.
std::string BaseName(const std::string& path) {
  size_t at = path.find_last_of(BackslashSeparates() ? "/\\" : "/");
  return at == std::string::npos ? path : path.substr(at + 1);
}

// The number of a part named stem.zNN, 0 when path names none.
uint32_t PartNumber(const std::string& path, std::string* stem) {
  const size_t dot = path.rfind(".z");
  if (dot == std::string::npos || path.size() - dot < 4 || path.size() - dot > 8) return 0;
  uint32_t number = 0;
  for (size_t k = dot + 2; k < path.size(); ++k) {
    if (path[k] < '0' || path[k] > '9') return 0;
    number = number * 10 + static_cast<uint32_t>(path[k] - '0');
  }
  *stem = path.substr(0, dot);
  return number;
}

// The last disk of the split zip whose last part is at path; 0 when it is
// missing or no split zip.
uint32_t LastDiskOf(const std::string& path) {
  ScanFile file;
  uint64_t size = 0;
  std::string error;
  if (OpenRegular(path, &file, &size, &error) != FsStatus::Ok) return 0;
  const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(size, kEndRecord + 65535));
  std::vector<uint8_t> tail(count);
  uint32_t got = 0;
  const bool read = ReadAt(file, size - count, tail.data(), count, &got, &error) && got == count;
  CloseFile(file);
  return read ? LastDisk(tail.data(), count) : 0;
}

}  // namespace

uint64_t ZipEntriesListed(const uint8_t* tail, uint32_t count) {
  const uint8_t* record = FindEndRecord(tail, count);
  const uint32_t listed = record != nullptr ? Le16(record + 10) : 0;
  return listed == 0xFFFF ? 0 : listed;
}

ZipVolumes::~ZipVolumes() {
  for (const Volume& volume : parts) {
    if (volume.owned) CloseFile(volume.file);
  }
}

ZipParts FindZipVolumes(const std::string& path, ScanFile file, uint64_t size,
                        const uint8_t* head, uint32_t headCount, const uint8_t* tail,
                        uint32_t tailCount, ZipVolumes* volumes) {
  std::string stem;
  const uint32_t number = PartNumber(path, &stem);
  if (number > 0) {
    const std::string last = stem + ".zip";
    if (LastDiskOf(last) >= number) return ZipParts::Part;
    // The first part opens with the split zip's signature: its members are
    // lost without the others.
    if (number == 1 && headCount >= 8 && memcmp(head, "PK\x07\x08PK\x03\x04", 8) == 0) {
      volumes->why = "first part of a split zip whose last part, " + BaseName(last) +
                     ", is not beside it: its members are read from all its parts";
      return ZipParts::Unreadable;
    }
    return ZipParts::None;
  }
  if (!EndsWith(path, ".zip")) return ZipParts::None;
  const uint32_t disks = LastDisk(tail, tailCount);
  if (disks == 0) return ZipParts::None;
  stem = path.substr(0, path.size() - 4);
  uint64_t at = 0;
  for (uint32_t k = 1; k <= disks; ++k) {
    Volume volume;
    std::string error;
    const std::string name = PartName(stem, k);
    if (OpenRegular(name, &volume.file, &volume.size, &error) != FsStatus::Ok) {
      volumes->why = "split zip of " + std::to_string(disks + 1) + " parts: " + BaseName(name) +
                     " cannot be opened (" + error + "); its members are read from all its parts";
      return ZipParts::Unreadable;
    }
    volume.at = at;
    at += volume.size;
    volumes->parts.push_back(volume);
  }
  Volume own;
  own.file = file;
  own.at = at;
  own.size = size;
  own.owned = false;
  volumes->parts.push_back(own);
  volumes->total = at + size;
  return ZipParts::Whole;
}

}  // namespace archive_read
