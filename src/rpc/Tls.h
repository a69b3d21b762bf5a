// TLS for the RPC connections: TLS 1.3 only, ALPN "korvid/1", no client
// certificates (the connection password still authenticates the client).
// The bytes go through an inner TTransport, so sockets stay in the platform
// layer and the tests can run TLS over memory pipes.
#pragma once

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include "rpc/Transport.h"

namespace korvid::rpc {

// A TLS failure: bad certificate or key, failed handshake, broken record.
class ETlsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* kTlsAlpn = "korvid/1";

// The SHA-256 of a DER certificate as 64 upper-case hex digits.
std::string CertificateFingerprint(const std::string& der);
// A fingerprint as the user wrote it (either case, ":" or blanks between
// bytes allowed) in the form CertificateFingerprint gives; empty when it is
// not 64 hex digits.
std::string NormalizeFingerprint(const std::string& text);

// A fresh self-signed certificate (ECDSA P-256, valid for ten years) and its
// private key, both PEM.
struct TSelfSignedPair {
  std::string CertificatePem;
  std::string KeyPem;
};
TSelfSignedPair MakeSelfSignedPair(const std::string& commonName);

// The server's certificate and key, shared by every connection. Immutable
// after construction; any thread may use it.
class TTlsServerContext {
 public:
  // PEM texts of the certificate (chain) and its key; `certName` and
  // `keyName` name them in error messages. Throws ETlsError.
  TTlsServerContext(const std::string& certificatePem, const std::string& keyPem,
                    const std::string& certName = "the certificate",
                    const std::string& keyName = "the key");
  ~TTlsServerContext();
  TTlsServerContext(const TTlsServerContext&) = delete;
  TTlsServerContext& operator=(const TTlsServerContext&) = delete;

  // Of the server's own certificate.
  const std::string& Fingerprint() const { return fingerprint_; }

 private:
  friend class TTlsTransport;  // the only user of the library's context
  void* Native() const { return ctx_; }

  void* ctx_ = nullptr;
  std::string fingerprint_;
};

// What a client checks. With a CA file the chain and the host name are
// verified during the handshake; without one any certificate passes the
// handshake and the caller checks the fingerprint afterwards.
class TTlsClientContext {
 public:
  // `caFile` empty: no chain verification. Throws ETlsError naming the file.
  explicit TTlsClientContext(const std::string& caFile = "");
  ~TTlsClientContext();
  TTlsClientContext(const TTlsClientContext&) = delete;
  TTlsClientContext& operator=(const TTlsClientContext&) = delete;

  bool VerifiesChain() const { return verifies_; }

 private:
  friend class TTlsTransport;  // the only user of the library's context
  void* Native() const { return ctx_; }

  void* ctx_ = nullptr;
  bool verifies_ = false;
};

// One TLS connection over `inner`. Read and Write belong to one thread;
// Shutdown may be called from any thread (it shuts the inner transport).
class TTlsTransport final : public TTransport {
 public:
  // Server side, over a borrowed `inner` that must outlive the result:
  // `prefix` holds bytes already read from the peer (the first byte that told
  // TLS apart). The handshake runs here; throws ETlsError (also when
  // `deadline` passes first).
  static std::unique_ptr<TTlsTransport> Accept(TTransport& inner, const TTlsServerContext& context,
                                               std::string prefix,
                                               std::chrono::steady_clock::time_point deadline);
  // Client side, owning `inner`; `host` is checked against the certificate when the context
  // verifies chains.
  static std::unique_ptr<TTlsTransport> Connect(std::unique_ptr<TTransport> inner,
                                                const TTlsClientContext& context,
                                                const std::string& host,
                                                std::chrono::steady_clock::time_point deadline);
  ~TTlsTransport() override;

  size_t Read(void* buf, size_t count) override;
  size_t ReadBefore(void* buf, size_t count,
                    std::chrono::steady_clock::time_point deadline) override;
  bool WaitReadable(int timeoutMs) override;
  void Write(const void* a, size_t na, const void* b = nullptr, size_t nb = 0) override;
  void Shutdown() override;
  void ShutdownWrite() override;
  bool PeerGone() override;
  bool Secure() const override { return true; }

  // SHA-256 fingerprint of the peer's certificate; empty when it sent none.
  std::string PeerFingerprint() const;

 private:
  struct TImpl;
  explicit TTlsTransport(std::unique_ptr<TImpl> impl);
  std::unique_ptr<TImpl> impl_;
};

// The server side of an accepted connection: Begin reads the first byte and
// answers plain or TLS by it (0x16 starts a TLS handshake). Without a TLS
// context every connection is plain.
class TAcceptedTransport final : public TTransport {
 public:
  TAcceptedTransport(std::unique_ptr<TTransport> inner,
                     std::shared_ptr<const TTlsServerContext> tls);
  ~TAcceptedTransport() override;

  bool Begin(std::chrono::steady_clock::time_point deadline) override;
  bool Secure() const override { return tls_ != nullptr; }
  size_t Read(void* buf, size_t count) override;
  size_t ReadBefore(void* buf, size_t count,
                    std::chrono::steady_clock::time_point deadline) override;
  bool WaitReadable(int timeoutMs) override;
  void Write(const void* a, size_t na, const void* b = nullptr, size_t nb = 0) override;
  void Shutdown() override;
  void ShutdownWrite() override;
  bool PeerGone() override { return plain_->PeerGone(); }

 private:
  TTransport& Active() { return tls_ ? *tls_ : *plain_; }

  // Never changes, so Shutdown from another thread needs no lock; the TLS
  // layer borrows it.
  const std::unique_ptr<TTransport> plain_;
  std::shared_ptr<const TTlsServerContext> context_;
  std::unique_ptr<TTlsTransport> tls_;
  std::string pushback_;  // the first byte of a plain connection
};

}  // namespace korvid::rpc
