// The TLS layer of a build without a TLS library: nothing TLS can be made,
// so the callers report that and stay with plain connections.
#include "rpc/Tls.h"
#include "rpc/TlsAvailability.h"

namespace korvid::rpc {

namespace {

// Every refusal reads as kTlsUnavailable, then ": ", then the detail, for example "TLS is not
// available in this build: cannot use a.crt and b.key".
[[noreturn]] void Refuse(const std::string& what) {
  throw ETlsError(std::string(kTlsUnavailable) + ": " + what);
}

}  // namespace

// Callers can test this instead of catching ETlsError from the functions below.
bool TlsAvailable() {
  return false;
}

std::string CertificateFingerprint(const std::string&) {
  Refuse("cannot compute a certificate fingerprint");
}

TSelfSignedPair MakeSelfSignedPair(const std::string&) {
  Refuse("cannot make a self-signed certificate");
}

// Throws from the constructor, so no server context object is ever completed. Only the file names
// reach the message.
TTlsServerContext::TTlsServerContext(const std::string&, const std::string&,
                                     const std::string& certName, const std::string& keyName) {
  Refuse("cannot use " + certName + " and " + keyName);
}

TTlsServerContext::~TTlsServerContext() = default;

TTlsClientContext::TTlsClientContext(const std::string& caFile) {
  // An empty CA file name gives the general message, since there is no file to name.
  Refuse(caFile.empty() ? std::string("cannot connect with TLS") : "cannot use " + caFile);
}

TTlsClientContext::~TTlsClientContext() = default;

struct TTlsTransport::TImpl {};

TTlsTransport::TTlsTransport(std::unique_ptr<TImpl> impl) : impl_(std::move(impl)) {}

TTlsTransport::~TTlsTransport() = default;

std::unique_ptr<TTlsTransport> TTlsTransport::Accept(TTransport&, const TTlsServerContext&,
                                                     std::string,
                                                     std::chrono::steady_clock::time_point) {
  Refuse("cannot accept a TLS connection");
}

// The plain transport passed in by value is destroyed as the throw unwinds.
std::unique_ptr<TTlsTransport> TTlsTransport::Connect(std::unique_ptr<TTransport>,
                                                      const TTlsClientContext&,
                                                      const std::string& host,
                                                      std::chrono::steady_clock::time_point) {
  Refuse("cannot connect to " + host + " with TLS");
}

// No TTlsTransport is ever made here; these only complete the class.
size_t TTlsTransport::Read(void*, size_t) {
  Refuse("no TLS connection");
}

size_t TTlsTransport::ReadBefore(void*, size_t, std::chrono::steady_clock::time_point) {
  Refuse("no TLS connection");
}

bool TTlsTransport::WaitReadable(int) {
  Refuse("no TLS connection");
}

void TTlsTransport::Write(const void*, size_t, const void*, size_t) {
  Refuse("no TLS connection");
}

// Shutdown and ShutdownWrite return quietly instead of refusing, and PeerGone reports the peer as
// gone, so teardown calls on this class do not throw.
void TTlsTransport::Shutdown() {}

void TTlsTransport::ShutdownWrite() {}

bool TTlsTransport::PeerGone() {
  return true;
}

std::string TTlsTransport::PeerFingerprint() const {
  return "";
}

}  // namespace korvid::rpc
