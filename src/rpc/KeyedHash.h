// KeyedHash: the keyed password hash every peer of the server computes the
// same way (the pass key, the connection password, the challenge answer).
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace korvid::rpc {

// The keyed hash could not be computed; no peer could check the result.
class EKeyedHashError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Fixed texts shared by server and clients; changing either breaks every peer.
// Only the first 16 characters of the key text key the cipher.
inline constexpr std::string_view kCipherKeyText = "DNU9C9U4oKiSYwNJk9K4eseHi8m7W0gR";
inline constexpr std::string_view kCipherSuffixText = "26N8ZkzuCstTF4tbqsXaEynLLjXOEZd9";

// PC1 (128-bit key form) over the Windows-1252 bytes of S + suffix, then MD5,
// as 32 upper-case hexadecimal digits. Throws EKeyedHashError when the digest
// cannot be computed (MD5 unavailable in the crypto library).
std::string KeyedHash(const std::string& S);

}  // namespace korvid::rpc
