// Client library: one connection to a korvid server, speaking the wire
// protocol described in docs/protocol.md. Not thread-safe: use one TKorvidClient per thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace korvid::client {

using TJson = nlohmann::json;

// Transport, protocol or authentication failure; the connection is unusable.
class EClientError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The server answered a call with {"type":"error"}; the session stays usable.
class ECallError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// TLS for a connection. The server is verified before the hello (and so the
// password) is sent: against CaFile, or by the SHA-256 fingerprint of its
// certificate (64 upper-case hex digits) with Fingerprint or
// VerifyFingerprint. With none of the three the connection is refused.
struct TTlsOptions {
  bool Enabled = false;
  // PEM file of the CA certificates; the server's name must match too.
  std::string CaFile;
  // The fingerprint the server must present (either case, ":" allowed).
  std::string Fingerprint;
  // Without CaFile: decides about the presented fingerprint (after it
  // matched Fingerprint, when that is given); throws (EClientError) to refuse.
  std::function<void(const std::string& fingerprint)> VerifyFingerprint;
};

struct TConnectOptions {
  std::string Host = "127.0.0.1";
  int Port = 64211;
  // The connection password sent in the hello (32 hex digits); see
  // ConnectionPassword / ConnectionPasswordFromKey.
  std::string PasswordHash;
  int ConnectTimeoutMs = 10000;
  // Longest wait for the next message of the server, or for room to send,
  // before the connection is given up as frozen; 0: no limit.
  int IoTimeoutMs = 0;
  // Sent as they are in the hello; servers accept only "" and 1.
  std::string User;
  int Protocol = 1;
  TTlsOptions Tls;
};

// A client callback: receives the server's argument, answers a value or none.
// Throwing sends callback_error with the exception's text.
using TCallbackFn = std::function<std::optional<TJson>(const TJson& arg)>;
// Source of an input stream: fills up to `count` bytes, returns 0 at the end.
using TStreamSource = std::function<int64_t(void* buf, int64_t count)>;
// Sink of a result stream: receives the bytes in order.
using TStreamSink = std::function<void(const void* data, int64_t count)>;

// A stream source that serves the bytes of `data`, for small in-memory streams.
TStreamSource StringSource(std::string data);

struct TCallOptions {
  // Callbacks by key: params refer to them as {"$callback":K}.
  std::map<int64_t, TCallbackFn> Callbacks;
  // Bytes of the call's in stream (the param holding {"$stream":true}).
  TStreamSource InStream;
  // Each piece InStream gives goes out at once, for a source that waits for
  // its bytes (a person typing, a program's requests); otherwise pieces may
  // wait in the send buffer until the next read.
  bool SendEachPiece = false;
  // Where the bytes of a stream result go.
  TStreamSink OutStream;
};

struct TCallReply {
  TJson Result;                 // null for none
  TJson Out = TJson::object();  // var and out parameters by name
};

class TKorvidClient {
 public:
  TKorvidClient();
  ~TKorvidClient();
  TKorvidClient(const TKorvidClient&) = delete;
  TKorvidClient& operator=(const TKorvidClient&) = delete;

  // KeyedHash(KeyedHash(plain)): the connection password for a plain password.
  static std::string ConnectionPassword(const std::string& plainPassword);
  // KeyedHash(key): the connection password for the key of a pass file.
  static std::string ConnectionPasswordFromKey(const std::string& passKey);

  // Connects and sends the hello; throws EClientError when refused.
  void Connect(const TConnectOptions& options);
  void Close();
  bool Connected() const;
  // Changes the I/O time-out of the connection (see TConnectOptions), e.g.
  // for a call that waits on purpose.
  void SetIoTimeout(int timeoutMs);
  // The welcome message of the server.
  const TJson& Welcome() const;
  // The SHA-256 fingerprint of the server's certificate; empty without TLS.
  const std::string& ServerFingerprint() const;

  // Calls "TServerMethods.<name>" or any full alias containing a ".".
  // Throws ECallError for an error answer, EClientError for a broken connection.
  TCallReply Call(const std::string& method, const TJson& params, const TCallOptions& options = {});

  // SetAddress with the challenge exchange; true when the next call is
  // authorized (checked with a harmless call).
  bool Authenticate(const std::string& address);

  // The usual opening: SetName (when not empty), VerifyPlatform, SetAddress.
  // Returns VerifyPlatform's out values plus its result as "Result".
  TJson OpenSession(const std::string& name, const std::string& address,
                    const std::string& platform = "Linux64");

  // GetLastError: the session's last error text and code.
  std::pair<std::string, int32_t> LastError();

 private:
  struct TImpl;
  TImpl* impl_;
};

}  // namespace korvid::client
