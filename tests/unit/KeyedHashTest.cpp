#include "rpc/KeyedHash.h"

#include <gtest/gtest.h>

namespace korvid::rpc {
namespace {

// Every peer must reach these exact values with the shared key and suffix.
TEST(KeyedHashTest, SharedCheckValues) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "E9A3187C0C4B8ACCC5610D45D912793C"},
      {"a", "D1052AFEF18CE0C5FD7F75B062E73D98"},
      {"secret", "3390783F5781DA3E463250D8B5604D4B"},
      {"3390783F5781DA3E463250D8B5604D4B", "86EAF3D20486B2EAC7154ADCF6E7C945"},
      {"E9A3187C0C4B8ACCC5610D45D912793C", "934BE418742B40EA99C0312BB2F8B6FD"},
  };
  for (const auto& [text, hash] : cases) EXPECT_EQ(KeyedHash(text), hash) << text;
}

// The hash covers the single-byte form of the text: a character the code page
// has hashes like its byte, one it lacks like '?', and a byte that is not
// UTF-8 stays the byte it is.
TEST(KeyedHashTest, HashesTheWindows1252BytesOfTheText) {
  EXPECT_EQ(KeyedHash("caf\xC3\xA9"), KeyedHash("caf\xE9"));
  EXPECT_EQ(KeyedHash("\xE2\x82\xAC"), KeyedHash("\x80"));  // euro sign
  EXPECT_EQ(KeyedHash("\xE4\xB8\xAD"), KeyedHash("?"));     // not in the code page
  EXPECT_NE(KeyedHash("\xE4\xB8\xAD"), KeyedHash("\xE4"));
  EXPECT_NE(KeyedHash("ab"), KeyedHash("ba"));
}

}  // namespace
}  // namespace korvid::rpc
