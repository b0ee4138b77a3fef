// Bounds-checked reads of window bytes by width and byte order.
#ifndef PAKPEEK_HEADER_BYTES_H_
#define PAKPEEK_HEADER_BYTES_H_

#include <stdint.h>

#include "header/header.h"

// A byte of the window, or 0 past the bytes read.
inline uint32_t ByteAt(const ReadWindow& w, uint32_t at) {
  return at < w.count ? w.bytes[at] : 0u;
}

inline uint32_t ReadLe16(const ReadWindow& w, uint32_t at) {
  return ByteAt(w, at) | (ByteAt(w, at + 1) << 8);
}

inline uint32_t ReadLe24(const ReadWindow& w, uint32_t at) {
  return ByteAt(w, at) | (ByteAt(w, at + 1) << 8) | (ByteAt(w, at + 2) << 16);
}

inline uint32_t ReadLe32(const ReadWindow& w, uint32_t at) {
  return ByteAt(w, at) | (ByteAt(w, at + 1) << 8) |
         (ByteAt(w, at + 2) << 16) | (ByteAt(w, at + 3) << 24);
}

inline uint32_t ReadBe32(const ReadWindow& w, uint32_t at) {
  return (ByteAt(w, at) << 24) | (ByteAt(w, at + 1) << 16) |
         (ByteAt(w, at + 2) << 8) | ByteAt(w, at + 3);
}

// The 32 bits of value taken as a two's-complement length: 0x80000000 is
// -2147483648.
inline int32_t ToSigned32(uint32_t value) {
  return value <= 0x7FFFFFFFu ? static_cast<int32_t>(value)
                              : -static_cast<int32_t>(~value) - 1;
}

#endif  // PAKPEEK_HEADER_BYTES_H_
