// scan/hash: the digests --hash adds to each record, of a file's or a
// member's bytes as they pass, once. The digests themselves come from the
// system's library behind platform/digest.h (libcrypto, or BCrypt on Windows);
// this unit names them, reads the list and keeps the running ones.
#ifndef PAKPEEK_SCAN_HASH_HASH_H_
#define PAKPEEK_SCAN_HASH_HASH_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/digest.h"

// Its name in the list, in JSON keys and CSV columns.
const char* HashName(HashKind kind);

// Reads a list such as "sha256,sha1,md5" (a name given twice counts once);
// false, with the word it cannot read, otherwise.
bool ReadHashList(const std::string& text, std::vector<HashKind>* kinds, std::string* bad);

// The running digests of one stream of bytes, one for each kind asked for.
struct Hashing {
  std::vector<Digest> digests;
  bool started = false;
};

// Starts (again) a digest of each of the kinds (the scan's --hash, in its
// order); with none, Hashing stays off.
void StartHashing(Hashing* hashing, const std::vector<HashKind>& kinds);
void FeedHashing(Hashing* hashing, const uint8_t* bytes, size_t count);
// The digests as lower-case hex, in the list's order, and Hashing off.
void FinishHashing(Hashing* hashing, std::vector<std::string>* hex);

#endif  // PAKPEEK_SCAN_HASH_HASH_H_
