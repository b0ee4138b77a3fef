// Inside the judgement of headers (judge.cc, traits.cc, magless.cc): the
// versions a header found without its magic may have, reads of a file's
// first bytes in its byte order, and whether a program was cut off.
#ifndef PAKPEEK_HEADER_JUDGING_H_
#define PAKPEEK_HEADER_JUDGING_H_

#include <stdint.h>

#include "header/bytes.h"
#include "header/header.h"
#include "header/judge.h"

namespace judging {

// The versions a header found without its magic may have.
constexpr uint8_t kFirstMaglessVersion = 10;
constexpr uint8_t kLastMaglessVersion = 14;

// A window over bytes[at, count), at most kWindowSize bytes of it.
inline ReadWindow WindowOver(const uint8_t* bytes, uint32_t count, uint32_t at) {
  const uint32_t left = at < count ? count - at : 0;
  return ReadWindow{const_cast<uint8_t*>(bytes + (at < count ? at : count)),
                    static_cast<uint16_t>(left < kWindowSize ? left : kWindowSize)};
}

inline uint32_t Read32(const ReadWindow& w, uint32_t at, bool bigEndian) {
  return bigEndian ? ReadBe32(w, at) : ReadLe32(w, at);
}

inline uint32_t Read16(const ReadWindow& w, uint32_t at, bool bigEndian) {
  return bigEndian ? (ByteAt(w, at) << 8) | ByteAt(w, at + 1) : ReadLe16(w, at);
}

// A Windows or DOS program's packed data follows its header in the file:
// in a file that is that program, data that runs past the file's end, or
// sections or a load image that its own tables end past it, were cut off.
bool ProgramCut(const HeaderFields& f, const FileTraits& traits, uint64_t offset);

}  // namespace judging

#endif  // PAKPEEK_HEADER_JUDGING_H_
