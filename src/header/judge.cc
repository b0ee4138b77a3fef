// Judging decoded headers: the checks of a header, the early block of ELF
// and Mach-O files, and the packer's release that a file names.
#include "header/judge.h"

#include <string.h>

#include "header/bytes.h"
#include "header/judging.h"

using judging::kFirstMaglessVersion;
using judging::kLastMaglessVersion;
using judging::ProgramCut;
using judging::Read16;
using judging::Read32;
using judging::WindowOver;

namespace {

// A lone early block lies at this alignment; with its magic replaced, at
// most this far past the ELF program headers or the Mach-O load commands.
constexpr uint32_t kEarlyAlign = 4;
constexpr uint32_t kReplacedSlack = 64;
constexpr uint64_t kMostExpansion = 256;

bool Named(const char* name) { return name[0] != '?'; }

// True, with checks->repaired the fields it decodes to, when the header in
// copy (which w shows) is sound in the file with its byte at set to value;
// copy is left as it was.
bool SoundWith(uint8_t* copy, const ReadWindow& w, uint32_t at, uint32_t value,
               uint64_t offset, const FileTraits& traits, HeaderChecks* checks) {
  const uint8_t was = copy[at];
  copy[at] = static_cast<uint8_t>(value);
  const HeaderFields edited = DecodeHeader(w, 0);
  const bool sound = IsSound(CheckInFile(w, edited, offset, traits));
  copy[at] = was;
  if (sound) {
    checks->oneEditAway = true;
    checks->repaired = edited;
  }
  return sound;
}

// The format byte of a header (with its magic).
constexpr uint32_t kFormatAt = 5;

// True, as SoundWith, for some value of the format byte of the header in
// copy. The format picks the header's length and so where its checksum
// lies: for each length (22, 27, 32), only the value that makes that
// checksum hold, when it is a format of that length, is tried.
bool SoundWithFormat(uint8_t* copy, const ReadWindow& w, uint8_t version, uint64_t offset,
                     const FileTraits& traits, HeaderChecks* checks) {
  static constexpr uint32_t kLengths[] = {22, 27, 32};
  for (const uint32_t length : kLengths) {
    uint32_t sum = 0;
    for (uint32_t at = 4; at + 1 < length; ++at) {
      if (at != kFormatAt) sum += copy[at];
    }
    for (uint32_t value = (copy[length - 1] + 251u - sum % 251u) % 251u; value <= 255;
         value += 251) {
      if (value != copy[kFormatAt] && HeaderSize(version, static_cast<uint8_t>(value)) == length &&
          SoundWith(copy, w, kFormatAt, value, offset, traits, checks)) {
        return true;
      }
    }
  }
  return false;
}

bool IsDigit(uint8_t byte) { return byte >= '0' && byte <= '9'; }

// The release "N.NN" or "NN.NN" that ends just before bytes[end] (which is
// within count), copied into out, when nothing numeric runs on before it.
bool ReleaseEndingAt(const uint8_t* bytes, uint32_t end, char* out) {
  if (end < 4 || !IsDigit(bytes[end - 1]) || !IsDigit(bytes[end - 2]) || bytes[end - 3] != '.' ||
      !IsDigit(bytes[end - 4])) {
    return false;
  }
  uint32_t start = end - 4;
  if (start > 0 && IsDigit(bytes[start - 1])) --start;
  if (start > 0 && (IsDigit(bytes[start - 1]) || bytes[start - 1] == '.')) return false;
  memcpy(out, bytes + start, end - start);
  out[end - start] = '\0';
  return true;
}

}  // namespace

HeaderChecks CheckHeader(const ReadWindow& header, const HeaderFields& f, uint64_t offset,
                         uint64_t fileSize) {
  HeaderChecks checks;
  const uint32_t levelByte = ByteAt(header, 7);
  checks.codesInUse = f.version >= 1 && Named(FormatName(f.format, false)) &&
                      Named(MethodName(f.method)) &&
                      (f.version < 10 || (levelByte >= 1 && levelByte <= 10));
  checks.checksumOk = f.version < 10 || f.storedChecksum == f.computedChecksum;
  const int64_t compressed = f.compressedLength;
  const int64_t uncompressed = f.uncompressedLength;
  const int64_t original = f.originalFileSize;
  const uint64_t size = fileSize;
  checks.lengthsFit = offset <= size && f.headerSize <= size - offset && compressed > 0 &&
                      compressed <= uncompressed && original > 0 &&
                      static_cast<uint64_t>(compressed) <= size &&
                      static_cast<uint64_t>(original) <= kMostExpansion * size;
  return checks;
}

HeaderChecks CheckInFile(const ReadWindow& header, const HeaderFields& fields, uint64_t offset,
                         const FileTraits& traits) {
  HeaderChecks checks = CheckHeader(header, fields, offset, traits.size);
  if (ProgramCut(fields, traits, offset)) checks.lengthsFit = false;
  return checks;
}

bool IsSound(const HeaderChecks& checks) {
  return checks.codesInUse && checks.checksumOk && checks.lengthsFit;
}

void CheckOneEdit(const ReadWindow& header, const HeaderFields& fields, uint64_t offset,
                  const FileTraits& traits, HeaderChecks* checks) {
  // Codes in use with the checksum holding, or with the lengths fitting,
  // are damage already (or none); below version 10 no checksum vouches
  // for an edit.
  if (fields.version < 10 || checks->checksumOk ||
      (checks->codesInUse && checks->lengthsFit)) {
    return;
  }
  constexpr uint32_t kLongest = 32;
  const uint32_t size = fields.headerSize;
  if (size < 10 || size > kLongest) return;
  uint8_t copy[kLongest] = {};
  const uint32_t count = header.count < kLongest ? header.count : kLongest;
  memcpy(copy, header.bytes, count);
  const ReadWindow w{copy, static_cast<uint16_t>(count)};
  // With codes not in use, the edited byte is the one code out of use;
  // with two of them out of use no one edit makes the header sound.
  uint32_t first = kFormatAt, last = size - 2;
  if (!checks->codesInUse) {
    const bool format = !Named(FormatName(copy[kFormatAt], false));
    const bool method = !Named(MethodName(copy[kFormatAt + 1]));
    const bool level = copy[kFormatAt + 2] < 1 || copy[kFormatAt + 2] > 10;
    if (format + method + level != 1) return;
    first = last = kFormatAt + (format ? 0 : method ? 1 : 2);
  }
  if (first == kFormatAt && SoundWithFormat(copy, w, fields.version, offset, traits, checks)) {
    return;
  }
  // Any later byte: the change of its value that makes the sum come out
  // as stored.
  const uint32_t delta = (fields.storedChecksum + 251u - fields.computedChecksum % 251u) % 251u;
  for (uint32_t k = first > kFormatAt ? first : kFormatAt + 1; k <= last && k < count; ++k) {
    const uint8_t was = copy[k];
    for (uint32_t value = (was + delta) % 251u; value <= 255; value += 251) {
      if (value != was && SoundWith(copy, w, k, value, offset, traits, checks)) return;
    }
  }
}

bool IsDamaged(const HeaderChecks& checks, const HeaderFields& fields) {
  if (fields.version < 10 || IsSound(checks)) return false;
  if (!checks.codesInUse) return checks.oneEditAway;
  return checks.checksumOk || checks.lengthsFit || checks.oneEditAway;
}

bool IsMagicAt(const uint8_t* bytes, uint32_t count, uint32_t at) {
  return at <= count && count - at >= 4 && memcmp(bytes + at, "UPX!", 4) == 0;
}

EarlyBlock EarlyBlockOf(const uint8_t* head, uint32_t count, const HeaderFields& header,
                        uint64_t headerOffset) {
  EarlyBlock found;
  if (!HasEarlyBlock(header.format)) return found;
  const bool bigEndian = LayoutOf(header.format) == LayoutClass::Big32;
  const uint32_t original = static_cast<uint32_t>(header.originalFileSize);
  uint64_t end = count < kEarlyReach ? count : kEarlyReach;
  if (end > headerOffset) end = headerOffset;
  const ReadWindow w = WindowOver(head, count, 0);
  EarlyBlock replaced;
  for (uint32_t at = 0; at + kEarlyBlockSize <= end; ++at) {
    if (head[at + 6] != header.version || head[at + 7] != header.format) continue;
    const uint32_t blockOriginal = Read32(w, at + 12, bigEndian);
    const uint32_t blockSize = Read32(w, at + 16, bigEndian);
    const bool zeroed = blockOriginal == 0 || blockSize == 0;
    EarlyBlock block;
    block.found = true;
    block.offset = at;
    memcpy(block.magic, head + at, 4);
    block.sizesZeroed = zeroed;
    if (IsMagicAt(head, count, at)) return block;
    // With the magic gone, the original size, or both sizes zeroed behind
    // a length, must say that this is the block.
    const uint32_t length = Read16(w, at + 4, bigEndian);
    if (!replaced.found &&
        ((original != 0 && blockOriginal == original) ||
         (length != 0 && blockOriginal == 0 && blockSize == 0))) {
      replaced = block;
      replaced.magicReplaced = true;
    }
  }
  return replaced;
}

EarlyBlock LoneEarlyBlock(const uint8_t* head, uint32_t count, const FileTraits& traits) {
  EarlyBlock found;
  if (traits.earlyFrom == 0) return found;
  // The packer's loader reads the block from the file's first page, which
  // also holds the program headers or load commands and what the stub puts
  // after them (notes, a loader): past them within the first 4096 bytes,
  // the smallest page of every target, at a 4-byte boundary, as its 32-bit
  // fields and the tables before it are aligned. A block whose magic is
  // gone has nothing but its fields to vouch for it: only right after the
  // tables is it believed.
  const uint32_t end = count < kEarlyReach ? count : kEarlyReach;
  const uint32_t nearEnd = traits.earlyFrom + kReplacedSlack;
  const ReadWindow w = WindowOver(head, count, 0);
  const uint32_t from = (traits.earlyFrom + kEarlyAlign - 1) / kEarlyAlign * kEarlyAlign;
  for (uint32_t at = from; at + kEarlyBlockSize <= end; at += kEarlyAlign) {
    if (at > nearEnd && !IsMagicAt(head, count, at)) continue;
    const uint8_t version = head[at + 6];
    if (version < kFirstMaglessVersion || version > kLastMaglessVersion) continue;
    const uint8_t format = head[at + 7];
    if (!HasEarlyBlock(format) || !FormatFitsFile(format, traits)) continue;
    const bool bigEndian = LayoutOf(format) == LayoutClass::Big32;
    const uint32_t length = Read16(w, at + 4, bigEndian);
    const uint64_t original = Read32(w, at + 12, bigEndian);
    const uint64_t blockSize = Read32(w, at + 16, bigEndian);
    // A block is never larger than the whole.
    if (length == 0 || original > kMostExpansion * traits.size || blockSize == 0 ||
        blockSize > original) {
      continue;
    }
    found.found = true;
    found.offset = at;
    memcpy(found.magic, head + at, 4);
    found.magicReplaced = !IsMagicAt(head, count, at);
    found.version = version;
    found.format = format;
    found.originalSize = static_cast<uint32_t>(original);
    return found;
  }
  return found;
}

bool OutgrowsFile(const EarlyBlock& block, const FileTraits& traits) {
  return block.originalSize > traits.size;
}

bool MatchesEarlyBlock(const HeaderFields& fields, const EarlyBlock& block) {
  return fields.version == block.version && fields.format == block.format &&
         static_cast<uint32_t>(fields.originalFileSize) == block.originalSize;
}

bool ReleaseBefore(const uint8_t* bytes, uint32_t count, uint32_t at, char* out) {
  return at >= 1 && at <= count && bytes[at - 1] == 0 && ReleaseEndingAt(bytes, at - 1, out);
}

bool BannerRelease(const uint8_t* bytes, uint32_t count, char* out) {
  static constexpr char kBanner[] = "$Id: UPX ";
  constexpr uint32_t kBannerLength = sizeof kBanner - 1;
  bool named = false;
  for (uint32_t at = 0; at + kBannerLength <= count; ++at) {
    const void* hit = memchr(bytes + at, '$', count - at);
    if (hit == nullptr) break;
    at = static_cast<uint32_t>(static_cast<const uint8_t*>(hit) - bytes);
    if (at + kBannerLength > count || memcmp(bytes + at, kBanner, kBannerLength) != 0) continue;
    // The release runs to the next space: "3.96" or "10.01", nothing else.
    const uint32_t from = at + kBannerLength;
    uint32_t end = from;
    while (end < count && end - from <= kReleaseRoom && bytes[end] != ' ') ++end;
    char release[kReleaseRoom + 1];
    if (end >= count || bytes[end] != ' ' || !ReleaseEndingAt(bytes, end, release) ||
        strlen(release) != end - from) {
      continue;
    }
    if (named && strcmp(release, out) != 0) return false;
    memcpy(out, release, sizeof release);
    named = true;
  }
  return named;
}
