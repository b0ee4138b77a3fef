// Fuzz target: the scanner's choice of header over the head and tail
// windows, against a plain reference that tries every offset. The first
// input byte picks the layout: odd, a file of kJoinedWindows bytes or fewer
// read whole (the rest of the input); even, a larger file whose size comes
// from the next four bytes and whose two windows are the rest of the input,
// zero-filled. Any difference aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "header/header.h"
#include "scan/inspect.h"

const char* const kFuzzTarget = "pakpeek_fuzz_scan_choice";

namespace {

bool IsMagic(const uint8_t* at) { return memcmp(at, "UPX!", 4) == 0; }

// A header decoded from a copy of exactly the bytes after it, so that a
// read past them would land outside the block.
HeaderFields DecodeAt(const uint8_t* bytes, uint32_t count) {
  const uint32_t length = count < kWindowSize ? count : kWindowSize;
  uint8_t* copy = static_cast<uint8_t*>(malloc(length));
  memcpy(copy, bytes, length);
  const HeaderFields fields = DecodeHeader(ReadWindow{copy, static_cast<uint16_t>(length)}, 0);
  free(copy);
  return fields;
}

struct Reference {
  std::vector<FoundHeader> candidates;
};

void Add(Reference* ref, uint64_t offset, Where where, const uint8_t* bytes, uint32_t count) {
  FoundHeader found;
  found.offset = offset;
  found.where = where;
  found.fields = DecodeAt(bytes, count);
  ref->candidates.push_back(found);
}

const FoundHeader* ReferenceChoice(const Reference& ref) {
  const FoundHeader* chosen = nullptr;
  for (const FoundHeader& c : ref.candidates) {
    if (ChecksumMatches(c.fields)) chosen = &c;
  }
  if (chosen != nullptr) return chosen;
  for (const FoundHeader& c : ref.candidates) {
    if (c.where == Where::Head) return &c;
  }
  for (const FoundHeader& c : ref.candidates) {
    if (c.where == Where::Tail) return &c;
  }
  return nullptr;
}

void Compare(const Reference& ref, const Record& record) {
  const FoundHeader* expected = ReferenceChoice(ref);
  if (expected == nullptr) {
    Require(record.status == Status::NotPacked, "packed without a candidate");
    return;
  }
  Require(record.status == Status::Packed, "not packed with a candidate");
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
  if (data[0] & 1) {
    const uint32_t count = static_cast<uint32_t>(size - 1 < kJoinedWindows ? size - 1 : kJoinedWindows);
    uint8_t* file = static_cast<uint8_t*>(malloc(count > 0 ? count : 1));
    memcpy(file, data + 1, count);
    for (uint32_t p = 0; p + 4 <= count; ++p) {
      if (!IsMagic(file + p)) continue;
      const bool head = p + 4 <= kWindowSize;
      const bool tail = p + kWindowSize >= count;
      if (head || tail) Add(&ref, p, head ? Where::Head : Where::Tail, file + p, count - p);
    }
    ChooseFromWindows(file, count, ScanMode::HeadAndTail, &record);
    free(file);
  } else {
    if (size < 5) return 0;
    uint32_t extra;
    memcpy(&extra, data + 1, 4);
    const uint64_t fileSize = kJoinedWindows + 1 + extra;
    uint8_t* read = static_cast<uint8_t*>(calloc(kJoinedWindows, 1));
    const size_t given = size - 5 < kJoinedWindows ? size - 5 : kJoinedWindows;
    memcpy(read, data + 5, given);
    const uint8_t* tail = read + kWindowSize;
    for (uint32_t p = 0; p + 4 <= kWindowSize; ++p) {
      if (IsMagic(read + p)) Add(&ref, p, Where::Head, read + p, kWindowSize - p);
    }
    for (uint32_t p = 0; p + 4 <= kWindowSize; ++p) {
      if (IsMagic(tail + p)) {
        Add(&ref, fileSize - kWindowSize + p, Where::Tail, tail + p, kWindowSize - p);
      }
    }
    ChooseFromWindows(read, fileSize, ScanMode::HeadAndTail, &record);
    free(read);
  }
  Compare(ref, record);
  return 0;
}
