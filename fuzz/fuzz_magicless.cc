// Fuzz target: the judgement and the search for headers without their magic
// on bytes held in a heap block of exactly their length, so that a read past
// them is caught. The search must stop exactly where a byte-by-byte test of
// the version, method and level bytes does, from any start to any end; the
// first two input bytes pick them. Any difference aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"
#include "header/header.h"
#include "header/judge.h"

const char* const kFuzzTarget = "pakpeek_fuzz_magicless";

namespace {

// The cheap test at one offset, one byte at a time; bytes past count read as 0.
bool PlainCodes(const uint8_t* bytes, uint32_t count, uint32_t p) {
  const auto at = [&](uint32_t k) { return p + k < count ? bytes[p + k] : 0u; };
  const uint32_t version = at(4), method = at(6), level = at(7);
  return version >= 10 && version <= 14 && ((method >= 2 && method <= 10) || method == 14) &&
         level >= 1 && level <= 10;
}

uint32_t PlainNext(const uint8_t* bytes, uint32_t count, uint32_t from, uint32_t to) {
  for (uint32_t p = from; p < to && p < count; ++p) {
    if (PlainCodes(bytes, count, p)) return p;
  }
  return kNoHeader;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 2 + kWindowSize) return 0;
  const uint32_t count = static_cast<uint32_t>(size - 2);
  uint8_t* bytes = static_cast<uint8_t*>(malloc(count > 0 ? count : 1));
  memcpy(bytes, data + 2, count);
  const uint32_t from = count > 0 ? data[0] % (count + 1) : 0;
  const uint32_t to = count > 0 ? from + data[1] % (count + 1) : data[1];

  // Every candidate of the search, one after the other, as the scanner walks them.
  uint32_t plain = PlainNext(bytes, count, from, to);
  for (uint32_t at = NextMaglessCandidate(bytes, count, from, to);; ) {
    Require(at == plain, "the search and the byte-by-byte test disagree");
    if (at == kNoHeader) break;
    at = NextMaglessCandidate(bytes, count, at + 1, to);
    plain = PlainNext(bytes, count, plain + 1, to);
  }

  // The judgement of a header at every offset, and the early block, read only these bytes.
  const FileTraits traits = TraitsOf(bytes, count, count);
  for (uint32_t p = 0; p < count; ++p) {
    const uint32_t left = count - p < kWindowSize ? count - p : kWindowSize;
    const ReadWindow window{bytes + p, static_cast<uint16_t>(left)};
    const HeaderFields fields = DecodeHeader(window, 0);
    const HeaderChecks checks = CheckInFile(window, fields, p, traits);
    if (IsSound(checks) && FitsWithoutMagic(window, fields, traits, p)) {
      Require(PlainCodes(bytes, count, p), "a sound header the search would pass over");
      EarlyBlockOf(bytes, count, fields, p);
    }
  }
  LoneEarlyBlock(bytes, count, traits);
  free(bytes);
  return 0;
}
