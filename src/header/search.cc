// The marker test and the search for the header magic in bytes already read.
// Nothing here ends the process, so the scanner shares it.
#include <stddef.h>
#include <string.h>

#include "header/header.h"

// GCC and clang on x86 build a second form of the searches' loops for
// AVX2, taken where the processor has it.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define PAKPEEK_WIDE_SEARCH 1
#include <immintrin.h>
#else
#define PAKPEEK_WIDE_SEARCH 0
#endif

namespace {

constexpr uint8_t kMagic[4] = {0x55, 0x50, 0x58, 0x21};  // "UPX!"
constexpr uint8_t kStubMarker[6] = {0x33, 0x32, 0x53, 0x54, 0x55, 0x42};  // "32STUB"

}  // namespace

bool HasStubMarker(const ReadWindow& window) {
  return window.count >= kStubMarkerOffset + sizeof(kStubMarker) &&
         memcmp(window.bytes + kStubMarkerOffset, kStubMarker, sizeof(kStubMarker)) == 0;
}

bool WideVectors() {
#if PAKPEEK_WIDE_SEARCH
  // A load of what the C runtime's start learned of the processor.
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

namespace {

// Sixteen bytes compared at once (GCC and clang vectors), kept in memory
// and registers only: a vector argument or result would change the calling
// convention on a 32-bit target without SSE.
typedef uint8_t Lanes __attribute__((vector_size(16)));

constexpr uint32_t kBlock = 64;

// Whether any of the kBlock positions from at opens with the magic's first
// two bytes (reading kBlock + 1 bytes): in most bytes neither pair is met,
// and a block is passed in a few instructions.
bool PairInBlock(const uint8_t* at) {
  Lanes hit = {};
  for (uint32_t k = 0; k < kBlock; k += sizeof(Lanes)) {
    Lanes one, two;
    memcpy(&one, at + k, sizeof one);
    memcpy(&two, at + k + 1, sizeof two);
    hit |= (Lanes)(one == kMagic[0]) & (Lanes)(two == kMagic[1]);
  }
  uint64_t halves[2];
  memcpy(halves, &hit, sizeof halves);
  return (halves[0] | halves[1]) != 0;
}

// The first block from at, by steps of kBlock, that PairInBlock passes, or
// the first where fewer than kBlock positions up to last remain.
const uint8_t* SkipPairless(const uint8_t* at, const uint8_t* last) {
  while (last - at >= static_cast<ptrdiff_t>(kBlock - 1) && !PairInBlock(at)) at += kBlock;
  return at;
}

#if PAKPEEK_WIDE_SEARCH
// SkipPairless in 32-byte vectors.
typedef uint8_t WideLanes __attribute__((vector_size(32)));

__attribute__((target("avx2"))) const uint8_t* SkipPairlessWide(const uint8_t* at,
                                                                 const uint8_t* last) {
  for (; last - at >= static_cast<ptrdiff_t>(kBlock - 1); at += kBlock) {
    WideLanes one, two, three, four;
    memcpy(&one, at, sizeof one);
    memcpy(&two, at + 1, sizeof two);
    memcpy(&three, at + 32, sizeof three);
    memcpy(&four, at + 33, sizeof four);
    const WideLanes hit = ((WideLanes)(one == kMagic[0]) & (WideLanes)(two == kMagic[1])) |
                          ((WideLanes)(three == kMagic[0]) & (WideLanes)(four == kMagic[1]));
    if (!_mm256_testz_si256((__m256i)hit, (__m256i)hit)) break;
  }
  return at;
}
#endif

bool MagicAt(const uint8_t* at) {
  return at[0] == kMagic[0] && at[1] == kMagic[1] && at[2] == kMagic[2] && at[3] == kMagic[3];
}

}  // namespace

uint32_t FindMagicFrom(const ReadWindow& window, uint32_t from) {
  if (window.count < sizeof(kMagic) || from > window.count - sizeof(kMagic)) return kNoHeader;
  // Positions up to count - 4 can hold the whole magic. Whole blocks are
  // passed by their first two bytes, many at a time; the rest as memchr
  // finds each first byte, and only there are the other three compared.
  const uint8_t* const first = window.bytes;
  const uint8_t* const last = first + (window.count - sizeof(kMagic));
  const uint8_t* at = first + from;
#if PAKPEEK_WIDE_SEARCH
  const bool wide = WideVectors();
#endif
  for (;; at += kBlock) {
#if PAKPEEK_WIDE_SEARCH
    at = wide ? SkipPairlessWide(at, last) : SkipPairless(at, last);
#else
    at = SkipPairless(at, last);
#endif
    if (last - at < static_cast<ptrdiff_t>(kBlock - 1)) break;
    for (const uint8_t* in = at; in < at + kBlock; ++in) {
      if (MagicAt(in)) return static_cast<uint32_t>(in - first);
    }
  }
  for (; at <= last; ++at) {
    at = static_cast<const uint8_t*>(memchr(at, kMagic[0], static_cast<size_t>(last - at) + 1));
    if (at == nullptr) break;
    if (at[1] == kMagic[1] && at[2] == kMagic[2] && at[3] == kMagic[3]) {
      return static_cast<uint32_t>(at - first);
    }
  }
  return kNoHeader;
}

uint32_t FindMagic(const ReadWindow& window) { return FindMagicFrom(window, 0); }
