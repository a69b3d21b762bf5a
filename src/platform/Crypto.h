// The few cryptographic primitives the protocol needs outside TLS: the MD5
// digest of the keyed hash, random bytes for challenges and tokens, and
// wiping and comparing secrets without leaking them through timing.
#pragma once

#include <cstddef>
#include <string_view>

namespace korvid::platform {

// The 16-byte MD5 digest of `data` into `digest`; false when the system's
// crypto library does not offer MD5 (a FIPS-only configuration, say).
bool Md5(std::string_view data, unsigned char (&digest)[16]);
// Fills `buf` with `count` bytes from the system's secure random source;
// false when none can be had.
bool RandomBytes(void* buf, std::size_t count);
// Overwrites `count` bytes at `buf` with zeros in a way the compiler keeps.
void SecureWipe(void* buf, std::size_t count);
// Whether the `count` bytes at `a` and `b` are equal, in a time that does not
// depend on where they differ.
bool SecureEqual(const void* a, const void* b, std::size_t count);

}  // namespace korvid::platform
