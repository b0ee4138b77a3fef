// Digests by BCrypt, Windows' own cryptography: one algorithm provider per
// kind for the process, opened at first use, and a hash object made afresh
// for each stream in memory the digest keeps.
#include "platform/digest.h"

#include <mutex>
#include <vector>

#define WIN32_LEAN_AND_MEAN
// libstdc++ for MinGW defines it already.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <bcrypt.h>

namespace {

constexpr int kKinds = 4;

struct Provider {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  DWORD objectLength = 0;
  DWORD hashLength = 0;
};

// A provider's handle serves every thread; it is opened once.
const Provider* ProviderOf(HashKind kind) {
  static Provider providers[kKinds];
  static std::once_flag opened[kKinds];
  const int k = static_cast<int>(kind);
  std::call_once(opened[k], [k] {
    static const wchar_t* const kNames[kKinds] = {BCRYPT_SHA256_ALGORITHM, BCRYPT_SHA1_ALGORITHM,
                                                  BCRYPT_MD5_ALGORITHM, BCRYPT_SHA512_ALGORITHM};
    Provider& p = providers[k];
    ULONG got = 0;
    if (BCryptOpenAlgorithmProvider(&p.algorithm, kNames[k], nullptr, 0) < 0 ||
        BCryptGetProperty(p.algorithm, BCRYPT_OBJECT_LENGTH,
                          reinterpret_cast<PUCHAR>(&p.objectLength), sizeof p.objectLength, &got,
                          0) < 0 ||
        BCryptGetProperty(p.algorithm, BCRYPT_HASH_LENGTH,
                          reinterpret_cast<PUCHAR>(&p.hashLength), sizeof p.hashLength, &got,
                          0) < 0 ||
        p.hashLength > kLongestDigest) {
      p.algorithm = nullptr;
    }
  });
  return providers[k].algorithm != nullptr ? &providers[k] : nullptr;
}

// What a Digest holds: the hash object and its memory.
struct State {
  HashKind kind = HashKind::Sha256;
  BCRYPT_HASH_HANDLE hash = nullptr;
  std::vector<UCHAR> object;
};

void FreeState(void* pointer) {
  State* state = static_cast<State*>(pointer);
  if (state->hash != nullptr) BCryptDestroyHash(state->hash);
  delete state;
}

State* StateOf(Digest* digest) { return static_cast<State*>(digest->state.get()); }

}  // namespace

// BCrypt is part of Windows, linked in.
bool DigestsReady(std::string*) { return true; }

bool StartDigest(Digest* digest, HashKind kind) {
  const Provider* provider = ProviderOf(kind);
  if (provider == nullptr) return false;
  if (digest->state == nullptr) digest->state = std::shared_ptr<void>(new State, FreeState);
  State* state = StateOf(digest);
  if (state->hash != nullptr) BCryptDestroyHash(state->hash);
  state->hash = nullptr;
  state->kind = kind;
  digest->kind = kind;
  state->object.resize(provider->objectLength);
  if (BCryptCreateHash(provider->algorithm, &state->hash, state->object.data(),
                       static_cast<ULONG>(state->object.size()), nullptr, 0, 0) < 0) {
    state->hash = nullptr;
    return false;
  }
  return true;
}

void FeedDigest(Digest* digest, const uint8_t* bytes, size_t count) {
  State* state = StateOf(digest);
  if (state == nullptr || state->hash == nullptr) return;
  // BCryptHashData takes at most 4 GiB - 1 bytes at a time.
  while (count > 0) {
    const ULONG piece = static_cast<ULONG>(count > 0x40000000u ? 0x40000000u : count);
    BCryptHashData(state->hash, const_cast<PUCHAR>(bytes), piece, 0);
    bytes += piece;
    count -= piece;
  }
}

uint32_t FinishDigest(Digest* digest, uint8_t (&into)[kLongestDigest]) {
  State* state = StateOf(digest);
  const Provider* provider = state != nullptr ? ProviderOf(state->kind) : nullptr;
  if (provider == nullptr || state->hash == nullptr ||
      BCryptFinishHash(state->hash, into, provider->hashLength, 0) < 0) {
    return 0;
  }
  return provider->hashLength;
}
