// Fuzz target: the scanner's choice of header over the head and tail
// windows, with and without their magic, against a plain reference that
// decodes and judges at every offset. The first input byte picks the layout:
// odd, a file of kJoinedWindows bytes or fewer read whole (the rest of the
// input); even, a larger file whose size comes from the next four bytes and
// whose two windows are the rest of the input, zero-filled; its bit 1 picks
// --deep. Any difference aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "header/header.h"
#include "header/judge.h"
#include "scan/inspect.h"

const char* const kFuzzTarget = "pakpeek_fuzz_scan_choice";

namespace {

bool IsMagic(const uint8_t* at) { return memcmp(at, "UPX!", 4) == 0; }

// The choice of a plain reference: every offset tried, each decoded from
// the bytes after it (at most a window's worth) and judged.
struct Reference {
  FileTraits traits;
  bool anySound = false, anyDamaged = false;
  FoundHeader sound, damaged;
};

// Tries offset p of bytes[0, count), which stand at file offset base, as a
// magic candidate and, where the magic-less search looks (magicless), as a
// header without its magic.
void Try(Reference* ref, const uint8_t* bytes, uint32_t count, uint32_t p, uint64_t base,
         bool magicless) {
  const bool magic = p + 4 <= count && IsMagic(bytes + p);
  if (!magic && !magicless) return;
  FoundHeader found;
  found.offset = base + p;
  found.where = WhereOf(found.offset, ref->traits.size);
  if (found.where == Where::Body) return;
  const uint32_t length = count - p < kWindowSize ? count - p : kWindowSize;
  const ReadWindow window{const_cast<uint8_t*>(bytes + p), static_cast<uint16_t>(length)};
  found.fields = DecodeHeader(window, 0);
  HeaderChecks checks = CheckInFile(window, found.fields, found.offset, ref->traits);
  if (magic) CheckOneEdit(window, found.fields, found.offset, ref->traits, &checks);
  const bool fits = magic || FitsWithoutMagic(window, found.fields, ref->traits, found.offset);
  if (IsSound(checks) && fits) {
    if (!ref->anySound || found.offset >= ref->sound.offset) ref->sound = found;
    ref->anySound = true;
  } else if (magic && IsDamaged(checks, found.fields) &&
             (!ref->anyDamaged || found.offset < ref->damaged.offset)) {
    ref->damaged = found;
    ref->anyDamaged = true;
  }
}

void Compare(const Reference& ref, const Record& record) {
  const FoundHeader* expected = ref.anySound ? &ref.sound : ref.anyDamaged ? &ref.damaged : nullptr;
  if (expected == nullptr) {
    Require(record.status == Status::NotPacked ||
                (record.status == Status::Tampered && !record.hasHeader) ||
                (record.status == Status::Damaged && record.damage == Damage::HeaderMissing &&
                 !record.hasHeader),
            "a header without a sound or damaged candidate");
    return;
  }
  if (ref.anySound) {
    Require(record.status == Status::Packed || record.status == Status::Tampered,
            "a sound candidate not taken");
  } else {
    Require(record.status == Status::Damaged, "a damaged candidate not taken");
  }
  Require(record.hasHeader, "no header with a candidate");
  Require(record.header.offset == expected->offset, "another offset chosen");
  Require(record.header.where == expected->where, "another window named");
  Require(SameFields(record.header.fields, expected->fields),
          "fields differ from a decode of the same bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Reference ref;
  Record record;
  // Bit 1 of the first byte: --deep, the magic-less search over both whole windows.
  const ScanMode mode = data[0] & 2 ? ScanMode::Deep : ScanMode::HeadAndTail;
  const uint32_t edge = mode == ScanMode::Deep ? kWindowSize : kMaglessEdge;
  if (data[0] & 1) {
    const uint32_t count = static_cast<uint32_t>(size - 1 < kJoinedWindows ? size - 1 : kJoinedWindows);
    uint8_t* file = static_cast<uint8_t*>(malloc(count > 0 ? count : 1));
    memcpy(file, data + 1, count);
    ref.traits = TraitsOf(file, count < kWindowSize ? count : kWindowSize, count);
    for (uint32_t p = 0; p < count; ++p) {
      Try(&ref, file, count, p, 0, p < edge || p + edge >= count);
    }
    if (count >= kMinInput) ChooseFromWindows(file, count, mode, &record);
    free(file);
    if (count < kMinInput) return 0;
  } else {
    if (size < 5) return 0;
    uint32_t extra;
    memcpy(&extra, data + 1, 4);
    const uint64_t fileSize = kJoinedWindows + 1 + extra;
    uint8_t* read = static_cast<uint8_t*>(calloc(kJoinedWindows, 1));
    const size_t given = size - 5 < kJoinedWindows ? size - 5 : kJoinedWindows;
    memcpy(read, data + 5, given);
    const uint8_t* tail = read + kWindowSize;
    ref.traits = TraitsOf(read, kWindowSize, fileSize);
    for (uint32_t p = 0; p < kWindowSize; ++p) Try(&ref, read, kWindowSize, p, 0, p < edge);
    for (uint32_t p = 0; p < kWindowSize; ++p) {
      Try(&ref, tail, kWindowSize, p, fileSize - kWindowSize, p + edge >= kWindowSize);
    }
    ChooseFromWindows(read, fileSize, mode, &record);
    free(read);
  }
  Compare(ref, record);
  return 0;
}
