/*
 * Computes MD5, fills buffers with random bytes, wipes memory and compares bytes in constant time,
 * using Windows CNG (BCrypt). The algorithm and hash handles live in small owner structs, so every
 * early return closes them.
 */
#include "platform/Crypto.h"

#include <windows.h>
// bcrypt.h needs the types of windows.h first.
#include <bcrypt.h>

#include <climits>
#include <vector>

namespace korvid::platform {

namespace {

bool Succeeded(NTSTATUS status) {
  // An NTSTATUS is success when it is not negative.
  return status >= 0;
}

// An open algorithm provider, closed on scope exit.
struct TAlgorithm {
  BCRYPT_ALG_HANDLE handle = nullptr;
  ~TAlgorithm() {
    if (handle != nullptr) BCryptCloseAlgorithmProvider(handle, 0);
  }
};

struct THash {
  BCRYPT_HASH_HANDLE handle = nullptr;
  ~THash() {
    if (handle != nullptr) BCryptDestroyHash(handle);
  }
};

// Feeds `data` to the hash in pieces a ULONG can count.
bool HashAll(BCRYPT_HASH_HANDLE hash, std::string_view data) {
  const char* p = data.data();
  std::size_t left = data.size();
  do {
    // A piece never exceeds ULONG_MAX. The do-while still hashes empty data with one call of
    // length 0.
    const ULONG chunk = left > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(left);
    auto* bytes = reinterpret_cast<PUCHAR>(const_cast<char*>(p));
    if (!Succeeded(BCryptHashData(hash, bytes, chunk, 0))) return false;
    p += chunk;
    left -= chunk;
  } while (left > 0);
  return true;
}

}  // namespace

bool Md5(std::string_view data, unsigned char (&digest)[16]) {
  TAlgorithm algorithm;
  if (!Succeeded(
          BCryptOpenAlgorithmProvider(&algorithm.handle, BCRYPT_MD5_ALGORITHM, nullptr, 0))) {
    return false;
  }
  DWORD objectSize = 0;
  ULONG got = 0;
  if (!Succeeded(BCryptGetProperty(algorithm.handle, BCRYPT_OBJECT_LENGTH,
                                   reinterpret_cast<PUCHAR>(&objectSize), sizeof objectSize, &got,
                                   0))) {
    return false;
  }
  // The hash object buffer has the size the provider reports and must outlive the hash. It is
  // declared before `hash`, so it is destroyed after it.
  std::vector<UCHAR> object(objectSize);
  THash hash;
  if (!Succeeded(BCryptCreateHash(algorithm.handle, &hash.handle, object.data(), objectSize,
                                  nullptr, 0, 0))) {
    return false;
  }
  return HashAll(hash.handle, data) &&
         Succeeded(BCryptFinishHash(hash.handle, digest, sizeof digest, 0));
}

bool RandomBytes(void* buf, std::size_t count) {
  auto* p = static_cast<PUCHAR>(buf);
  while (count > 0) {
    const ULONG chunk = count > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(count);
    // The system-preferred generator is used, so no algorithm handle is needed.
    if (!Succeeded(BCryptGenRandom(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      return false;
    }
    p += chunk;
    count -= chunk;
  }
  return true;
}

void SecureWipe(void* buf, std::size_t count) {
  // SecureZeroMemory is a write the compiler may not drop.
  if (count > 0) SecureZeroMemory(buf, count);
}

bool SecureEqual(const void* a, const void* b, std::size_t count) {
  // The volatile reads and the loop with no early exit make the time independent of where the
  // bytes differ.
  const volatile unsigned char* x = static_cast<const unsigned char*>(a);
  const volatile unsigned char* y = static_cast<const unsigned char*>(b);
  unsigned char diff = 0;
  for (std::size_t i = 0; i < count; ++i) diff |= static_cast<unsigned char>(x[i] ^ y[i]);
  return diff == 0;
}

}  // namespace korvid::platform
