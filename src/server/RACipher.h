// KeyedHash: the keyed password hash every peer of the server computes the
// same way (the pass key, the connection password, the challenge answer).
#pragma once

#include <string>
#include <string_view>

namespace korvid {

// Fixed texts shared by server and clients; changing either breaks every peer.
// Only the first 16 characters of the key text key the cipher.
inline constexpr std::string_view kCipherKeyText = "DNU9C9U4oKiSYwNJk9K4eseHi8m7W0gR";
inline constexpr std::string_view kCipherSuffixText = "26N8ZkzuCstTF4tbqsXaEynLLjXOEZd9";

// PC1 (128-bit key form) over the Windows-1252 bytes of S + suffix, then MD5,
// as 32 upper-case hexadecimal digits. Returns S unchanged if hashing fails.
std::string KeyedHash(const std::string& S);

}  // namespace korvid
