// Decoder memory: what a compressed stream's decoder will take, read from
// the stream's first bytes, and the budget all workers' decoders share
// (--max-memory). libarchive sets no limit of its own on what its decoders
// allocate, so a stream is weighed before a reader is opened on it.
#ifndef PAKPEEK_SCAN_ARCHIVE_DECODER_H_
#define PAKPEEK_SCAN_ARCHIVE_DECODER_H_

#include <cstdint>
#include <string>

// The dictionary or window the decoder of the stream that starts with
// bytes[0, count) allocates: LZMA's (xz, lzma, lzip) and zstd's, which
// the stream declares and may make as large as a few GiB; 0 for the rest,
// whose decoders take at most a few MiB whatever the input. Pure.
uint64_t DecoderMemory(const uint8_t* bytes, uint32_t count);

// libarchive's zstd decoder refuses windows past this size, whatever the
// memory allowed.
constexpr uint64_t kZstdLargest = 1ull << 27;

// The window of the zstd frame that opens bytes[0, count), as it declares
// it (its content size when it is one segment); 0 when cut off. Pure.
uint64_t ZstdWindowSize(const uint8_t* bytes, uint32_t count);

// The bytes one file's readers hold of the budget, at every depth, and
// its place among the files that hold or wait (0: none).
struct DecoderShare {
  uint64_t held = 0;
  uint64_t ticket = 0;
};

// Takes need bytes of the budget of limit bytes for share, waiting while
// other files' readers hold too much, unless share's file came first of
// those that hold or wait, or goOn(context) holds (the printer waits for
// this file): such a file goes on at once, past the limit by what it needs,
// so that no two files wait for each other. False, with why, when need
// alone is past the limit.
bool TakeDecoderMemory(DecoderShare* share, uint64_t need, uint64_t limit, std::string* why,
                       bool (*goOn)(void*) = nullptr, void* context = nullptr);

// Gives back need bytes taken for share.
void GiveDecoderMemory(DecoderShare* share, uint64_t need);

#endif  // PAKPEEK_SCAN_ARCHIVE_DECODER_H_
