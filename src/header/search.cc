// The marker test and the search for the header magic in bytes already read.
// Nothing here ends the process, so the scanner shares it.
#include <string.h>

#include "header/header.h"

namespace {

constexpr uint8_t kMagic[4] = {0x55, 0x50, 0x58, 0x21};  // "UPX!"
constexpr uint8_t kStubMarker[6] = {0x33, 0x32, 0x53, 0x54, 0x55, 0x42};  // "32STUB"

}  // namespace

bool HasStubMarker(const ReadWindow& window) {
  return window.count >= kStubMarkerOffset + sizeof(kStubMarker) &&
         memcmp(window.bytes + kStubMarkerOffset, kStubMarker, sizeof(kStubMarker)) == 0;
}

uint32_t FindMagicFrom(const ReadWindow& window, uint32_t from) {
  if (window.count < sizeof(kMagic) || from > window.count - sizeof(kMagic)) return kNoHeader;
  // Positions up to count - 4 can hold the whole magic. memchr finds each
  // first byte many bytes at a time; only there are the other three compared.
  const uint8_t* const first = window.bytes;
  const uint8_t* const last = first + (window.count - sizeof(kMagic));
  for (const uint8_t* at = first + from; at <= last; ++at) {
    at = static_cast<const uint8_t*>(memchr(at, kMagic[0], static_cast<size_t>(last - at) + 1));
    if (at == nullptr) break;
    if (at[1] == kMagic[1] && at[2] == kMagic[2] && at[3] == kMagic[3]) {
      return static_cast<uint32_t>(at - first);
    }
  }
  return kNoHeader;
}

uint32_t FindMagic(const ReadWindow& window) { return FindMagicFrom(window, 0); }
