// The digests of --hash: names, the list, and the running set.
#include "scan/hash/hash.h"

#include <algorithm>

namespace {

// Indexed by HashKind's value and, in step with it, by position in kKinds: the enum and both
// arrays must keep one order.
constexpr const char* kNames[] = {"sha256", "sha1", "md5", "sha512"};
constexpr HashKind kKinds[] = {HashKind::Sha256, HashKind::Sha1, HashKind::Md5,
                               HashKind::Sha512};

}  // namespace

const char* HashName(HashKind kind) { return kNames[static_cast<uint8_t>(kind)]; }

// "SHA1,md5" gives the words at 0 to 4 and 5 to 8, then start is 9, past the size of 8, and the
// loop ends. On failure, kinds keeps what was read before the bad word.
bool ReadHashList(const std::string& text, std::vector<HashKind>* kinds, std::string* bad) {
  // With <=, an empty text or a trailing comma still yields an empty word, which matches no name
  // and is refused.
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(start, end - start);
    for (char& c : word) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    const auto* name = std::find_if(std::begin(kNames), std::end(kNames),
                                    [&word](const char* n) { return word == n; });
    if (name == std::end(kNames)) {
      *bad = word;
      return false;
    }
    const HashKind kind = kKinds[name - std::begin(kNames)];
    if (std::find(kinds->begin(), kinds->end(), kind) == kinds->end()) kinds->push_back(kind);
    start = end + 1;
  }
  return true;
}

void StartHashing(Hashing* hashing, const std::vector<HashKind>& kinds) {
  // Digests that remain after the resize keep their contexts for StartDigest to reuse.
  hashing->digests.resize(kinds.size());
  hashing->started = !kinds.empty();
  for (size_t k = 0; k < kinds.size(); ++k) {
    // One digest that cannot start turns the whole set off.
    if (!StartDigest(&hashing->digests[k], kinds[k])) hashing->started = false;
  }
}

void FeedHashing(Hashing* hashing, const uint8_t* bytes, size_t count) {
  if (!hashing->started) return;
  for (Digest& digest : hashing->digests) FeedDigest(&digest, bytes, count);
}

void FinishHashing(Hashing* hashing, std::vector<std::string>* hex) {
  static constexpr char kDigits[] = "0123456789abcdef";
  hex->clear();
  // A set that is off leaves hex empty.
  if (!hashing->started) return;
  hashing->started = false;
  for (Digest& digest : hashing->digests) {
    uint8_t bytes[kLongestDigest];
    const uint32_t count = FinishDigest(&digest, bytes);
    std::string text;
    for (uint32_t k = 0; k < count; ++k) {
      // High half first: 0xA7 becomes "a7".
      text.push_back(kDigits[bytes[k] >> 4]);
      text.push_back(kDigits[bytes[k] & 0x0F]);
    }
    // A digest that fails adds an empty string, so the later ones keep their places.
    hex->push_back(text);
  }
}
