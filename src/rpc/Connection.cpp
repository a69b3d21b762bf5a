#include "rpc/Connection.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "util/Log.h"

#include "rpc/CurrentCall.h"
#include "rpc/Messages.h"
#include "rpc/Product.h"

namespace korvid::rpc {

namespace {

// A word a client chose (a message type), as it may appear in an error
// message and the log: escaped and short.
std::string ClientWord(const std::string& text) {
  return util::LogSafe(text, 40);
}

// The administrative methods: the connection answers them from its service,
// before any session exists and whatever the service allows a session.
struct TAdminMethod {
  const char* Alias;
  TJson (TRpcService::*Answer)() const;
};
constexpr TAdminMethod kAdminMethods[] = {
    {"Admin.ServerInfo", &TRpcService::ServerInfo},
    {"Admin.ListMethods", &TRpcService::ListMethods},
};

const TAdminMethod* FindAdminMethod(const std::string& alias) {
  for (const TAdminMethod& m : kAdminMethods) {
    if (alias == m.Alias) return &m;
  }
  return nullptr;
}

}  // namespace

struct TConnection::TImpl final : TCallContext {
  class TStreamIn final : public TInStream {
   public:
    explicit TStreamIn(TImpl& c) : c_(c) {}
    int64_t Read(void* buf, int64_t count) override { return c_.StreamRead(buf, count); }

   private:
    TImpl& c_;
  };

  class TClientCallback final : public TCallback {
   public:
    TClientCallback(TImpl& c, int64_t key) : c_(c), key_(key) {}
    std::optional<TJson> Execute(const TJson& arg) override { return c_.RunCallback(key_, arg); }

   private:
    TImpl& c_;
    int64_t key_;
  };

  TImpl(TRpcService& s, std::unique_ptr<TTransport> t, TConnectionOptions o, TConnectionPeer p)
      : service(s),
        transport(std::move(t)),
        options(o),
        peer(std::move(p)),
        // Before the hello no frame of either kind is taken past the
        // hello's limit: a waiting connection holds little memory.
        reader(*transport, std::min(o.MaxHelloPayload, kMaxJsonPayload),
               std::min(o.MaxHelloPayload, kMaxDataPayload)),
        writer(*transport),
        streamIn(*this) {}

  TRpcService& service;
  // Taken away (closed or handed over) only under `transportLock`, which
  // Stop holds while it shuts the transport down from another thread.
  std::unique_ptr<TTransport> transport;
  std::mutex transportLock;
  TConnectionOptions options;
  TConnectionPeer peer;
  TFrameReader reader;
  TFrameWriter writer;
  std::unique_ptr<TRpcSession> session;
  std::atomic<bool> stopping{false};
  std::atomic<bool> dropped{false};  // its place at the door gave way
  bool welcomed = false;
  bool closed = false;     // nothing more is read or written
  bool lingering = false;  // a protocol error was sent: let the peer read it
  int64_t lastCallbackId = 0;
  std::string answerText;  // the text of each answer, its buffer kept
  static constexpr size_t kKeptAnswerBytes = 64u << 10;

  // State of the call in progress.
  const TJson* params = nullptr;
  TStreamIn streamIn;
  bool streamExpected = false;
  bool streamEnded = false;
  bool discarding = false;
  std::deque<std::string> queue;
  size_t queueOffset = 0;
  uint64_t received = 0;
  uint64_t granted = 0;
  uint64_t pendingGrant = 0;
  std::map<int64_t, std::unique_ptr<TClientCallback>> callbacks;
  int64_t waitingCallback = 0;  // id of the callback whose answer is awaited
  bool callbackAnswered = false;
  bool callbackFailed = false;
  std::optional<TJson> callbackValue;
  std::string callbackMessage;

  // ---- TCallContext ----
  const TJson& Params() const override { return *params; }
  TInStream* InStream(const std::string&) override { return streamExpected ? &streamIn : nullptr; }
  TCallback* Callback(int64_t key) override {
    auto& cb = callbacks[key];
    if (!cb) cb = std::make_unique<TClientCallback>(*this, key);
    return cb.get();
  }

  [[noreturn]] void ThrowClosed() {
    throw ERpcError(dropped ? kDroppedText : stopping ? "Server is stopping" : "Connection closed");
  }
  static constexpr const char* kDroppedText = "Closed to make room for other connections";

  // A protocol error: tell the peer, then stop reading and writing.
  [[noreturn]] void Fail(const std::string& message) {
    if (!closed) {
      closed = true;
      lingering = true;
      try {
        writer.Flush();
        writer.WriteJson(EncodeError(nullptr, message));
        transport->ShutdownWrite();
      } catch (const std::exception&) {
        lingering = false;
      }
    }
    throw ERpcError(message);
  }

  void Send(const std::string& text) {
    if (closed) ThrowClosed();
    try {
      writer.WriteJson(text);
    } catch (const std::exception& e) {
      closed = true;
      throw ERpcError(std::string("Connection lost: ") + e.what());
    }
  }

  // The next frame; ERpcError once the connection is gone or broke the protocol.
  // With `dst`, a data frame that fits in `room` bytes is read into it and
  // `direct` holds its size (else TFrameReader::kNotDirect).
  void ReadFrame(TFrame& frame, char* dst = nullptr, size_t room = 0, size_t* direct = nullptr) {
    if (closed) ThrowClosed();
    bool got = false;
    try {
      got = dst ? reader.NextInto(frame, dst, room, *direct) : reader.Next(frame);
    } catch (const EProtocolError& e) {
      Fail(e.what());
    } catch (const std::exception& e) {
      closed = true;
      if (stopping) ThrowClosed();
      throw ERpcError(std::string("Connection lost: ") + e.what());
    }
    if (!got) {
      closed = true;
      ThrowClosed();
    }
  }

  TJson ReadMessage(const TFrame& frame) {
    try {
      return ParseMessage(frame.Payload);
    } catch (const EProtocolError& e) {
      Fail(e.what());
    }
  }

  // ---- Frames that arrive while a call is in progress ----
  // Handles the next frame. Stream bytes that fit in `room` bytes at `dst`
  // land there and their count is returned; other stream bytes are queued.
  size_t PumpCallFrame(char* dst = nullptr, size_t room = 0) {
    TFrame frame;
    size_t direct = TFrameReader::kNotDirect;
    ReadFrame(frame, dst, room, &direct);
    if (frame.Kind == kFrameData) {
      if (direct != TFrameReader::kNotDirect) return OnDirectData(direct);
      OnData(std::move(frame.Payload));
      return 0;
    }
    TJson msg = ReadMessage(frame);
    std::string type = MessageType(msg);
    if (type == "callback_result" || type == "callback_error") {
      TCallbackAnswer answer = DecodeCallbackAnswer(std::move(msg));
      if (waitingCallback == 0 || answer.Id != waitingCallback) {
        Fail("Message '" + type + "' does not answer a pending callback");
      }
      callbackAnswered = true;
      callbackFailed = answer.Failed;
      callbackMessage = std::move(answer.Message);
      callbackValue = std::move(answer.Value);
      return 0;
    }
    if (type == "call") Fail("A call is already in progress");
    Fail("Message '" + ClientWord(type) + "' is not allowed at this point");
  }

  void OnData(std::string payload) {
    if (!streamExpected || streamEnded) Fail("Stream data is not allowed at this point");
    if (payload.empty()) {
      streamEnded = true;
      return;
    }
    received += payload.size();
    if (received > granted) Fail("Stream data exceeds the granted credit");
    if (discarding) {
      pendingGrant += payload.size();
      MaybeGrant();
    } else {
      queue.push_back(std::move(payload));
    }
  }

  // A data frame read straight into the method's buffer.
  size_t OnDirectData(size_t size) {
    if (!streamExpected || streamEnded) Fail("Stream data is not allowed at this point");
    if (size == 0) {
      streamEnded = true;
      return 0;
    }
    received += size;
    if (received > granted) Fail("Stream data exceeds the granted credit");
    return size;
  }

  void MaybeGrant(bool force = false) {
    if (streamEnded || pendingGrant == 0) return;
    if (!force && pendingGrant < options.CreditStep) return;
    granted += pendingGrant;
    Send(EncodeCredit(pendingGrant));
    pendingGrant = 0;
  }

  int64_t StreamRead(void* buf, int64_t count) {
    if (stopping) ThrowClosed();
    if (count <= 0) return 0;
    auto* out = static_cast<char*>(buf);
    size_t done = 0;
    // With nothing queued, a frame that fits goes straight to the caller.
    while (queue.empty() && !streamEnded && done == 0) {
      done = PumpCallFrame(out, static_cast<size_t>(count));
    }
    while (done < static_cast<size_t>(count) && !queue.empty()) {
      const std::string& front = queue.front();
      size_t n = std::min(front.size() - queueOffset, static_cast<size_t>(count) - done);
      std::memcpy(out + done, front.data() + queueOffset, n);
      done += n;
      queueOffset += n;
      if (queueOffset == front.size()) {
        queue.pop_front();
        queueOffset = 0;
      }
    }
    pendingGrant += done;
    MaybeGrant();
    return static_cast<int64_t>(done);
  }

  std::optional<TJson> RunCallback(int64_t key, const TJson& arg) {
    if (stopping || closed) ThrowClosed();
    int64_t id = ++lastCallbackId;
    Send(EncodeCallback(id, key, arg));
    waitingCallback = id;
    callbackAnswered = false;
    callbackFailed = false;
    callbackValue.reset();
    struct TReset {
      int64_t& id;
      ~TReset() { id = 0; }
    } reset{waitingCallback};
    while (!callbackAnswered) PumpCallFrame();
    if (callbackFailed) throw ECallbackError(callbackMessage);
    return std::move(callbackValue);
  }

  // ---- Connection life ----
  // A line about a connection not welcomed yet: limited per network.
  void DoorLog(const std::string& text) {
    if (peer.Admission) peer.Admission->Log(peer.Host, text);
  }

  bool Hello() {
    TFrame frame;
    try {
      auto deadline =
          std::chrono::steady_clock::now() + std::chrono::milliseconds(options.HelloTimeoutMs);
      if (!transport->Begin(deadline)) return false;
      if (options.RequireTls && !transport->Secure()) Fail("TLS required");
      if (!reader.Next(frame, deadline)) return false;
    } catch (const ETimeoutError&) {
      Fail("No hello within " + std::to_string(options.HelloTimeoutMs / 1000) + " seconds");
    } catch (const EProtocolError& e) {
      Fail(e.what());
    }
    // The frame is in: the waiting place goes back before anything else,
    // so that no answer, early or late, holds one.
    peer.Ticket.Release();
    if (frame.Kind != kFrameJson) Fail("Stream data is not allowed before hello");
    TJson msg = ReadMessage(frame);
    std::string type = MessageType(msg);
    if (type != "hello") Fail("Message '" + ClientWord(type) + "' is not allowed before hello");
    THelloMessage hello;
    try {
      hello = DecodeHello(msg, kProtocolVersion);
    } catch (const EProtocolError& e) {
      Fail(e.what());
    }
    bool valid = false;
    if (hello.User && hello.Password) {
      try {
        valid = service.Authenticate(*hello.User, *hello.Password);
      } catch (const std::exception&) {
        valid = false;
      }
    }
    const auto now = TClock::now();
    TLoginThrottle::TVerdict verdict{now, 0};
    if (peer.Admission) verdict = peer.Admission->Throttle().OnHello(peer.Host, valid, now);
    if (!valid) Refuse(verdict, now);
    if (verdict.AnswerAt > now) {
      // Held as long as a wrong password would be, in a pending place.
      TPlaceTicket held = peer.Admission->Hold(peer.Host, peer.Drop);
      WaitUntil(verdict.AnswerAt);
    }
    Send(EncodeWelcome(kProtocolVersion, kProductName, kProductVersion));
    welcomed = true;
    if (peer.Admission) util::TLog::Write("Hello accepted");
    return true;
  }

  // A wrong password: logged, and answered when the throttle says, by the
  // admission's timer when that is later than now (this thread ends at once).
  [[noreturn]] void Refuse(const TLoginThrottle::TVerdict& verdict, TClock::time_point now) {
    const auto wait =
        std::chrono::duration_cast<std::chrono::milliseconds>(verdict.AnswerAt - now).count();
    DoorLog("Authentication failed (" + std::to_string(verdict.Recent) + " recent from " +
            peer.Host + "; answered after " + std::to_string(wait) + " ms)");
    if (!peer.Admission || wait <= 0) Fail("Authentication failed");
    std::unique_ptr<TTransport> handed;
    {
      std::lock_guard<std::mutex> g(transportLock);
      handed = std::move(transport);
    }
    closed = true;
    if (handed) {
      try {
        writer.Flush();  // nothing is buffered before the welcome
      } catch (const std::exception&) {
      }
      peer.Admission->RefuseLater(std::move(handed), EncodeError(nullptr, "Authentication failed"),
                                  verdict.AnswerAt, peer.Host);
    }
    throw ERpcError("Authentication failed");
  }

  // Holds a good hello until the instant a wrong one would have been
  // answered, so that its answer tells nothing sooner.
  void WaitUntil(TClock::time_point when) {
    while (!stopping && TClock::now() < when) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - TClock::now());
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(50)));
    }
    if (stopping) ThrowClosed();
  }

  void HandleCall(TJson msg) {
    TCallMessage call;
    try {
      call = DecodeCall(std::move(msg));
    } catch (const EProtocolError& e) {
      Fail(e.what());
    }
    HandleCall(call);
  }

  void HandleCall(TCallMessage& call) {
    const std::string& alias = call.Method;
    params = &call.Params;
    streamExpected = AnnouncesStream(call.Params);
    streamEnded = false;
    discarding = false;
    queue.clear();
    queueOffset = 0;
    received = 0;
    granted = kInitialCredit;
    pendingGrant = 0;
    callbacks.clear();
    if (streamExpected && options.ExtraCredit > 0) {
      granted += options.ExtraCredit;
      Send(EncodeCredit(options.ExtraCredit));
    }

    TCallResult result;
    std::string error;
    bool ok = false;
    try {
      if (!call.ParamsValid) {
        error = "Parameters must be a JSON object";
      } else if (const TAdminMethod* admin = FindAdminMethod(alias)) {
        result.Result = (service.*admin->Answer)();
        ok = true;
      } else if (!service.HasMethod(alias)) {
        error = "Unknown method '" + alias + "'";
      } else {
        if (!session) session = service.CreateSession();
        TCurrentCall current([this] { return stopping || closed || transport->PeerGone(); });
        result = session->Call(alias, *this);
        ok = true;
      }
    } catch (const std::exception& e) {
      error = e.what();
    } catch (...) {
      error = "Unknown error";
    }
    callbacks.clear();
    if (closed) ThrowClosed();  // the answer has nobody to go to

    if (ok) {
      EncodeResult(answerText, call.Id, result.Result, result.Out);
      Send(answerText);
      // A large answer does not keep its memory for the connection's life.
      if (answerText.capacity() > kKeptAnswerBytes) std::string().swap(answerText);
      if (result.Stream) SendStream(*result.Stream);
    } else {
      Send(EncodeError(call.Id, error));
    }
    result.Stream.reset();
    if (streamExpected && !streamEnded) Discard();
    params = nullptr;
  }

  void SendStream(TOutStream& out) {
    std::vector<char> buf(options.StreamChunk);
    for (;;) {
      if (stopping) ThrowClosed();
      int64_t n = 0;
      try {
        n = out.Read(buf.data(), static_cast<int64_t>(buf.size()));
      } catch (const std::exception& e) {
        // The result frame is out: only closing tells the client the bytes
        // it got are not the whole stream.
        Fail(std::string("Reading the result stream failed: ") + e.what());
      }
      if (n <= 0) break;
      WriteData(buf.data(), static_cast<size_t>(std::min<int64_t>(n, buf.size())));
    }
    WriteData(nullptr, 0);
    try {
      writer.Flush();
    } catch (const std::exception& e) {
      closed = true;
      throw ERpcError(std::string("Connection lost: ") + e.what());
    }
  }

  void WriteData(const void* data, size_t size) {
    try {
      writer.WriteData(data, size);
    } catch (const std::exception& e) {
      closed = true;
      throw ERpcError(std::string("Connection lost: ") + e.what());
    }
  }

  // The method returned before the end of its in stream: give the client back
  // all credit and drop its remaining data up to the end frame.
  void Discard() {
    discarding = true;
    for (size_t i = 0; i < queue.size(); ++i) {
      pendingGrant += queue[i].size() - (i == 0 ? queueOffset : 0);
    }
    queue.clear();
    queueOffset = 0;
    MaybeGrant(true);
    while (!streamEnded) PumpCallFrame();
    discarding = false;
  }

  void Loop() {
    if (!Hello()) return;
    reader.SetLimits(kMaxJsonPayload, kMaxDataPayload);
    TFrame frame;       // its buffer serves every call,
    TCallMessage call;  // and so does the method name's
    for (;;) {
      if (closed) return;
      try {
        if (!reader.Next(frame)) return;
      } catch (const EProtocolError& e) {
        Fail(e.what());
      }
      if (frame.Kind != kFrameJson) Fail("Stream data is not allowed at this point");
      // Empty, as a new message would be, without allocating a new object.
      if (call.Params.is_object()) {
        call.Params.clear();
      } else {
        call.Params = TJson::object();
      }
      call.ParamsValid = true;
      if (DecodePlainCall(frame.Payload, call)) {
        HandleCall(call);
        continue;
      }
      TJson msg = ReadMessage(frame);
      std::string type = MessageType(msg);
      if (type != "call") Fail("Message '" + ClientWord(type) + "' is not allowed at this point");
      HandleCall(std::move(msg));
    }
  }

  // After a protocol error: read what the peer still sends (for a little
  // while) so that closing does not reset the connection before the peer has
  // read the error message.
  void Linger() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::vector<char> sink(kIoBufferSize);
    size_t total = 0;
    try {
      while (!stopping && total < (64u << 20) && std::chrono::steady_clock::now() < deadline) {
        size_t n = transport->ReadBefore(sink.data(), sink.size(), deadline);
        if (n == 0) break;
        total += n;
      }
    } catch (const std::exception&) {
    }
  }
};

TConnection::TConnection(TRpcService& service, std::unique_ptr<TTransport> transport,
                         TConnectionOptions options, TConnectionPeer peer)
    : impl_(std::make_unique<TImpl>(service, std::move(transport), options, std::move(peer))) {}

TConnection::~TConnection() = default;

void TConnection::Serve() {
  std::string reason = "Connection closed";
  try {
    impl_->Loop();
  } catch (const std::exception& e) {
    // The reason was sent to the peer where it could be.
    reason = e.what();
  } catch (...) {
    reason = "Unknown error";
  }
  if (impl_->lingering) impl_->Linger();
  try {
    impl_->session.reset();
  } catch (...) {
  }
  // The descriptor goes as soon as the connection has ended.
  std::unique_ptr<TTransport> transport;
  {
    std::lock_guard<std::mutex> g(impl_->transportLock);
    transport = std::move(impl_->transport);
  }
  if (transport) {
    try {
      transport->Shutdown();
    } catch (...) {
    }
    transport.reset();
  }
  impl_->peer.Ticket.Release();
  if (impl_->dropped) reason = TImpl::kDroppedText;
  if (impl_->welcomed) {
    util::TLog::Write("Connection ended: " + reason);
  } else {
    impl_->DoorLog("Connection ended: " + reason);
  }
}

void TConnection::Drop() {
  impl_->dropped = true;
  Stop();
}

void TConnection::Stop() {
  impl_->stopping = true;
  std::lock_guard<std::mutex> g(impl_->transportLock);
  if (!impl_->transport) return;
  try {
    impl_->transport->Shutdown();
  } catch (...) {
  }
}

}  // namespace korvid::rpc
