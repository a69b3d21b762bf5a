// The crypto primitives of the platform layer, the same on every system.
#include "platform/Crypto.h"

#include <gtest/gtest.h>

#include <string>

namespace korvid::platform {
namespace {

std::string Hex(const unsigned char (&digest)[16]) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// The reference values of the MD5 definition, a NUL inside the data and an
// input far larger than one block.
TEST(CryptoTest, Md5GivesTheReferenceDigests) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      {std::string("a\0b", 3), "70350f6027bce3713f6b76473084309b"},
      {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
  };
  for (const auto& [data, expected] : cases) {
    unsigned char digest[16] = {};
    ASSERT_TRUE(Md5(data, digest)) << data.size();
    EXPECT_EQ(Hex(digest), expected) << data.size();
  }
}

TEST(CryptoTest, RandomBytesFillTheWholeBufferWithFreshBytes) {
  std::string a(64, '\0');
  std::string b(64, '\0');
  ASSERT_TRUE(RandomBytes(a.data(), a.size()));
  ASSERT_TRUE(RandomBytes(b.data(), b.size()));
  EXPECT_NE(a, b);
  // 32 zero bytes at the end would mean the tail was never written.
  EXPECT_NE(a.substr(32), std::string(32, '\0'));
  EXPECT_TRUE(RandomBytes(nullptr, 0));
}

TEST(CryptoTest, SecureEqualComparesEveryByte) {
  struct TCase {
    std::string a, b;
    bool equal;
  };
  const TCase cases[] = {
      {"", "", true},
      {"secret", "secret", true},
      {"secret", "secreT", false},
      {"Secret", "secret", false},
      {std::string("a\0b", 3), std::string("a\0c", 3), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SecureEqual(c.a.data(), c.b.data(), c.a.size()), c.equal) << c.a << "/" << c.b;
  }
}

TEST(CryptoTest, SecureWipeZeroesTheBytes) {
  std::string secret = "password";
  SecureWipe(secret.data(), 4);
  EXPECT_EQ(secret, std::string(4, '\0') + "word");
  SecureWipe(nullptr, 0);
}

}  // namespace
}  // namespace korvid::platform
