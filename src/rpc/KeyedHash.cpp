/*
 * Computes the shared keyed password hash. The input plus a fixed suffix is converted to
 * Windows-1252 and enciphered byte by byte with a PC1 cipher keyed from the first 16 bytes of the
 * key text. The result is then digested with MD5 and printed as 32 upper-case hexadecimal digits.
 * TPc1 carries its state from byte to byte, so each cipher byte depends on every byte before it,
 * while the same input always gives the same hash.
 */
#include "rpc/KeyedHash.h"

#include <array>
#include <cstdint>
#include <memory>

#include "platform/Crypto.h"
#include "util/TextCodec.h"

namespace korvid::rpc {

namespace {

class TPc1 {
 public:
  explicit TPc1(const unsigned char (&key)[16]) {
    for (int i = 0; i < 16; ++i) k_[i] = key[i];
  }
  ~TPc1() { platform::SecureWipe(k_.data(), k_.size()); }

  unsigned char Encrypt(unsigned char c) {
    x_[0] = static_cast<uint16_t>(k_[0] * 256 + k_[1]);
    uint16_t inter = Mix(0);
    for (int i = 1; i < 8; ++i) {
      // x_[i] is derived after Mix(i - 1) has updated x_[i - 1], so the rounds must run in this
      // order.
      x_[i] = static_cast<uint16_t>(x_[i - 1] ^ (k_[2 * i] * 256 + k_[2 * i + 1]));
      inter ^= Mix(i);
    }
    // Every key byte is XORed with the plain byte, so the key for the next byte depends on all
    // input so far.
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

// Wipes a text that held secret material when it goes out of scope.
struct TWipe {
  std::string& s;
  ~TWipe() { platform::SecureWipe(s.data(), s.size()); }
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
    // Key bytes past the end of the key text are filled with 32.
    key[i] = i < kCipherKeyText.size() ? static_cast<unsigned char>(kCipherKeyText[i]) : 32;
  }
  std::string data = util::Utf8ToCp1252(S + std::string(kCipherSuffixText));
  // The enciphered bytes are wiped when the function returns or throws.
  TWipe wipe{data};
  Pc1Encrypt(key, data);

  unsigned char digest[16];
  if (!platform::Md5(data, digest)) {
    throw EKeyedHashError("keyed hash: the MD5 digest is not available");
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(32);
  // Each digest byte gives two digits, high nibble first: 0xA7 becomes A7.
  for (unsigned char byte : digest) {
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
  }
  return out;
}

}  // namespace korvid::rpc
