// One message digest, computed by the system's own library: BCrypt on
// Windows (digest-win32.cc), OpenSSL's libcrypto elsewhere
// (scan/hash/digest-openssl.cc, which loads it). The scanner's hashes
// (scan/hash/hash.h) are built on it. Plain functions; no library type
// shows here.
#ifndef PAKPEEK_PLATFORM_DIGEST_H_
#define PAKPEEK_PLATFORM_DIGEST_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

enum class HashKind : uint8_t { Sha256, Sha1, Md5, Sha512 };

// The longest digest, in bytes (SHA-512's).
constexpr uint32_t kLongestDigest = 64;

struct Digest {
  HashKind kind = HashKind::Sha256;
  // The library's, made by the first StartDigest and let go with the last
  // copy of the Digest.
  std::shared_ptr<void> state;
};

// Whether digests can be made, the system's library loaded by the first
// call where it is loaded; false, with why, when they cannot be.
bool DigestsReady(std::string* why);

// Starts a digest of kind, reusing what the digest holds; false when the
// library cannot give one.
bool StartDigest(Digest* digest, HashKind kind);
void FeedDigest(Digest* digest, const uint8_t* bytes, size_t count);
// The digest's bytes; returns their count (0 on failure).
uint32_t FinishDigest(Digest* digest, uint8_t (&into)[kLongestDigest]);

#endif  // PAKPEEK_PLATFORM_DIGEST_H_
