// TLS on the RPC port: plain and TLS told apart by the first byte, the
// "TLS required" refusal, the client's checks of the server certificate, bad
// handshakes, how large frames become records, the server's certificate
// files and the client's pinned fingerprints.
#include "rpc/Tls.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "client/KnownHosts.h"
#include "client/KorvidClient.h"
#include "platform/Socket.h"
#include "rpc/RpcServer.h"
#include "server/ServerConfiguration.h"
#include "server/ServerTls.h"
#include "support/MemoryTransport.h"
#include "support/ScopedEnv.h"
#include "support/ServerFixture.h"
#include "support/TestFiles.h"

namespace korvid::rpc {
namespace {

namespace fs = std::filesystem;
using client::EClientError;
using test::WriteFile;

std::atomic<int> gHellos{0};

struct TEchoSession {
  std::string Echo(const std::string& Text) { return Text; }
};

TTableService<TEchoSession>& EchoService() {
  static const TMethodTable<TEchoSession> table = [] {
    TMethodTable<TEchoSession> t;
    t.Add("Tls.Echo", &TEchoSession::Echo, {"Text"});
    return t;
  }();
  static TTableService<TEchoSession> service(
      table,
      [](const std::string& u, const std::string& p) {
        ++gHellos;
        return u.empty() && p == "pw";
      },
      [](const TEchoSession&, const std::string&) { return true; }, "No", TJson::object());
  return service;
}

std::shared_ptr<TTlsServerContext> FreshContext() {
  TSelfSignedPair pair = MakeSelfSignedPair("localhost");
  return std::make_shared<TTlsServerContext>(pair.CertificatePem, pair.KeyPem);
}

class TlsServer : public ::testing::Test {
 protected:
  void Start(bool withTls, bool required) {
    if (withTls) {
      tls_ = FreshContext();
      server_.SetTls(tls_, required);
    }
    server_.Start(0);
  }
  client::TConnectOptions Options(bool withTls) const {
    client::TConnectOptions o;
    o.Port = server_.Port();
    o.PasswordHash = "pw";
    o.ConnectTimeoutMs = 20000;
    if (withTls) {
      o.Tls.Enabled = true;
      o.Tls.Fingerprint = tls_ ? tls_->Fingerprint() : std::string(64, '0');
    }
    return o;
  }
  std::string Echo(const client::TConnectOptions& o, const std::string& text = "hi") {
    client::TKorvidClient c;
    c.Connect(o);
    return c.Call("Tls.Echo", {{"Text", text}}).Result.get<std::string>();
  }

  std::shared_ptr<TTlsServerContext> tls_;
  TRpcServer server_{EchoService()};
};

TEST(TlsFingerprint, NormalizedFromTheFormsUsersWrite) {
  const std::string hex = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
  std::string colons;
  for (size_t i = 0; i < hex.size(); i += 2) {
    if (i) colons += ':';
    colons.append(hex, i, 2);
  }
  struct {
    std::string text, expected;
  } cases[] = {
      {hex, hex},
      {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", hex},
      {colons, hex},
      {hex.substr(1), ""},
      {hex + "00", ""},
      {hex.substr(0, 63) + "G", ""},
      {hex.substr(0, 32) + std::string(1, '\0') + hex.substr(32), ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeFingerprint(c.text), c.expected) << c.text;
}

TEST_F(TlsServer, OptionalTlsServesPlainAndTlsClientsOnOnePort) {
  Start(true, false);
  EXPECT_EQ(Echo(Options(false), "plain"), "plain");
  client::TKorvidClient c;
  c.Connect(Options(true));
  EXPECT_EQ(c.ServerFingerprint(), tls_->Fingerprint());
  EXPECT_EQ(
      c.Call("Tls.Echo", {{"Text", std::string(300000, 'x')}}).Result.get<std::string>().size(),
      300000u);
}

TEST_F(TlsServer, RequiredTlsRefusesAPlainHelloWithOneErrorFrame) {
  Start(true, true);
  test::TRawConnection raw("127.0.0.1", server_.Port());
  TJson answer = raw.Hello("pw");
  EXPECT_EQ(answer.dump(), R"({"id":null,"message":"TLS required","type":"error"})");
  EXPECT_TRUE(raw.WaitClosed());
  try {
    Echo(Options(false));
    ADD_FAILURE() << "a plain client was served";
  } catch (const EClientError& e) {
    EXPECT_STREQ(e.what(), "TLS required");
  }
  EXPECT_EQ(Echo(Options(true)), "hi");
}

TEST_F(TlsServer, WrongFingerprintIsRefusedNamingBothBeforeThePasswordIsSent) {
  Start(true, false);
  const std::string wrong(64, 'A');
  client::TConnectOptions o = Options(true);
  o.Tls.Fingerprint = wrong;
  const int hellos = gHellos;
  try {
    Echo(o);
    ADD_FAILURE() << "a wrong fingerprint was accepted";
  } catch (const EClientError& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("127.0.0.1:" + std::to_string(server_.Port())), std::string::npos);
    EXPECT_NE(message.find(wrong), std::string::npos) << message;
    EXPECT_NE(message.find(tls_->Fingerprint()), std::string::npos) << message;
  }
  // A callback that refuses stops the connection the same way.
  o.Tls.Fingerprint.clear();
  std::string seen;
  o.Tls.VerifyFingerprint = [&](const std::string& fp) {
    seen = fp;
    throw EClientError("refused");
  };
  EXPECT_THROW(Echo(o), EClientError);
  EXPECT_EQ(seen, tls_->Fingerprint());
  // Neither CA file nor fingerprint: nothing to verify against.
  o.Tls.VerifyFingerprint = nullptr;
  EXPECT_THROW(Echo(o), EClientError);
  EXPECT_EQ(gHellos, hellos);
}

TEST_F(TlsServer, CaFileVerifiesChainAndName) {
  TSelfSignedPair pair = MakeSelfSignedPair("localhost");
  tls_ = std::make_shared<TTlsServerContext>(pair.CertificatePem, pair.KeyPem);
  server_.SetTls(tls_, false);
  server_.Start(0);
  test::TTempDir dir;
  WriteFile(dir.File("ca.pem"), pair.CertificatePem);
  WriteFile(dir.File("other.pem"), MakeSelfSignedPair("localhost").CertificatePem);
  client::TConnectOptions o = Options(true);
  o.Tls.Fingerprint.clear();
  o.Tls.CaFile = dir.File("ca.pem");
  for (const char* host : {"localhost", "127.0.0.1"}) {
    o.Host = host;
    EXPECT_EQ(Echo(o), "hi") << host;
  }
  o.Tls.CaFile = dir.File("other.pem");
  try {
    Echo(o);
    ADD_FAILURE() << "a certificate of another CA passed";
  } catch (const EClientError& e) {
    EXPECT_NE(std::string(e.what()).find("not trusted"), std::string::npos) << e.what();
  }
  o.Tls.CaFile = dir.File("missing.pem");
  try {
    Echo(o);
    ADD_FAILURE();
  } catch (const EClientError& e) {
    EXPECT_NE(std::string(e.what()).find(dir.File("missing.pem")), std::string::npos) << e.what();
  }
}

TEST_F(TlsServer, BrokenHandshakesEndOnlyTheirConnection) {
  Start(true, false);
  const std::string garbage[] = {
      std::string("\x16"),
      std::string("\x16\x03\x01\x00\x05hello", 10),
      std::string("\x16\x03\x01\xff\xff", 5) + std::string(3000, '\0'),
  };
  for (const std::string& bytes : garbage) {
    auto socket = std::make_unique<TSocketTransport>(
        platform::ConnectTcp("127.0.0.1", server_.Port(), 10000));
    socket->Write(bytes.data(), bytes.size());
    socket->ShutdownWrite();
    char sink[4096];
    while (socket->Read(sink, sizeof sink) > 0) {
    }
  }
  EXPECT_EQ(Echo(Options(true)), "hi");
  EXPECT_EQ(Echo(Options(false)), "hi");
  // A handshake that stalls half-way does not hold up a stop.
  platform::TSocket stalled = platform::ConnectTcp("127.0.0.1", server_.Port(), 10000);
  stalled.Write("\x16\x03\x01", 3);
  while (server_.ConnectionCount() == 0) std::this_thread::yield();
  EXPECT_TRUE(server_.Stop(20000));
}

TEST_F(TlsServer, TlsClientOfAPlainOnlyServerGetsAnError) {
  Start(false, false);
  client::TConnectOptions o = Options(true);
  EXPECT_THROW(Echo(o), EClientError);
  EXPECT_EQ(Echo(Options(false)), "hi");
}

// The suite a handshake with the server on `port` agrees on when the client
// offers `suites` (OpenSSL's own list when empty); "failed: ..." when it fails.
std::string AgreedSuite(int port, const std::string& suites) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
  if (!suites.empty() && SSL_CTX_set_ciphersuites(ctx, suites.c_str()) != 1) {
    SSL_CTX_free(ctx);
    return "failed: unknown suites " + suites;
  }
  const unsigned char alpn[] = {8, 'k', 'o', 'r', 'v', 'i', 'd', '/', '1'};
  SSL_CTX_set_alpn_protos(ctx, alpn, sizeof alpn);
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string agreed = "failed: no connection";
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    agreed = SSL_connect(ssl) == 1 ? SSL_CIPHER_get_name(SSL_get_current_cipher(ssl))
                                   : "failed: handshake";
    SSL_free(ssl);
  }
  ::close(fd);
  SSL_CTX_free(ctx);
  return agreed;
}

TEST_F(TlsServer, TheServerPicksAes128GcmFirstAndServesEveryOtherStandardSuite) {
  Start(true, false);
  const struct {
    std::string offered, agreed;
  } cases[] = {
      // OpenSSL's default offer (the client library's too) lists AES-256 first.
      {"", "TLS_AES_128_GCM_SHA256"},
      {"TLS_CHACHA20_POLY1305_SHA256:TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256",
       "TLS_AES_128_GCM_SHA256"},
      {"TLS_CHACHA20_POLY1305_SHA256:TLS_AES_256_GCM_SHA384", "TLS_AES_256_GCM_SHA384"},
      {"TLS_AES_256_GCM_SHA384", "TLS_AES_256_GCM_SHA384"},
      {"TLS_CHACHA20_POLY1305_SHA256", "TLS_CHACHA20_POLY1305_SHA256"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(AgreedSuite(server_.Port(), c.offered), c.agreed) << c.offered;
  EXPECT_EQ(Echo(Options(true)), "hi");
}

// ---- Peers that stall inside a TLS record ------------------------------------------

// A TLS client that writes frames by hand and can put a lone byte on the wire
// below TLS: the server then sees a readable socket and a record that never
// completes.
class TStallingTlsClient {
 public:
  explicit TStallingTlsClient(int port) {
    static const TTlsClientContext context;
    auto socket =
        std::make_unique<TSocketTransport>(platform::ConnectTcp("127.0.0.1", port, 10000));
    raw_ = socket.get();
    tls_ = TTlsTransport::Connect(std::move(socket), context, "127.0.0.1",
                                  std::chrono::steady_clock::now() + std::chrono::seconds(20));
    reader_ = std::make_unique<TFrameReader>(*tls_, 1u << 20, 1u << 20);
  }
  void Hello(const std::string& password) {
    TFrameWriter writer(*tls_);
    writer.WriteJson(
        TJson{{"type", "hello"}, {"protocol", 1}, {"user", ""}, {"password", password}}.dump());
  }
  // The first byte of a record header, and nothing after it.
  void StallInARecord() { raw_->Write("\x17", 1); }
  // The next JSON message; null when the connection ended or nothing came.
  TJson Next(int timeoutMs = 20000) {
    TFrame frame;
    try {
      if (reader_->Next(frame,
                        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs))) {
        return TJson::parse(frame.Payload, nullptr, false);
      }
    } catch (const std::exception&) {
    }
    return nullptr;
  }
  // True when the server closes the connection within `timeoutMs`.
  bool WaitClosed(int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char sink[4096];
    try {
      while (raw_->ReadBefore(sink, sizeof sink, deadline) > 0) {
      }
    } catch (const ETimeoutError&) {
      return false;
    }
    return true;
  }

 private:
  TSocketTransport* raw_ = nullptr;  // below the TLS layer, which owns it
  std::unique_ptr<TTlsTransport> tls_;
  std::unique_ptr<TFrameReader> reader_;
};

template <typename TPredicate>
bool WaitFor(TPredicate done, int timeoutMs = 20000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(TlsStall, PartialRecordBeforeHelloIsClosedAtTheHelloDeadline) {
  TConnectionOptions o;
  o.HelloTimeoutMs = 1000;
  TRpcServer server(EchoService(), o);
  server.SetTls(FreshContext(), false);
  server.Start(0, "127.0.0.1");
  // The first byte of a plain frame header for comparison: both end alike.
  test::TRawConnection plain("127.0.0.1", server.Port());
  plain.SendBytes(std::string(1, '\0'));
  TStallingTlsClient tls(server.Port());
  tls.StallInARecord();
  TStallingTlsClient afterHello(server.Port());
  afterHello.Hello("pw");
  EXPECT_EQ(afterHello.Next()["type"], "welcome");
  EXPECT_TRUE(plain.WaitClosed(15000));
  EXPECT_TRUE(tls.WaitClosed(15000));
  EXPECT_TRUE(WaitFor([&] { return server.WaitingCount() == 0; }));
  // Once welcomed, a stalled record holds only its own connection, and a
  // stop still ends it.
  afterHello.StallInARecord();
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(server.ConnectionCount(), 1u);
  EXPECT_TRUE(server.Stop(10000));
  EXPECT_TRUE(afterHello.WaitClosed(5000));
}

TEST(TlsStall, DelayedRefusalsGoOutPastAConnectionStalledInARecord) {
  TConnectionOptions o;
  o.Admission.AddressRule = {0, 0};
  o.Admission.FirstDelay = std::chrono::milliseconds(200);
  o.Admission.MaxDelay = std::chrono::milliseconds(200);
  TRpcServer server(EchoService(), o);
  server.SetTls(FreshContext(), false);
  server.Start(0, "127.0.0.1");
  // Its refusal is the first one due; the byte after its hello is what the
  // refusal thread finds to read away.
  TStallingTlsClient stalled(server.Port());
  stalled.Hello("wrong");
  stalled.StallInARecord();
  WaitFor([&] { return server.ConnectionCount() == 0; });
  test::TRawConnection next("127.0.0.1", server.Port());
  TJson answer = next.Hello("wrong");
  EXPECT_EQ(answer.dump(), R"({"id":null,"message":"Authentication failed","type":"error"})");
  EXPECT_EQ(stalled.Next()["message"], "Authentication failed");
  EXPECT_TRUE(stalled.WaitClosed(10000));
  EXPECT_TRUE(WaitFor([&] { return server.WaitingCount() == 0; }));
}

// ---- Large frames in records ----------------------------------------------------

// The byte pipe under one end of a TLS connection: counts the calls through
// it and, while Keep is set, keeps what is written instead of sending it.
class TTapTransport final : public TTransport {
 public:
  explicit TTapTransport(std::unique_ptr<TTransport> inner) : inner_(std::move(inner)) {}
  size_t Read(void* buf, size_t count) override {
    ++Reads;
    return inner_->Read(buf, count);
  }
  bool WaitReadable(int timeoutMs) override { return inner_->WaitReadable(timeoutMs); }
  void Write(const void* a, size_t na, const void* b = nullptr, size_t nb = 0) override {
    ++Writes;
    if (!Keep) return inner_->Write(a, na, b, nb);
    Kept.append(static_cast<const char*>(a), na);
    if (nb) Kept.append(static_cast<const char*>(b), nb);
  }
  void Shutdown() override { inner_->Shutdown(); }

  int Reads = 0;
  int Writes = 0;
  bool Keep = false;
  std::string Kept;

 private:
  std::unique_ptr<TTransport> inner_;
};

// A TLS connection over memory pipes. The client's records can be kept back
// (client->Keep) and handed to the server in pieces of the test's choosing
// (Deliver).
class TlsRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    serverTap_ = std::make_unique<TTapTransport>(std::make_unique<TMemoryTransport>(up_, down_));
    auto clientTap =
        std::make_unique<TTapTransport>(std::make_unique<TMemoryTransport>(down_, up_));
    clientTap_ = clientTap.get();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    static const std::shared_ptr<TTlsServerContext> serverContext = FreshContext();
    std::thread accept(
        [&] { server_ = TTlsTransport::Accept(*serverTap_, *serverContext, "", deadline); });
    static const TTlsClientContext clientContext;
    client_ = TTlsTransport::Connect(std::move(clientTap), clientContext, "localhost", deadline);
    accept.join();
    ASSERT_TRUE(server_);
  }
  void TearDown() override {
    up_->Close();
    down_->Close();
  }
  // Writes one data frame of `size` pattern bytes from the client.
  void SendFrame(size_t size) {
    std::string payload(size, '\0');
    for (size_t i = 0; i < size; ++i) payload[i] = static_cast<char>(i * 7 + size);
    const unsigned char header[5] = {static_cast<unsigned char>((size + 1) >> 24),
                                     static_cast<unsigned char>((size + 1) >> 16),
                                     static_cast<unsigned char>((size + 1) >> 8),
                                     static_cast<unsigned char>(size + 1), kFrameData};
    client_->Write(header, sizeof header, payload.data(), payload.size());
    sent_.append(reinterpret_cast<const char*>(header), sizeof header);
    sent_ += payload;
  }
  // Hands `n` bytes of what the client kept back to the server.
  void Deliver(size_t n) {
    std::string& kept = clientTap_->Kept;
    up_->Write(kept.data(), n);
    kept.erase(0, n);
  }
  // Reads `n` plaintext bytes on the server and checks them against what was sent.
  void Receive(size_t n) {
    std::string got(n, '\0');
    for (size_t done = 0; done < n;) {
      size_t r = server_->Read(got.data() + done, n - done);
      ASSERT_GT(r, 0u) << "the connection ended after " << done << " of " << n << " bytes";
      done += r;
    }
    ASSERT_TRUE(got == sent_.substr(0, n)) << "the bytes differ from what was sent";
    sent_.erase(0, n);
  }

  std::shared_ptr<TMemoryPipe> up_ = std::make_shared<TMemoryPipe>();    // client to server
  std::shared_ptr<TMemoryPipe> down_ = std::make_shared<TMemoryPipe>();  // server to client
  std::unique_ptr<TTapTransport> serverTap_;
  TTapTransport* clientTap_ = nullptr;  // owned by client_
  std::unique_ptr<TTlsTransport> server_;
  std::unique_ptr<TTlsTransport> client_;
  std::string sent_;  // plaintext sent and not yet received
};

// The lengths of the TLS records in `wire`; a record of another type than
// application data, or a cut one, fails the test.
std::vector<size_t> RecordLengths(const std::string& wire) {
  std::vector<size_t> lengths;
  size_t at = 0;
  while (at + 5 <= wire.size()) {
    EXPECT_EQ(static_cast<unsigned char>(wire[at]), 0x17) << "record " << lengths.size();
    size_t length = (size_t(static_cast<unsigned char>(wire[at + 3])) << 8) |
                    static_cast<unsigned char>(wire[at + 4]);
    lengths.push_back(length);
    at += 5 + length;
  }
  EXPECT_EQ(at, wire.size()) << "a record is cut";
  return lengths;
}

TEST_F(TlsRecords, ALargeFrameLeavesInFullRecordsThroughFewWrites) {
  // A full record: 16 KiB of plaintext, its content type byte and the tag.
  constexpr size_t kFullRecord = (16u << 10) + 1 + 16;
  clientTap_->Keep = true;
  clientTap_->Writes = 0;
  SendFrame(kMaxDataPayload);
  const std::vector<size_t> lengths = RecordLengths(clientTap_->Kept);
  ASSERT_EQ(lengths.size(), (kMaxDataPayload + 5 + (16u << 10) - 1) / (16u << 10));
  for (size_t i = 0; i + 1 < lengths.size(); ++i) {
    ASSERT_EQ(lengths[i], kFullRecord) << "record " << i << " of " << lengths.size();
  }
  EXPECT_LE(clientTap_->Writes, 8) << "for " << lengths.size() << " records";
  // Small frames still leave at once, each in one record.
  const size_t before = clientTap_->Kept.size();
  clientTap_->Writes = 0;
  SendFrame(100);
  EXPECT_EQ(clientTap_->Writes, 1);
  EXPECT_EQ(RecordLengths(clientTap_->Kept.substr(before)).size(), 1u);
  Deliver(clientTap_->Kept.size());
  Receive(sent_.size());
}

TEST_F(TlsRecords, AStreamIsReadInBatchesThatStillStopAtADeadlineInsideARecord) {
  clientTap_->Keep = true;
  for (int i = 0; i < 4; ++i) SendFrame(kMaxDataPayload);
  const size_t records = RecordLengths(clientTap_->Kept).size();
  serverTap_->Reads = 0;
  Deliver(clientTap_->Kept.size());
  Receive(sent_.size());
  EXPECT_LT(serverTap_->Reads, static_cast<int>(records / 2)) << "for " << records << " records";
  // Once reading in batches: half a record, then nothing.
  SendFrame(3000);
  const size_t record = clientTap_->Kept.size();
  Deliver(record / 2);
  char byte = 0;
  EXPECT_THROW(server_->ReadBefore(
                   &byte, 1, std::chrono::steady_clock::now() + std::chrono::milliseconds(200)),
               ETimeoutError);
  // The rest of the record completes it: nothing was lost in between.
  Deliver(record - record / 2);
  Receive(sent_.size());
}

// ---- The server's certificate files ----------------------------------------------

std::unique_ptr<TServerConfiguration> ConfigWith(const std::vector<std::string>& args,
                                                 std::ostream& out) {
  TConfigurationHost host;
  host.ExecutablePath = "/nonexistent/korvid";
  host.CurrentDir = "/";
  host.Style = util::PathStyle::Posix;
  host.Out = &out;
  host.Exit = [](int) {};
  auto config = std::make_unique<TServerConfiguration>(host);
  config->Init(args);
  return config;
}

TEST(ServerTlsFiles, SelfSignedPairIsMadeOnceWithAPrivateKeyAndReadAfterwards) {
  test::TTempDir dir;
  std::ostringstream out;
  auto config = ConfigWith({"-tlscert=" + dir.File("c.pem"), "-tlskey=" + dir.File("k.pem")}, out);
  auto first = LoadServerTls(*config, out);
  ASSERT_TRUE(first);
  EXPECT_EQ(out.str(), "Made a self-signed TLS certificate: " + dir.File("c.pem") + "\n");
  struct stat st {};
  ASSERT_EQ(::stat((dir.File("k.pem")).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  out.str("");
  auto second = LoadServerTls(*config, out);
  EXPECT_EQ(second->Fingerprint(), first->Fingerprint());
  EXPECT_EQ(out.str(), "");
}

TEST(ServerTlsFiles, UnusableFilesAreErrorsNamingThem) {
  test::TTempDir dir;
  TSelfSignedPair a = MakeSelfSignedPair("a");
  TSelfSignedPair b = MakeSelfSignedPair("b");
  struct {
    std::string cert, key, expected;
  } cases[] = {
      {a.CertificatePem, "", "k.pem"},  // key missing
      {"", a.KeyPem, "c.pem"},          // certificate missing
      {"not PEM", a.KeyPem, "certificate in " + dir.File("c.pem")},
      {a.CertificatePem, "not PEM", "key in " + dir.File("k.pem")},
      {a.CertificatePem, b.KeyPem, "key in " + dir.File("k.pem") + " does not belong"},
  };
  for (const auto& c : cases) {
    fs::remove(dir.File("c.pem"));
    fs::remove(dir.File("k.pem"));
    if (!c.cert.empty()) WriteFile(dir.File("c.pem"), c.cert);
    if (!c.key.empty()) WriteFile(dir.File("k.pem"), c.key);
    std::ostringstream out;
    auto config =
        ConfigWith({"-tlscert=" + dir.File("c.pem"), "-tlskey=" + dir.File("k.pem")}, out);
    try {
      LoadServerTls(*config, out);
      ADD_FAILURE() << c.expected;
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
    }
  }
}

// TLS that was asked for is never replaced by plain connections: a pair that
// cannot be made stops the start, required or not, naming the file.
TEST(ServerTlsFiles, APairThatCannotBeMadeStopsTheStart) {
  const std::string cert = "-tlscert=/nonexistent/dir/c.pem";
  const std::string key = "-tlskey=/nonexistent/dir/k.pem";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{cert, key}, std::vector<std::string>{cert, key, "-tlsrequired"}}) {
    std::ostringstream out;
    auto config = ConfigWith(args, out);
    try {
      LoadServerTls(*config, out);
      ADD_FAILURE() << "no error; output: " << out.str();
    } catch (const EStartRefused& e) {
      EXPECT_NE(std::string(e.what()).find("/nonexistent/dir/k.pem"), std::string::npos)
          << e.what();
      EXPECT_NE(std::string(e.what()).find("does not start"), std::string::npos) << e.what();
    }
    EXPECT_EQ(out.str().find("TLS is off"), std::string::npos) << out.str();
  }
}

// A service with a state directory keeps its self-signed pair there, not
// beside the executable where it may not write.
TEST(ServerTlsFiles, TheDefaultPairOfAServiceLivesInItsStateDirectory) {
  test::TTempDir dir;
  std::ostringstream out;
  std::unique_ptr<TServerConfiguration> config;
  {
    test::TScopedEnv state("STATE_DIRECTORY", dir.Path() + ":/other");
    config = ConfigWith({"-tls"}, out);
  }
  EXPECT_EQ(config->TlsCert(), dir.Path() + "/korvid.crt");
  EXPECT_EQ(config->TlsKey(), dir.Path() + "/korvid.key");
  ASSERT_TRUE(LoadServerTls(*config, out));
  EXPECT_TRUE(fs::exists(dir.Path() + "/korvid.key"));
  EXPECT_EQ(ConfigWith({"-tls"}, out)->TlsCert(), "/nonexistent/korvid.crt");
}

// ---- Pinned fingerprints -----------------------------------------------------------

TEST(KnownHosts, PinsPerHostAndPortAndReplacesOnlyTheirLine) {
  test::TTempDir dir;
  client::TKnownHosts known(dir.File("sub/known_hosts"));
  EXPECT_EQ(known.Find("h", 1), std::nullopt);
  known.Store("h", 1, "AA");
  known.Store("h", 2, "BB");
  known.Store("::1", 1, "CC");
  known.Store("h", 1, "DD");
  EXPECT_EQ(known.Find("h", 1), "DD");
  EXPECT_EQ(known.Find("h", 2), "BB");
  EXPECT_EQ(known.Find("::1", 1), "CC");
  EXPECT_EQ(known.Find("h", 3), std::nullopt);
  std::ifstream in(dir.File("sub/known_hosts"));
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "h:1 DD\nh:2 BB\n[::1]:1 CC\n");
}

}  // namespace
}  // namespace korvid::rpc
