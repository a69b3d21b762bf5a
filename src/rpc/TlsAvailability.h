// Whether this build has TLS. A build without a TLS library (the Windows
// one) makes no certificate, context or TLS connection: each attempt throws
// ETlsError starting with kTlsUnavailable, and the server and its clients
// speak plain connections only.
#pragma once

namespace korvid::rpc {

bool TlsAvailable();
inline constexpr const char* kTlsUnavailable = "TLS is not available in this build";

}  // namespace korvid::rpc
