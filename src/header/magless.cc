// The search for headers whose magic was replaced: the offsets whose bytes
// could start one, tested sixteen or more at a time in vectors.
#include "header/judge.h"

#include <string.h>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#endif

#include "header/bytes.h"
#include "header/judging.h"

using judging::kFirstMaglessVersion;
using judging::kLastMaglessVersion;
using judging::WindowOver;

namespace {

// The cheap test of one offset: a version of 10 to 14, a method with a name
// (2 to 10 and 14) and a level byte of 1 to 10.
bool MaglessCodes(uint32_t version, uint32_t method, uint32_t level) {
  return version - kFirstMaglessVersion <= kLastMaglessVersion - kFirstMaglessVersion &&
         (method - 2 <= 8 || method == 14) && level - 1 <= 9;
}

// Sixteen bytes, each lane compared at once (GCC and clang vectors). They
// pass through pointers only: a vector argument or result would change the
// calling convention on a 32-bit target without SSE.
typedef uint8_t Lanes __attribute__((vector_size(16)));

// Lanes of *ok for the offsets p to p + 15 that pass MaglessCodes are non-zero.
void MaglessLanes(const uint8_t* p, Lanes* ok) {
  Lanes version, method, level;
  memcpy(&version, p + 4, sizeof version);
  memcpy(&method, p + 6, sizeof method);
  memcpy(&level, p + 7, sizeof level);
  version -= kFirstMaglessVersion;
  level -= 1;
  const Lanes pastTwo = method - 2;
  *ok = (Lanes)(version <= (kLastMaglessVersion - kFirstMaglessVersion)) &
        ((Lanes)(pastTwo <= 8) | (Lanes)(method == 14)) & (Lanes)(level <= 9);
}

// Whether any of the 64 offsets from p may pass MaglessLanes, by its two
// rarest tests alone (the version and level bytes, reading up to p + 70):
// few blocks of any file pass, and those are tested in full.
bool MaglessInBlock(const uint8_t* p) {
  Lanes any = {};
  for (uint32_t k = 0; k < 64; k += sizeof(Lanes)) {
    Lanes version, level;
    memcpy(&version, p + k + 4, sizeof version);
    memcpy(&level, p + k + 7, sizeof level);
    version -= kFirstMaglessVersion;
    level -= 1;
    any |= (Lanes)(version <= (kLastMaglessVersion - kFirstMaglessVersion)) & (Lanes)(level <= 9);
  }
  uint64_t halves[2];
  memcpy(halves, &any, sizeof halves);
  return (halves[0] | halves[1]) != 0;
}

// The first offset from p, by steps of 64, whose block MaglessInBlock
// passes, or the first at or past stop (where no block fits any more).
uint32_t SkipMaglessBlocks(const uint8_t* bytes, uint32_t p, uint32_t stop) {
  while (p < stop && !MaglessInBlock(bytes + p)) p += 64;
  return p;
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define PAKPEEK_WIDE_SEARCH 1
// SkipMaglessBlocks in 32-byte vectors, where WideVectors says so.
typedef uint8_t WideLanes __attribute__((vector_size(32)));

__attribute__((target("avx2"))) uint32_t SkipMaglessBlocksWide(const uint8_t* bytes, uint32_t p,
                                                               uint32_t stop) {
  for (; p < stop; p += 64) {
    WideLanes any = {};
    for (uint32_t k = 0; k < 64; k += sizeof(WideLanes)) {
      WideLanes version, level;
      memcpy(&version, bytes + p + k + 4, sizeof version);
      memcpy(&level, bytes + p + k + 7, sizeof level);
      version -= kFirstMaglessVersion;
      level -= 1;
      any |= (WideLanes)(version <= (kLastMaglessVersion - kFirstMaglessVersion)) &
             (WideLanes)(level <= 9);
    }
    if (!_mm256_testz_si256((__m256i)any, (__m256i)any)) break;
  }
  return p;
}
#else
#define PAKPEEK_WIDE_SEARCH 0
#endif

bool AnyLane(const Lanes* lanes) {
  uint64_t halves[2];
  memcpy(halves, lanes, sizeof halves);
  return (halves[0] | halves[1]) != 0;
}

}  // namespace

uint32_t NextMaglessCandidate(const uint8_t* bytes, uint32_t count, uint32_t from, uint32_t to) {
  if (to > count) to = count;
  uint32_t p = from;
  // Sixteen offsets a step while the level bytes of all sixteen are in the bytes.
  constexpr uint32_t kReach = 7 + 16;
  // Blocks of 64 offsets are passed at once where their rarest tests
  // fail for all (and their bytes are there); checkedTo ends the block
  // that passed them, tested sixteen at a time.
  constexpr uint32_t kBlockReach = 7 + 64;
  uint32_t checkedTo = p;
#if PAKPEEK_WIDE_SEARCH
  const bool wide = WideVectors();
#endif
  while (p < to && count >= kReach && p <= count - kReach) {
    if (p >= checkedTo && count >= kBlockReach && p <= count - kBlockReach) {
      const uint32_t stop = to < count - kBlockReach + 1 ? to : count - kBlockReach + 1;
#if PAKPEEK_WIDE_SEARCH
      const uint32_t passed =
          wide ? SkipMaglessBlocksWide(bytes, p, stop) : SkipMaglessBlocks(bytes, p, stop);
#else
      const uint32_t passed = SkipMaglessBlocks(bytes, p, stop);
#endif
      if (passed != p) {
        p = passed;
        continue;
      }
      checkedTo = p + 64;
    }
    Lanes ok;
    MaglessLanes(bytes + p, &ok);
    if (AnyLane(&ok)) {
      for (uint32_t lane = 0; lane < 16; ++lane) {
        if (ok[lane] != 0) return p + lane < to ? p + lane : kNoHeader;
      }
    }
    p += 16;
  }
  const ReadWindow w = WindowOver(bytes, count, 0);
  for (; p < to; ++p) {
    if (MaglessCodes(ByteAt(w, p + 4), ByteAt(w, p + 6), ByteAt(w, p + 7))) return p;
  }
  return kNoHeader;
}
