// Digests by OpenSSL's libcrypto (EVP): the hardware's SHA instructions
// where the processor has them. libcrypto is loaded the first time
// --hash asks for it, so that a scan without --hash does not pay for
// loading it at every start.
#include "platform/digest.h"

#include <openssl/evp.h>

#include <string>

#include "platform/scan_fs.h"

#ifndef PAKPEEK_LIBCRYPTO_SONAME
#define PAKPEEK_LIBCRYPTO_SONAME "libcrypto.so.3"
#endif

namespace {

// Every function of libcrypto the digests call.
#define PAKPEEK_LIBCRYPTO_FUNCTIONS(X) \
  X(EVP_MD_CTX_new)                    \
  X(EVP_MD_CTX_free)                   \
  X(EVP_DigestInit_ex)                 \
  X(EVP_DigestUpdate)                  \
  X(EVP_DigestFinal_ex)                \
  X(EVP_sha256)                        \
  X(EVP_sha512)                        \
  X(EVP_sha1)                          \
  X(EVP_md5)

struct LibCrypto {
// decltype does not evaluate its operand, so each pointer takes its exact type from the OpenSSL
// header without the program linking against the function.
#define PAKPEEK_LIBCRYPTO_POINTER(name) decltype(&::name) name = nullptr;
  PAKPEEK_LIBCRYPTO_FUNCTIONS(PAKPEEK_LIBCRYPTO_POINTER)
#undef PAKPEEK_LIBCRYPTO_POINTER
  bool ok = false;
  std::string why;
};

// Binds the functions in the order of the list and returns at the first that is missing, with ok
// still false; the pointers after it stay null, so ok must be checked before a call through any of
// them.
LibCrypto Load() {
  LibCrypto crypto;
  void* library = OpenSharedLibrary(PAKPEEK_LIBCRYPTO_SONAME, &crypto.why);
  if (library == nullptr) return crypto;
#define PAKPEEK_LIBCRYPTO_BIND(name)                                  \
  crypto.name = reinterpret_cast<decltype(crypto.name)>(              \
      SharedLibraryFunction(library, #name, &crypto.why));            \
  if (crypto.name == nullptr) return crypto;
  PAKPEEK_LIBCRYPTO_FUNCTIONS(PAKPEEK_LIBCRYPTO_BIND)
#undef PAKPEEK_LIBCRYPTO_BIND
  crypto.ok = true;
  return crypto;
}

// Loaded once, whichever thread asks first; the others wait for it.
const LibCrypto& Crypto() {
  // A failed load is kept as well: later calls see the same ok and why, and the library is not
  // tried again.
  static const LibCrypto crypto = Load();
  return crypto;
}

const EVP_MD* MethodOf(HashKind kind) {
  switch (kind) {
    case HashKind::Sha1:
      return Crypto().EVP_sha1();
    case HashKind::Md5:
      return Crypto().EVP_md5();
    case HashKind::Sha512:
      return Crypto().EVP_sha512();
    case HashKind::Sha256:
      // Sha256 leaves the switch for the return below, so that every path returns a method.
      break;
  }
  return Crypto().EVP_sha256();
}

EVP_MD_CTX* ContextOf(Digest* digest) { return static_cast<EVP_MD_CTX*>(digest->state.get()); }

void FreeContext(void* context) { Crypto().EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context)); }

}  // namespace

bool DigestsReady(std::string* why) {
  if (Crypto().ok) return true;
  *why = "cannot load libcrypto (" + Crypto().why + ")";
  return false;
}

// The context is made once and kept in state; a later start, even of another kind, initialises
// that same context again. Copies of a Digest share the context, so bytes fed to one also advance
// the other.
bool StartDigest(Digest* digest, HashKind kind) {
  if (!Crypto().ok) return false;
  if (digest->state == nullptr) {
    EVP_MD_CTX* context = Crypto().EVP_MD_CTX_new();
    // FreeContext goes in as the deleter because a shared_ptr<void> cannot know how to free an EVP
    // context.
    if (context != nullptr) digest->state = std::shared_ptr<void>(context, FreeContext);
  }
  digest->kind = kind;
  return digest->state != nullptr &&
         Crypto().EVP_DigestInit_ex(ContextOf(digest), MethodOf(kind), nullptr) == 1;
}

// Without a context the bytes are dropped, and FinishDigest then reports 0.
void FeedDigest(Digest* digest, const uint8_t* bytes, size_t count) {
  if (digest->state != nullptr && count > 0) {
    Crypto().EVP_DigestUpdate(ContextOf(digest), bytes, count);
  }
}

// The count is the method's own length, such as 20 for SHA-1 or 32 for SHA-256; the bytes of into
// past it are not set. The context stays in state, but needs StartDigest before it is fed again.
uint32_t FinishDigest(Digest* digest, uint8_t (&into)[kLongestDigest]) {
  unsigned int count = 0;
  if (digest->state == nullptr ||
      Crypto().EVP_DigestFinal_ex(ContextOf(digest), into, &count) != 1) {
    return 0;
  }
  return count;
}
