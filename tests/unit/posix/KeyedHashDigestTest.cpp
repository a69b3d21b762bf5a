// The keyed hash when the OpenSSL digest it stands on is switched off.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "rpc/KeyedHash.h"

namespace korvid::rpc {
namespace {

// Asks the crypto library for FIPS-approved digests only while it lives; with
// no FIPS provider loaded, MD5 then cannot be had.
class TMd5Unavailable {
 public:
  TMd5Unavailable() { EVP_set_default_properties(nullptr, "fips=yes"); }
  ~TMd5Unavailable() { EVP_set_default_properties(nullptr, ""); }
};

// A hash that cannot be computed is an error, never the input text passed off
// as its hash (which would make a challenge answerable without the password).
TEST(KeyedHashTest, ThrowsWhenTheDigestIsUnavailable) {
  {
    TMd5Unavailable guard;
    EXPECT_THROW(KeyedHash("secret"), EKeyedHashError);
  }
  EXPECT_EQ(KeyedHash("secret"), "3390783F5781DA3E463250D8B5604D4B");
}

}  // namespace
}  // namespace korvid::rpc
