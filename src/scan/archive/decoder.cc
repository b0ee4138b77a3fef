// Decoder memory: the declared dictionaries and windows, and the budget.
#include "scan/archive/decoder.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

namespace {

bool Starts(const uint8_t* bytes, uint32_t count, const char* magic, uint32_t length) {
  return count >= length && memcmp(bytes, magic, length) == 0;
}

// A variable-length number of xz's block header; false when cut off.
bool ReadVarint(const uint8_t* bytes, uint32_t end, uint32_t* at, uint64_t* value) {
  *value = 0;
  for (int shift = 0; shift < 63 && *at < end; shift += 7) {
    const uint8_t byte = bytes[(*at)++];
    *value |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return true;
  }
  return false;
}

// xz: the LZMA2 filter of the first block's header, after the 12-byte
// stream header; its one byte of properties codes the dictionary size.
uint64_t XzDictionary(const uint8_t* bytes, uint32_t count) {
  if (count < 14 || bytes[12] == 0) return 0;  // no block: the index follows
  const uint32_t end = std::min<uint32_t>(count, 12 + (bytes[12] + 1u) * 4);
  const uint8_t flags = bytes[13];
  uint32_t at = 14;
  uint64_t value = 0;
  if ((flags & 0x40) && !ReadVarint(bytes, end, &at, &value)) return 0;
  if ((flags & 0x80) && !ReadVarint(bytes, end, &at, &value)) return 0;
  for (int filter = 0; filter <= (flags & 3); ++filter) {
    uint64_t id = 0, size = 0;
    if (!ReadVarint(bytes, end, &at, &id) || !ReadVarint(bytes, end, &at, &size)) return 0;
    if (id == 0x21 && size == 1 && at < end) {
      const uint8_t coded = bytes[at] & 0x3F;
      if (coded > 40) return 0;
      return coded == 40 ? 0xFFFFFFFFull : (2ull | (coded & 1)) << (coded / 2 + 11);
    }
    if (size > end - at) return 0;
    at += static_cast<uint32_t>(size);
  }
  return 0;
}

}  // namespace

// zstd: the first frame's window, or its content size when it is one
// segment; past kZstdLargest the stream is decoded by the scanner itself,
// with the window it declares.
uint64_t ZstdWindowSize(const uint8_t* bytes, uint32_t count) {
  if (count < 6) return 0;
  const uint8_t descriptor = bytes[4];
  const bool single = (descriptor & 0x20) != 0;
  if (!single) {
    const uint8_t window = bytes[5];
    const uint64_t base = 1ull << (10 + (window >> 3));
    return base + (base / 8) * (window & 7);
  }
  static constexpr uint32_t kDictionaryIdBytes[] = {0, 1, 2, 4};
  static constexpr uint32_t kContentSizeBytes[] = {1, 2, 4, 8};
  const uint32_t at = 5 + kDictionaryIdBytes[descriptor & 3];
  const uint32_t length = kContentSizeBytes[descriptor >> 6];
  if (at + length > count) return 0;
  uint64_t size = 0;
  for (uint32_t k = 0; k < length; ++k) size |= static_cast<uint64_t>(bytes[at + k]) << (8 * k);
  return length == 2 ? size + 256 : size;
}

namespace {

struct Budget {
  std::mutex lock;
  std::condition_variable freed;
  uint64_t held = 0;
  // The tickets of the files that hold a part or wait for one, in the
  // order they came: the first never waits, so that some file always goes
  // on and gives back (files that hold a part and wait for more could
  // otherwise wait for one another for ever).
  uint64_t issued = 0;
  std::deque<uint64_t> tickets;
};

Budget gBudget;

}  // namespace

uint64_t DecoderMemory(const uint8_t* bytes, uint32_t count) {
  if (Starts(bytes, count, "\xFD\x37\x7A\x58\x5A\x00", 6)) return XzDictionary(bytes, count);
  if (Starts(bytes, count, "\x28\xB5\x2F\xFD", 4)) {
    return ZstdWindowSize(bytes, count);
  }
  if (Starts(bytes, count, "LZIP", 4) && count >= 6) {
    const uint64_t size = 1ull << (bytes[5] & 0x1F);
    return size - (size / 16) * ((bytes[5] >> 5) & 7);
  }
  // lzma alone, as the archive reader knows it: its usual properties
  // byte, then the dictionary size.
  if (Starts(bytes, count, "\x5D\x00\x00", 3) && count >= 5) {
    return static_cast<uint64_t>(bytes[3]) << 16 | static_cast<uint64_t>(bytes[4]) << 24;
  }
  return 0;
}

bool TakeDecoderMemory(DecoderShare* share, uint64_t need, uint64_t limit, std::string* why,
                       bool (*goOn)(void*), void* context) {
  if (need == 0) return true;
  if (need > limit) {
    *why = "decoder memory limit: the reader needs " + std::to_string(need) +
           " bytes, more than --max-memory (" + std::to_string(limit) + ")";
    return false;
  }
  std::unique_lock<std::mutex> hold(gBudget.lock);
  if (share->ticket == 0) {
    share->ticket = ++gBudget.issued;
    gBudget.tickets.push_back(share->ticket);
  }
  // goOn can change while this waits (the printer comes to this file): it
  // is asked again at least every 100 ms.
  while (gBudget.held + need > limit && gBudget.tickets.front() != share->ticket &&
         (goOn == nullptr || !goOn(context))) {
    gBudget.freed.wait_for(hold, std::chrono::milliseconds(100));
  }
  gBudget.held += need;
  share->held += need;
  return true;
}

void GiveDecoderMemory(DecoderShare* share, uint64_t need) {
  if (need == 0) return;
  {
    std::lock_guard<std::mutex> hold(gBudget.lock);
    gBudget.held -= need;
    share->held -= need;
    if (share->held == 0) {
      gBudget.tickets.erase(
          std::find(gBudget.tickets.begin(), gBudget.tickets.end(), share->ticket));
      share->ticket = 0;
    }
  }
  gBudget.freed.notify_all();
}
