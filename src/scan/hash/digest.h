// One message digest, computed by the system's own library: OpenSSL's
// libcrypto (digest-openssl.cc), or BCrypt on Windows
// (platform/digest-win32.cc). Plain functions; no library type shows here.
#ifndef PAKPEEK_SCAN_HASH_DIGEST_H_
#define PAKPEEK_SCAN_HASH_DIGEST_H_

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

#endif  // PAKPEEK_SCAN_HASH_DIGEST_H_
