/*
 * Wraps OpenSSL for MD5 hashing, random bytes, memory wiping and constant-time comparison. Md5
 * runs one EVP digest pass and copies out the 16-byte result. Any failed step, or a digest of
 * unexpected length, returns false and leaves digest untouched.
 */
#include "platform/Crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>

namespace korvid::platform {

namespace {

struct TMdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

bool Md5(std::string_view data, unsigned char (&digest)[16]) {
  std::unique_ptr<EVP_MD_CTX, TMdCtxFree> ctx(EVP_MD_CTX_new());
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int outLen = 0;
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), out, &outLen) != 1 || outLen != 16) {
    return false;
  }
  for (unsigned int i = 0; i < 16; ++i) digest[i] = out[i];
  // The scratch copy of the digest is wiped before the stack frame is left.
  OPENSSL_cleanse(out, sizeof out);
  return true;
}

bool RandomBytes(void* buf, std::size_t count) {
  auto* p = static_cast<unsigned char*>(buf);
  while (count > 0) {
    // RAND_bytes takes an int count, so larger requests are filled in pieces of at most INT_MAX
    // bytes. A failure can leave earlier pieces already written.
    const int chunk = count > INT_MAX ? INT_MAX : static_cast<int>(count);
    if (RAND_bytes(p, chunk) != 1) return false;
    p += chunk;
    count -= static_cast<std::size_t>(chunk);
  }
  return true;
}

void SecureWipe(void* buf, std::size_t count) {
  if (count > 0) OPENSSL_cleanse(buf, count);
}

bool SecureEqual(const void* a, const void* b, std::size_t count) {
  return CRYPTO_memcmp(a, b, count) == 0;
}

}  // namespace korvid::platform
