#include "rpc/Tls.h"
#include "rpc/TlsAvailability.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <vector>

#include "rpc/Frame.h"

namespace korvid::rpc {

namespace {

using TClock = std::chrono::steady_clock;

// The ALPN list in wire form: one length byte, then the id.
const unsigned char kAlpnWire[] = {8, 'k', 'o', 'r', 'v', 'i', 'd', '/', '1'};

// The TLS 1.3 suites the server accepts, in the order it prefers them.
const char* const kServerSuites =
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";

// The most plaintext one TLS record carries.
constexpr size_t kRecordSize = 16u << 10;
// Records of one large write leave together in sends of about this size.
constexpr size_t kSendBatch = 256u << 10;
// Once a connection has received this much and its socket keeps more waiting
// than a record, it reads the socket in batches of kReceiveBatch bytes. Before
// the hello a peer cannot send this much, so waiting connections stay small.
constexpr uint64_t kBulkAfter = 1u << 20;
constexpr size_t kReceiveBatch = 256u << 10;

// Empties this thread's OpenSSL error queue before a record operation, whose
// failure SSL_get_error reads from it. Emptying an empty queue still costs
// dozens of calls, once per record: it is looked at first.
void ClearStaleErrors() {
  if (ERR_peek_error() != 0) ERR_clear_error();
}

// The texts of OpenSSL's error queue of this thread, emptied.
std::string OpenSslErrors() {
  std::string text;
  while (unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!text.empty()) text += "; ";
    text += buf;
  }
  return text.empty() ? std::string("unknown TLS error") : text;
}

template <typename T, void (*Free)(T*)>
struct TFreeWith {
  void operator()(T* p) const { Free(p); }
};
using TBioPtr = std::unique_ptr<BIO, TFreeWith<BIO, BIO_free_all>>;
using TX509Ptr = std::unique_ptr<X509, TFreeWith<X509, X509_free>>;
using TKeyPtr = std::unique_ptr<EVP_PKEY, TFreeWith<EVP_PKEY, EVP_PKEY_free>>;

TBioPtr MemoryBio(const std::string& text) {
  TBioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) throw ETlsError("Out of memory for a TLS buffer");
  return bio;
}

std::string BioText(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(n));
}

std::string Hex(const unsigned char* bytes, size_t n) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

std::string FingerprintOf(X509* cert) {
  unsigned char* der = nullptr;
  int n = i2d_X509(cert, &der);
  if (n <= 0) throw ETlsError("Cannot encode a TLS certificate: " + OpenSslErrors());
  std::string bytes(reinterpret_cast<char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  return CertificateFingerprint(bytes);
}

int SelectAlpn(SSL*, const unsigned char** out, unsigned char* outLen, const unsigned char* in,
               unsigned int inLen, void*) {
  unsigned char* chosen = nullptr;
  if (SSL_select_next_proto(&chosen, outLen, kAlpnWire, sizeof kAlpnWire, in, inLen) !=
      OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_ALERT_FATAL;
  }
  *out = chosen;
  return SSL_TLSEXT_ERR_OK;
}

SSL_CTX* NewContext(const SSL_METHOD* method) {
  SSL_CTX* ctx = SSL_CTX_new(method);
  if (!ctx) throw ETlsError("Cannot set up TLS: " + OpenSslErrors());
  SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
  // The frames carry their own ends, so a close without close_notify cannot
  // cut a message unnoticed.
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_read_ahead(ctx, 1);
  return ctx;
}

}  // namespace

bool TlsAvailable() {
  return true;
}

std::string CertificateFingerprint(const std::string& der) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(der.data(), der.size(), md, &n, EVP_sha256(), nullptr) != 1) {
    throw ETlsError("Cannot compute a SHA-256 digest: " + OpenSslErrors());
  }
  return Hex(md, n);
}

// ---- Self-signed pair --------------------------------------------------------

TSelfSignedPair MakeSelfSignedPair(const std::string& commonName) {
  TKeyPtr key(EVP_EC_gen("P-256"));
  if (!key) throw ETlsError("Cannot make a TLS key: " + OpenSslErrors());
  TX509Ptr cert(X509_new());
  if (!cert) throw ETlsError("Cannot make a TLS certificate: " + OpenSslErrors());
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) throw ETlsError("No random bytes available");
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10L * 366 * 24 * 3600);
  X509_NAME* name = X509_get_subject_name(cert.get());
  std::string cn = commonName.empty() ? std::string("korvid") : commonName.substr(0, 64);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  X509_set_pubkey(cert.get(), key.get());
  // The names a client on this machine uses, so that the certificate also
  // passes as its own CA file there.
  std::string san = "DNS:localhost,IP:127.0.0.1,IP:::1";
  bool plainName = std::all_of(cn.begin(), cn.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
  });
  if (plainName && cn != "localhost") san = "DNS:" + cn + "," + san;
  X509V3_CTX v3;
  X509V3_set_ctx(&v3, cert.get(), cert.get(), nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, san.c_str());
  if (ext) {
    X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) {
    throw ETlsError("Cannot sign a TLS certificate: " + OpenSslErrors());
  }
  TBioPtr certOut(BIO_new(BIO_s_mem()));
  TBioPtr keyOut(BIO_new(BIO_s_mem()));
  if (!certOut || !keyOut || PEM_write_bio_X509(certOut.get(), cert.get()) != 1 ||
      PEM_write_bio_PrivateKey(keyOut.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) !=
          1) {
    throw ETlsError("Cannot write a TLS certificate: " + OpenSslErrors());
  }
  return {BioText(certOut.get()), BioText(keyOut.get())};
}

// ---- Contexts ------------------------------------------------------------------

TTlsServerContext::TTlsServerContext(const std::string& certificatePem, const std::string& keyPem,
                                     const std::string& certName, const std::string& keyName) {
  ERR_clear_error();
  SSL_CTX* ctx = NewContext(TLS_server_method());
  ctx_ = ctx;
  // Every connection is a fresh session: nothing arrives after the handshake
  // that is not application data.
  SSL_CTX_set_num_tickets(ctx, 0);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  SSL_CTX_set_alpn_select_cb(ctx, SelectAlpn, nullptr);
  // Of the suites a client offers, the server picks by its own order:
  // AES-128-GCM costs less per byte than AES-256-GCM, and with the
  // processor's AES instructions both cost less than ChaCha20. All three
  // stay allowed.
  if (SSL_CTX_set_ciphersuites(ctx, kServerSuites) != 1) {
    throw ETlsError("Cannot set up TLS: " + OpenSslErrors());
  }
  SSL_CTX_set_options(ctx, SSL_OP_CIPHER_SERVER_PREFERENCE);

  TBioPtr certBio = MemoryBio(certificatePem);
  TX509Ptr leaf(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
  if (!leaf || SSL_CTX_use_certificate(ctx, leaf.get()) != 1) {
    throw ETlsError("Cannot read the TLS certificate in " + certName + ": " + OpenSslErrors());
  }
  // Further certificates in the file are the chain up to the CA.
  while (X509* extra = PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr)) {
    if (SSL_CTX_add0_chain_cert(ctx, extra) != 1) {
      X509_free(extra);
      throw ETlsError("Cannot use the TLS certificate chain in " + certName + ": " +
                      OpenSslErrors());
    }
  }
  ERR_clear_error();  // the end of the PEM text is reported as an error
  TBioPtr keyBio = MemoryBio(keyPem);
  TKeyPtr key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
  if (!key) throw ETlsError("Cannot read the TLS key in " + keyName + ": " + OpenSslErrors());
  if (X509_check_private_key(leaf.get(), key.get()) != 1) {
    ERR_clear_error();
    throw ETlsError("The TLS key in " + keyName + " does not belong to the certificate in " +
                    certName);
  }
  if (SSL_CTX_use_PrivateKey(ctx, key.get()) != 1) {
    throw ETlsError("Cannot use the TLS key in " + keyName + ": " + OpenSslErrors());
  }
  fingerprint_ = FingerprintOf(leaf.get());
}

TTlsServerContext::~TTlsServerContext() {
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

TTlsClientContext::TTlsClientContext(const std::string& caFile) {
  ERR_clear_error();
  SSL_CTX* ctx = NewContext(TLS_client_method());
  ctx_ = ctx;
  if (SSL_CTX_set_alpn_protos(ctx, kAlpnWire, sizeof kAlpnWire) != 0) {
    throw ETlsError("Cannot set up TLS: " + OpenSslErrors());
  }
  if (!caFile.empty()) {
    if (SSL_CTX_load_verify_locations(ctx, caFile.c_str(), nullptr) != 1) {
      throw ETlsError("Cannot read the TLS CA file " + caFile + ": " + OpenSslErrors());
    }
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    verifies_ = true;
  } else {
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  }
}

TTlsClientContext::~TTlsClientContext() {
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

// ---- The transport -------------------------------------------------------------

struct TTlsTransport::TImpl {
  std::unique_ptr<TTransport> owned;  // the client's socket; empty when borrowed
  TTransport* inner = nullptr;
  SSL* ssl = nullptr;
  std::string prefix;
  size_t prefixUsed = 0;
  // Set while the handshake or a ReadBefore runs: reads wait no longer than
  // this, also in the middle of a record.
  TClock::time_point deadline{};
  bool hasDeadline = false;
  bool timedOut = false;
  bool eof = false;
  std::string ioError;  // what the inner transport threw, for the message
  std::atomic<bool> shut{false};
  // A frame header and the start of its payload, joined into one record.
  std::vector<char> joined;
  // While a large Write runs, its records collect here and leave together.
  bool corked = false;
  std::vector<char> outgoing;
  // Received bytes not yet handed to the record layer (bulk reading only).
  std::vector<char> incoming;
  size_t inBegin = 0;
  size_t inEnd = 0;
  uint64_t received = 0;

  ~TImpl() {
    if (ssl) SSL_free(ssl);
  }

  static TImpl& Of(BIO* bio) { return *static_cast<TImpl*>(BIO_get_data(bio)); }

  static int BioRead(BIO* bio, char* out, size_t len, size_t* got) {
    TImpl& t = Of(bio);
    BIO_clear_retry_flags(bio);
    *got = 0;
    if (t.prefixUsed < t.prefix.size()) {
      size_t n = std::min(len, t.prefix.size() - t.prefixUsed);
      std::memcpy(out, t.prefix.data() + t.prefixUsed, n);
      t.prefixUsed += n;
      *got = n;
      return 1;
    }
    if (t.inBegin < t.inEnd) {
      size_t n = std::min(len, t.inEnd - t.inBegin);
      std::memcpy(out, t.incoming.data() + t.inBegin, n);
      t.inBegin += n;
      *got = n;
      return 1;
    }
    try {
      if (t.hasDeadline) {
        // A deadline already passed still takes what has arrived.
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(t.deadline - TClock::now());
        if (!t.inner->WaitReadable(left.count() > 0 ? static_cast<int>(left.count()) : 0)) {
          // Asked again later, the record layer goes on where it stopped.
          t.timedOut = true;
          BIO_set_retry_read(bio);
          return 0;
        }
      }
      if (!t.incoming.empty() && len < t.incoming.size()) {
        size_t n = t.inner->Read(t.incoming.data(), t.incoming.size());
        if (n == 0) {
          t.eof = true;
          return 0;
        }
        t.inEnd = n;
        t.inBegin = std::min(len, n);
        std::memcpy(out, t.incoming.data(), t.inBegin);
        *got = t.inBegin;
        return 1;
      }
      size_t n = t.inner->Read(out, len);
      if (n == 0) {
        t.eof = true;
        return 0;
      }
      t.received += n;
      if (n == len && t.received > kBulkAfter && t.incoming.empty()) {
        // A stream is arriving: one system call per record is too many.
        t.incoming.resize(kReceiveBatch);
      }
      *got = n;
      return 1;
    } catch (const std::exception& e) {
      t.ioError = e.what();
      return 0;
    }
  }

  static int BioWrite(BIO* bio, const char* data, size_t len, size_t* written) {
    TImpl& t = Of(bio);
    BIO_clear_retry_flags(bio);
    try {
      if (t.corked) {
        if (t.outgoing.size() + len > kSendBatch) t.Flush();
        t.outgoing.insert(t.outgoing.end(), data, data + len);
      } else {
        t.inner->Write(data, len);
      }
      *written = len;
      return 1;
    } catch (const std::exception& e) {
      t.ioError = e.what();
      *written = 0;
      return 0;
    }
  }

  static long BioCtrl(BIO* bio, int cmd, long, void*) {
    switch (cmd) {
      case BIO_CTRL_FLUSH:
        return 1;
      case BIO_CTRL_EOF:
        return Of(bio).eof ? 1 : 0;
      default:
        return 0;
    }
  }

  static int BioCreate(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
  }

  static BIO_METHOD* Method() {
    static BIO_METHOD* method = [] {
      BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "korvid transport");
      BIO_meth_set_read_ex(m, BioRead);
      BIO_meth_set_write_ex(m, BioWrite);
      BIO_meth_set_ctrl(m, BioCtrl);
      BIO_meth_set_create(m, BioCreate);
      return m;
    }();
    return method;
  }

  // Sends the records collected while corked.
  void Flush() {
    if (outgoing.empty()) return;
    struct TClear {
      std::vector<char>& v;
      ~TClear() { v.clear(); }  // the capacity stays for the next batch
    } clear{outgoing};
    inner->Write(outgoing.data(), outgoing.size());
  }

  void Attach(void* context) {
    ssl = SSL_new(static_cast<SSL_CTX*>(context));
    BIO* bio = ssl ? BIO_new(Method()) : nullptr;
    if (!bio) throw ETlsError("Cannot set up TLS: " + OpenSslErrors());
    BIO_set_data(bio, this);
    SSL_set_bio(ssl, bio, bio);
  }

  // Why the last operation failed, for an error message.
  std::string Reason() {
    if (!ioError.empty()) return ioError;
    if (eof) return "the peer closed the connection";
    return OpenSslErrors();
  }

  void Handshake(bool server, TClock::time_point until) {
    deadline = until;
    hasDeadline = true;
    timedOut = false;
    int r = server ? SSL_accept(ssl) : SSL_connect(ssl);
    hasDeadline = false;
    if (r == 1) return;
    if (timedOut) throw ETlsError("TLS handshake did not finish in time");
    long verify = SSL_get_verify_result(ssl);
    if (!server && verify != X509_V_OK) {
      ERR_clear_error();
      throw ETlsError(std::string("TLS certificate not trusted: ") +
                      X509_verify_cert_error_string(verify));
    }
    throw ETlsError("TLS handshake failed: " + Reason());
  }
};

TTlsTransport::TTlsTransport(std::unique_ptr<TImpl> impl) : impl_(std::move(impl)) {}

TTlsTransport::~TTlsTransport() = default;

std::unique_ptr<TTlsTransport> TTlsTransport::Accept(TTransport& inner,
                                                     const TTlsServerContext& context,
                                                     std::string prefix,
                                                     TClock::time_point deadline) {
  ERR_clear_error();
  auto impl = std::make_unique<TImpl>();
  impl->inner = &inner;
  impl->prefix = std::move(prefix);
  impl->Attach(context.Native());
  impl->Handshake(true, deadline);
  return std::unique_ptr<TTlsTransport>(new TTlsTransport(std::move(impl)));
}

std::unique_ptr<TTlsTransport> TTlsTransport::Connect(std::unique_ptr<TTransport> inner,
                                                      const TTlsClientContext& context,
                                                      const std::string& host,
                                                      TClock::time_point deadline) {
  ERR_clear_error();
  auto impl = std::make_unique<TImpl>();
  impl->owned = std::move(inner);
  impl->inner = impl->owned.get();
  impl->Attach(context.Native());
  X509_VERIFY_PARAM* param = SSL_get0_param(impl->ssl);
  bool isAddress = X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1;
  ERR_clear_error();
  if (!isAddress) {
    SSL_set_tlsext_host_name(impl->ssl, host.c_str());
    if (context.VerifiesChain()) X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
  }
  impl->Handshake(false, deadline);
  const unsigned char* alpn = nullptr;
  unsigned int alpnLen = 0;
  SSL_get0_alpn_selected(impl->ssl, &alpn, &alpnLen);
  if (alpnLen != sizeof kAlpnWire - 1 || std::memcmp(alpn, kAlpnWire + 1, alpnLen) != 0) {
    throw ETlsError(std::string("The server did not agree to the protocol ") + kTlsAlpn);
  }
  return std::unique_ptr<TTlsTransport>(new TTlsTransport(std::move(impl)));
}

size_t TTlsTransport::Read(void* buf, size_t count) {
  if (count == 0) return 0;
  ClearStaleErrors();
  size_t n = 0;
  if (SSL_read_ex(impl_->ssl, buf, count, &n) == 1) return n;
  int err = SSL_get_error(impl_->ssl, 0);
  if (err == SSL_ERROR_ZERO_RETURN || impl_->eof || impl_->shut) {
    ERR_clear_error();
    return 0;
  }
  if (err == SSL_ERROR_WANT_READ && impl_->hasDeadline && impl_->timedOut) {
    ERR_clear_error();
    throw ETimeoutError("No message arrived in time");
  }
  throw ETlsError("TLS read failed: " + impl_->Reason());
}

size_t TTlsTransport::ReadBefore(void* buf, size_t count, TClock::time_point deadline) {
  struct TEnd {
    TImpl& t;
    ~TEnd() { t.hasDeadline = false; }
  } end{*impl_};
  impl_->deadline = deadline;
  impl_->hasDeadline = true;
  impl_->timedOut = false;
  return Read(buf, count);
}

bool TTlsTransport::WaitReadable(int timeoutMs) {
  if (SSL_has_pending(impl_->ssl) || impl_->inBegin < impl_->inEnd) return true;
  return impl_->inner->WaitReadable(timeoutMs);
}

void TTlsTransport::Write(const void* a, size_t na, const void* b, size_t nb) {
  ClearStaleErrors();
  TImpl& t = *impl_;
  auto write = [&](const void* data, size_t n) {
    size_t done = 0;
    if (n != 0 && SSL_write_ex(t.ssl, data, n, &done) != 1) {
      t.corked = false;
      t.outgoing.clear();
      throw ETlsError("TLS write failed: " + t.Reason());
    }
  };
  // More than a record: the records leave in a few large sends, not one each.
  if (na + nb > kRecordSize) {
    if (t.outgoing.capacity() == 0) t.outgoing.reserve(kSendBatch);
    t.corked = true;
  }
  if (nb != 0 && na < kRecordSize) {
    // A frame header (and what was buffered before it) shares its record
    // with the start of the payload, so that every record but the last is full.
    const size_t head = std::min(nb, kRecordSize - na);
    t.joined.resize(na + head);
    std::memcpy(t.joined.data(), a, na);
    std::memcpy(t.joined.data() + na, b, head);
    write(t.joined.data(), t.joined.size());
    write(static_cast<const char*>(b) + head, nb - head);
  } else {
    write(a, na);
    write(b, nb);
  }
  if (t.corked) {
    t.corked = false;
    try {
      t.Flush();
    } catch (const std::exception& e) {
      throw ETlsError(std::string("TLS write failed: ") + e.what());
    }
  }
}

void TTlsTransport::Shutdown() {
  impl_->shut = true;
  impl_->inner->Shutdown();
}

void TTlsTransport::ShutdownWrite() {
  ERR_clear_error();
  SSL_shutdown(impl_->ssl);  // close_notify; reading goes on
  ERR_clear_error();
  impl_->inner->ShutdownWrite();
}

bool TTlsTransport::PeerGone() {
  return impl_->inner->PeerGone();
}

std::string TTlsTransport::PeerFingerprint() const {
  X509* cert = SSL_get1_peer_certificate(impl_->ssl);
  if (!cert) return "";
  TX509Ptr owned(cert);
  return FingerprintOf(cert);
}

}  // namespace korvid::rpc
