/*
 * Implements TKorvidClient over a framed transport. Connect opens TCP and, if asked, wraps it in
 * TLS that is checked against a CA file, a pinned fingerprint or a callback; it then sends the
 * hello and requires a welcome in reply. Call encodes a JSON call with a new id and reads frames
 * until the answer with that id arrives: credit messages widen the window for an optional in
 * stream, callback requests are answered from TCallOptions, and a result of {"$stream":true} is
 * then drained into OutStream. Every transport or protocol failure goes through TImpl::Broken,
 * which shuts the connection and throws EClientError, so later calls fail with "Not connected".
 * Error answers become ECallError and leave the connection usable.
 */
#include "client/KorvidClient.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/Crypto.h"
#include "platform/Socket.h"
#include "rpc/Connection.h"
#include "rpc/Frame.h"
#include "rpc/KeyedHash.h"
#include "rpc/Messages.h"
#include "rpc/Tls.h"
#include "rpc/Transport.h"

namespace korvid::client {

namespace {

// What this client accepts from a server: results can be large listings.
constexpr size_t kClientMaxJson = rpc::kMaxServerJsonPayload;
// Passed to the frame reader as the largest data frame accepted from the server: 16 MiB.
constexpr size_t kClientMaxData = 16u << 20;
// Bytes per data frame of an in stream: the most a server takes in one.
constexpr size_t kStreamChunk = rpc::kMaxDataPayload;
// The call text and answer frame kept between calls give back what a large
// one grew them to.
constexpr size_t kKeptCallBytes = 64u << 10;

// Returns 16 random bytes as 32 upper-case hex digits, high nibble first, so 0xA7 becomes "A7".
// Throws EClientError when the platform gives no random bytes.
std::string RandomHex() {
  unsigned char bytes[16];
  if (!platform::RandomBytes(bytes, sizeof bytes)) throw EClientError("No random bytes available");
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::string Seconds(int ms) {
  std::string text = std::to_string(ms / 1000);
  // Adding 1000 and dropping the first digit pads the remainder to three places: 2005 gives
  // "2.005", 1500 gives "1.500" and 3000 gives "3".
  if (ms % 1000) text += "." + std::to_string(ms % 1000 + 1000).substr(1);
  return text;
}

// The TLS layer over a fresh socket, the server verified as the options ask.
std::unique_ptr<rpc::TTransport> SecureTransport(std::unique_ptr<rpc::TTransport> socket,
                                                 const TConnectOptions& o,
                                                 std::string& fingerprint) {
  const std::string peer = o.Host + ":" + std::to_string(o.Port);
  const TTlsOptions& tls = o.Tls;
  std::string expected;
  // A given fingerprint must normalize to 64 hex digits. Without one, a CA file or a
  // VerifyFingerprint callback is required. Both checks throw before any TLS traffic.
  if (!tls.Fingerprint.empty()) {
    expected = rpc::NormalizeFingerprint(tls.Fingerprint);
    if (expected.empty()) {
      throw EClientError("Not a SHA-256 fingerprint (64 hex digits): " + tls.Fingerprint);
    }
  } else if (tls.CaFile.empty() && !tls.VerifyFingerprint) {
    throw EClientError("No way to verify the TLS certificate of " + peer +
                       ": give a CA file or a fingerprint");
  }
  std::unique_ptr<rpc::TTlsTransport> secure;
  try {
    rpc::TTlsClientContext context(tls.CaFile);
    secure = rpc::TTlsTransport::Connect(
        std::move(socket), context, o.Host,
        std::chrono::steady_clock::now() + std::chrono::milliseconds(o.ConnectTimeoutMs));
    fingerprint = secure->PeerFingerprint();
  } catch (const std::exception& e) {
    // Failures from the context, the handshake or reading the fingerprint all become EClientError
    // with the peer appended.
    throw EClientError(std::string(e.what()) + " (" + peer + ")");
  }
  // The pin is compared right after the handshake, before Connect sends the hello that carries the
  // password hash.
  if (!expected.empty() && fingerprint != expected) {
    throw EClientError("The TLS certificate of " + peer + " has the SHA-256 fingerprint " +
                       fingerprint + ", not the expected " + expected);
  }
  // The callback runs only without a CA file, after any pin matched; it refuses the server by
  // throwing.
  if (tls.VerifyFingerprint && tls.CaFile.empty()) tls.VerifyFingerprint(fingerprint);
  return secure;
}

}  // namespace

// State of one connection. Apart from Drop, each I/O helper either succeeds or shuts the
// connection and throws EClientError.
struct TKorvidClient::TImpl {
  std::unique_ptr<rpc::TTransport> transport;
  // The TCP socket under `transport` (which owns it, also through TLS).
  rpc::TSocketTransport* socket = nullptr;
  std::string fingerprint;
  std::unique_ptr<rpc::TFrameReader> reader;
  std::unique_ptr<rpc::TFrameWriter> writer;
  TJson welcome;
  int64_t lastId = 0;
  // Set by Connect and cleared by every Drop; Check refuses calls while it is false.
  bool connected = false;
  // Kept from call to call, so that a small call allocates none of them.
  std::string alias;
  std::string callText;
  rpc::TFrame frame;
  int ioTimeoutMs = 0;

  // Marks the connection down and shuts the transport, but keeps the objects; only Close releases
  // them.
  void Drop() {
    connected = false;
    if (transport) transport->Shutdown();
  }

  [[noreturn]] void Broken(const std::string& message) {
    Drop();
    throw EClientError(message);
  }

  void Check() {
    if (!connected) throw EClientError("Not connected to a server");
  }

  void SendJson(const std::string& text) {
    try {
      writer->WriteJson(text);
    } catch (const std::exception& e) {
      Broken(std::string("Connection lost: ") + e.what());
    }
  }

  void SendData(const void* data, size_t size) {
    try {
      writer->WriteData(data, size);
    } catch (const std::exception& e) {
      Broken(std::string("Connection lost: ") + e.what());
    }
  }

  void Flush() {
    try {
      writer->Flush();
    } catch (const std::exception& e) {
      Broken(std::string("Connection lost: ") + e.what());
    }
  }

  // With `dst`, a data frame that fits in `room` bytes is read into it (see
  // TFrameReader::NextInto).
  void ReadFrame(rpc::TFrame& frame, std::chrono::steady_clock::time_point deadline = {},
                 char* dst = nullptr, size_t room = 0, size_t* direct = nullptr) {
    // Queued call text or stream data is pushed out first, since the frame being waited for may be
    // the server's answer to it.
    Flush();
    bool got = false;
    // A deadline from the caller is used as it is, and its ETimeoutError is rethrown for the
    // caller to handle, as Connect does. Without one, ioTimeoutMs (when above 0) sets a deadline
    // whose expiry breaks the connection.
    const bool ownDeadline = deadline == std::chrono::steady_clock::time_point{} && ioTimeoutMs > 0;
    if (ownDeadline) {
      deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ioTimeoutMs);
    }
    try {
      if (dst) {
        // Stream data read in place: the time-out covers the wait for its start.
        if (ownDeadline && !reader->HasBuffered() && !transport->WaitReadable(ioTimeoutMs)) {
          throw rpc::ETimeoutError("No message arrived in time");
        }
        got = reader->NextInto(frame, dst, room, *direct);
      } else {
        got = deadline == std::chrono::steady_clock::time_point{} ? reader->Next(frame)
                                                                  : reader->Next(frame, deadline);
      }
    } catch (const rpc::ETimeoutError&) {
      if (!ownDeadline) throw;
      Broken("The server sent nothing for " + Seconds(ioTimeoutMs) +
             " s (frozen or overloaded?); giving up");
    } catch (const std::exception& e) {
      Broken(std::string("Connection lost: ") + e.what());
    }
    // A false result from the reader means the server closed the stream cleanly.
    if (!got) Broken("The server closed the connection");
  }

  TJson ReadMessage(const rpc::TFrame& frame) {
    if (frame.Kind != rpc::kFrameJson) Broken("Unexpected stream data from the server");
    try {
      return rpc::ParseMessage(frame.Payload);
    } catch (const std::exception& e) {
      Broken(std::string("Bad message from the server: ") + e.what());
    }
  }

  // A server error without a call id means it is closing the connection.
  [[noreturn]] void ServerClosed(const TJson& msg) {
    Broken(rpc::ErrorText(msg, "The server reported an error"));
  }

  // Looks the callback up by its numeric key. A missing or empty function, or one that throws, is
  // answered with a callback error; in each case an answer is sent and the call goes on.
  void AnswerCallback(TJson msg, const TCallOptions& options) {
    rpc::TCallbackRequest request = rpc::DecodeCallback(std::move(msg));
    if (request.Id.is_null()) Broken("Callback without an id");
    auto fn =
        request.KeyNumber ? options.Callbacks.find(*request.KeyNumber) : options.Callbacks.end();
    std::string answer;
    if (fn == options.Callbacks.end() || !fn->second) {
      answer = rpc::EncodeCallbackError(
          request.Id, "No callback " + (request.Key ? rpc::DumpJson(*request.Key) : "") +
                          " was passed with this call");
    } else {
      try {
        answer = rpc::EncodeCallbackResult(request.Id, fn->second(request.Arg));
      } catch (const std::exception& e) {
        answer = rpc::EncodeCallbackError(request.Id, e.what());
      }
    }
    SendJson(answer);
  }

  void ReceiveStream(const TCallOptions& options) {
    // Data frames up to the server's own limit land in one reused buffer.
    std::vector<char> buf(rpc::kMaxDataPayload);
    rpc::TFrame frame;
    for (;;) {
      size_t direct = rpc::TFrameReader::kNotDirect;
      ReadFrame(frame, {}, buf.data(), buf.size(), &direct);
      if (frame.Kind == rpc::kFrameData) {
        const bool inBuf = direct != rpc::TFrameReader::kNotDirect;
        const char* data = inBuf ? buf.data() : frame.Payload.data();
        const size_t size = inBuf ? direct : frame.Payload.size();
        // An empty data frame ends the result stream.
        if (size == 0) return;
        // Without a sink the bytes are still read and discarded, so the connection stays in step
        // for the next call.
        if (options.OutStream) {
          try {
            options.OutStream(data, static_cast<int64_t>(size));
          } catch (...) {
            // The rest of the stream is still on the wire: the connection
            // cannot be used for another call.
            Drop();
            throw;
          }
        }
        continue;
      }
      TJson msg = ReadMessage(frame);
      // A JSON message inside a stream is never valid here: an error means the server is closing,
      // and anything else breaks the connection.
      if (rpc::MessageType(msg) == "error") ServerClosed(msg);
      Broken("Unexpected message inside a result stream");
    }
  }
};

TKorvidClient::TKorvidClient() : impl_(new TImpl) {}

TKorvidClient::~TKorvidClient() {
  delete impl_;
}

std::string TKorvidClient::ConnectionPassword(const std::string& plainPassword) {
  return rpc::KeyedHash(rpc::KeyedHash(plainPassword));
}

std::string TKorvidClient::ConnectionPasswordFromKey(const std::string& passKey) {
  return rpc::KeyedHash(passKey);
}

void TKorvidClient::Connect(const TConnectOptions& options) {
  // A second Connect first drops any earlier connection.
  Close();
  try {
    platform::TSocket socket =
        platform::ConnectTcp(options.Host, options.Port, options.ConnectTimeoutMs);
    auto plain = std::make_unique<rpc::TSocketTransport>(std::move(socket));
    impl_->socket = plain.get();
    impl_->transport = std::move(plain);
    // The time-out is reset and then applied to the new socket through SetIoTimeout.
    impl_->ioTimeoutMs = 0;
    SetIoTimeout(options.IoTimeoutMs);
  } catch (const std::exception& e) {
    throw EClientError(e.what());
  }
  if (options.Tls.Enabled) {
    // A refused server takes the socket with it.
    rpc::TSocketTransport* socket = impl_->socket;
    impl_->socket = nullptr;
    impl_->transport = SecureTransport(std::move(impl_->transport), options, impl_->fingerprint);
    impl_->socket = socket;
  }
  impl_->reader =
      std::make_unique<rpc::TFrameReader>(*impl_->transport, kClientMaxJson, kClientMaxData);
  impl_->writer = std::make_unique<rpc::TFrameWriter>(*impl_->transport);
  // Set before the hello so that a Broken during the exchange marks the connection down again.
  impl_->connected = true;
  impl_->SendJson(rpc::EncodeHello(options.Protocol, options.User, options.PasswordHash));
  rpc::TFrame frame;
  try {
    // The hello's answer must arrive within ConnectTimeoutMs. A timeout on this caller deadline is
    // rethrown by ReadFrame and turned into a clearer message here.
    impl_->ReadFrame(frame, std::chrono::steady_clock::now() +
                                std::chrono::milliseconds(options.ConnectTimeoutMs));
  } catch (const rpc::ETimeoutError&) {
    impl_->Broken("The server did not answer the hello in time");
  }
  TJson msg = impl_->ReadMessage(frame);
  std::string type = rpc::MessageType(msg);
  if (type == "error") impl_->ServerClosed(msg);
  if (type != "welcome") impl_->Broken("The server answered the hello with '" + type + "'");
  impl_->welcome = std::move(msg);
}

void TKorvidClient::Close() {
  // The writer and reader are released before the transport they were built on.
  impl_->Drop();
  impl_->writer.reset();
  impl_->reader.reset();
  impl_->transport.reset();
  impl_->socket = nullptr;
  impl_->fingerprint.clear();
  impl_->welcome = TJson();
}

void TKorvidClient::SetIoTimeout(int timeoutMs) {
  // A negative value means no limit, like 0. The socket's send time-out is set as well, so blocked
  // writes are bounded too; when not connected, the value is only stored.
  impl_->ioTimeoutMs = timeoutMs > 0 ? timeoutMs : 0;
  if (impl_->socket) impl_->socket->Socket().SetSendTimeout(impl_->ioTimeoutMs);
}

bool TKorvidClient::Connected() const {
  return impl_->connected;
}

const TJson& TKorvidClient::Welcome() const {
  return impl_->welcome;
}

const std::string& TKorvidClient::ServerFingerprint() const {
  return impl_->fingerprint;
}

TCallReply TKorvidClient::Call(const std::string& method, const TJson& params,
                               const TCallOptions& options) {
  TImpl& c = *impl_;
  c.Check();
  std::string& alias = c.alias;
  if (method.find('.') == std::string::npos) {
    // A name without a dot gets the default class: "SetName" is sent as "TServerMethods.SetName".
    alias.assign("TServerMethods.").append(method);
  } else {
    alias.assign(method);
  }
  // Each call gets a new id, and its answer must carry that id.
  const int64_t id = ++c.lastId;
  static const TJson kEmpty = TJson::object();
  // Null params are sent as an empty object.
  rpc::EncodeCall(c.callText, id, alias, params.is_null() ? kEmpty : params);
  c.SendJson(c.callText);
  if (c.callText.capacity() > kKeptCallBytes) std::string().swap(c.callText);

  // An in stream is sent only when the params announce one. The server's credit starts at
  // kInitialCredit, and `sent` counts the bytes taken from InStream.
  bool streamDone = !rpc::AnnouncesStream(params);
  uint64_t sent = 0;
  uint64_t granted = rpc::kInitialCredit;
  std::vector<char> buf;
  std::optional<TCallReply> reply;
  std::optional<std::string> error;

  rpc::TFrame& frame = c.frame;
  auto handleIncoming = [&] {
    c.ReadFrame(frame);
    rpc::TAnswerMessage answer;
    // A plain answer is decoded directly; anything else is parsed as a full message and sorted by
    // its type.
    bool isAnswer = frame.Kind == rpc::kFrameJson && rpc::DecodePlainAnswer(frame.Payload, answer);
    if (!isAnswer) {
      TJson msg = c.ReadMessage(frame);
      std::string type = rpc::MessageType(msg);
      if (type == "credit") {
        granted += rpc::DecodeCredit(msg);
      } else if (type == "callback") {
        c.AnswerCallback(std::move(msg), options);
      } else if (type == "result" || type == "error") {
        answer = rpc::DecodeAnswer(std::move(msg));
        isAnswer = true;
      }
    }
    if (isAnswer) {
      // An answer with a null id is a connection-level error from the server.
      if (answer.Id.is_null()) c.Broken(answer.Message.value_or("The server reported an error"));
      if (!answer.Id.is_number_integer() || answer.Id.get<int64_t>() != id) {
        c.Broken("The server answered another call");
      }
      if (answer.Failed) {
        error = answer.Message.value_or("Call failed");
      } else {
        reply = TCallReply{std::move(answer.Result), std::move(answer.Out)};
      }
    }
    // Other messages are from a later protocol version: ignored.
  };

  while (!reply && !error) {
    // Stream bytes go out only while the stream is unfinished and credit remains; otherwise the
    // loop blocks on the next incoming frame.
    if (!streamDone && sent < granted) {
      // Take what the server already sent first (credit, callbacks, an early answer).
      bool waiting = c.reader->HasBuffered();
      if (!waiting) {
        try {
          // A zero wait only polls, so sending is not held up when nothing has arrived.
          waiting = c.transport->WaitReadable(0);
        } catch (const std::exception& e) {
          c.Broken(std::string("Connection lost: ") + e.what());
        }
      }
      if (waiting) {
        handleIncoming();
        continue;
      }
      // A piece is at most one frame and at most the remaining credit: with 1000 bytes of credit
      // left, 1000 bytes are asked for.
      size_t want = static_cast<size_t>(std::min<uint64_t>(kStreamChunk, granted - sent));
      buf.resize(want);
      int64_t n = options.InStream ? options.InStream(buf.data(), static_cast<int64_t>(want)) : 0;
      // A source that returns zero or less, or no source at all, ends the stream with an empty
      // data frame. It is flushed so the server sees the end.
      if (n <= 0) {
        c.SendData(nullptr, 0);
        c.Flush();
        streamDone = true;
      } else {
        // A source that reports more bytes than were asked for is cut to `want` for sending.
        c.SendData(buf.data(), static_cast<size_t>(std::min<int64_t>(n, want)));
        if (options.SendEachPiece) c.Flush();
        sent += static_cast<uint64_t>(n);
      }
    } else {
      handleIncoming();
    }
  }
  // A payload grown past kKeptCallBytes by a large answer is released instead of kept.
  if (frame.Payload.capacity() > kKeptCallBytes) std::string().swap(frame.Payload);
  if (!streamDone) {
    // Answered before the whole stream was sent: end it at once.
    c.SendData(nullptr, 0);
    c.Flush();
  }
  // The error is thrown only after the stream was ended, which is why ECallError leaves the
  // connection usable.
  if (error) throw ECallError(*error);
  // A result that is exactly {"$stream":true} means data frames follow. They are drained before
  // returning, so the next call starts clean.
  if (reply->Result.is_object() && reply->Result.size() == 1 &&
      reply->Result.value("$stream", false) == true) {
    c.ReceiveStream(options);
  }
  return std::move(*reply);
}

bool TKorvidClient::Authenticate(const std::string& address) {
  const std::string reply1 = RandomHex();
  int round = 0;
  TCallOptions options;
  // Callback key 1 answers the server's challenges. The first round gets the random reply1; every
  // later round gets the keyed hash of challenge + reply1 + challenge + address.
  options.Callbacks[1] = [&](const TJson& arg) -> std::optional<TJson> {
    const std::string challenge = arg.is_string() ? arg.get<std::string>() : std::string();
    if (++round == 1) return TJson(reply1);
    return TJson(rpc::KeyedHash(challenge + reply1 + challenge + address));
  };
  Call("SetAddress", {{"Address", address}, {"AuthenticationCallback", {{"$callback", 1}}}},
       options);
  try {
    // A harmless call checks authorization. Only an error answer gives false; a broken connection
    // still throws EClientError.
    Call("ClearResources", TJson::object());
    return true;
  } catch (const ECallError&) {
    return false;
  }
}

TJson TKorvidClient::OpenSession(const std::string& name, const std::string& address,
                                 const std::string& platform) {
  if (!name.empty()) Call("SetName", {{"Name", name}});
  TCallReply r = Call("VerifyPlatform", {{"APlatform", platform}});
  // VerifyPlatform's out values are copied, and its result is added under "Result".
  TJson out = r.Out;
  out["Result"] = r.Result;
  if (!Authenticate(address)) {
    throw ECallError("The server did not authorize the session after SetAddress");
  }
  return out;
}

std::pair<std::string, int32_t> TKorvidClient::LastError() {
  TCallReply r = Call("GetLastError", TJson::object());
  // A result that is not a string gives "", and a missing ErrorCode gives 0.
  return {r.Result.is_string() ? r.Result.get<std::string>() : std::string(),
          r.Out.value("ErrorCode", 0)};
}

TStreamSource StringSource(std::string data) {
  // The text and the position are shared, so copies of the returned function read on from the same
  // place.
  auto text = std::make_shared<std::string>(std::move(data));
  auto offset = std::make_shared<size_t>(0);
  return [text, offset](void* buf, int64_t count) -> int64_t {
    // A negative count is treated as 0, and at the end of the text the count is 0, which ends the
    // stream.
    size_t n = std::min(static_cast<size_t>(std::max<int64_t>(count, 0)), text->size() - *offset);
    std::memcpy(buf, text->data() + *offset, n);
    *offset += n;
    return static_cast<int64_t>(n);
  };
}

}  // namespace korvid::client
