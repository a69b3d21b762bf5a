#include "rpc/KeyedHash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>

#include "util/TextCodec.h"

namespace korvid::rpc {

namespace {

class TPc1 {
 public:
  explicit TPc1(const unsigned char (&key)[16]) {
    for (int i = 0; i < 16; ++i) k_[i] = key[i];
  }
  ~TPc1() { OPENSSL_cleanse(k_.data(), k_.size()); }

  unsigned char Encrypt(unsigned char c) {
    x_[0] = static_cast<uint16_t>(k_[0] * 256 + k_[1]);
    uint16_t inter = Mix(0);
    for (int i = 1; i < 8; ++i) {
      x_[i] = static_cast<uint16_t>(x_[i - 1] ^ (k_[2 * i] * 256 + k_[2 * i + 1]));
      inter ^= Mix(i);
    }
    for (auto& k : k_) k ^= c;
    return static_cast<unsigned char>(c ^ (inter >> 8) ^ (inter & 0xFF));
  }

 private:
  uint16_t Mix(int i) {
    uint16_t a = x_[i];
    uint16_t d = static_cast<uint16_t>(x1a2_ + i);
    x1a2_ = static_cast<uint16_t>(0x15A * a + 0x4E35 * d + si_);
    si_ = static_cast<uint16_t>(0x15A * a);
    x_[i] = static_cast<uint16_t>(0x4E35 * a + 1);
    return static_cast<uint16_t>(x_[i] ^ x1a2_);
  }

  std::array<unsigned char, 16> k_{};
  std::array<uint16_t, 8> x_{};
  uint16_t si_ = 0;
  uint16_t x1a2_ = 0;
};

struct TMdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Wipes a text that held secret material when it goes out of scope.
struct TWipe {
  std::string& s;
  ~TWipe() {
    if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  }
};

void Pc1Encrypt(const unsigned char (&key)[16], std::string& data) {
  TPc1 cipher(key);
  for (char& ch : data) {
    ch = static_cast<char>(cipher.Encrypt(static_cast<unsigned char>(ch)));
  }
}

}  // namespace

std::string KeyedHash(const std::string& S) {
  unsigned char key[16];
  for (std::size_t i = 0; i < 16; ++i) {
    key[i] = i < kCipherKeyText.size() ? static_cast<unsigned char>(kCipherKeyText[i]) : 32;
  }
  std::string data = util::Utf8ToCp1252(S + std::string(kCipherSuffixText));
  TWipe wipe{data};
  Pc1Encrypt(key, data);

  std::unique_ptr<EVP_MD_CTX, TMdCtxFree> ctx(EVP_MD_CTX_new());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLen = 0;
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest, &digestLen) != 1 || digestLen != 16) {
    throw EKeyedHashError("keyed hash: the MD5 digest is not available");
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(32);
  for (unsigned int i = 0; i < digestLen; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0x0F];
  }
  return out;
}

}  // namespace korvid::rpc
