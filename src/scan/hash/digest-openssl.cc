// Digests by OpenSSL's libcrypto (EVP): the hardware's SHA instructions
// where the processor has them.
#include "scan/hash/digest.h"

#include <openssl/evp.h>

namespace {

const EVP_MD* MethodOf(HashKind kind) {
  switch (kind) {
    case HashKind::Sha1:
      return EVP_sha1();
    case HashKind::Md5:
      return EVP_md5();
    case HashKind::Sha256:
      break;
  }
  return EVP_sha256();
}

EVP_MD_CTX* ContextOf(Digest* digest) { return static_cast<EVP_MD_CTX*>(digest->state.get()); }

void FreeContext(void* context) { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context)); }

}  // namespace

bool StartDigest(Digest* digest, HashKind kind) {
  if (digest->state == nullptr) {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (context != nullptr) digest->state = std::shared_ptr<void>(context, FreeContext);
  }
  digest->kind = kind;
  return digest->state != nullptr &&
         EVP_DigestInit_ex(ContextOf(digest), MethodOf(kind), nullptr) == 1;
}

void FeedDigest(Digest* digest, const uint8_t* bytes, size_t count) {
  if (digest->state != nullptr && count > 0) EVP_DigestUpdate(ContextOf(digest), bytes, count);
}

uint32_t FinishDigest(Digest* digest, uint8_t (&into)[kLongestDigest]) {
  unsigned int count = 0;
  if (digest->state == nullptr || EVP_DigestFinal_ex(ContextOf(digest), into, &count) != 1) {
    return 0;
  }
  return count;
}
