// One client connection on the server side: hello and authentication, then
// calls one at a time, with their in streams (credit-based), result streams
// and client callbacks. Serve runs on the connection's own thread; the method
// of a call runs on that thread too and pulls stream bytes and callback
// answers from the transport as it needs them.
#pragma once

#include <cstddef>
#include <memory>

#include "rpc/Admission.h"
#include "rpc/Frame.h"
#include "rpc/Service.h"
#include "rpc/Transport.h"

namespace korvid::rpc {

inline constexpr size_t kInitialCredit = 1u << 20;

struct TConnectionOptions {
  int HelloTimeoutMs = 60000;
  // A send that moves no byte for this long ends the connection.
  int SendTimeoutMs = 120000;
  // Largest JSON payload before the hello was accepted (a hello is small).
  size_t MaxHelloPayload = 64u << 10;
  // Limits on connections waiting for their hello, and login throttling.
  TAdmissionSettings Admission;
  // Bytes per data frame of a result stream.
  size_t StreamChunk = kMaxDataPayload;
  // Consumed in-stream bytes are granted back in steps of this size.
  size_t CreditStep = 1u << 20;
  // Granted at the start of every call with an in stream, beyond the initial
  // credit: a window this much larger keeps the client sending while the
  // method writes what it has (0: the protocol's window alone).
  size_t ExtraCredit = 3u << 20;
  // A connection whose transport is not secure gets "TLS required" instead
  // of a session.
  bool RequireTls = false;
};

// The other end of a connection as the server's door saw it. Without an
// admission (tests, the fuzzer) nothing is throttled or logged.
struct TConnectionPeer {
  std::string Address;  // "host:port", for the log
  std::string Host;     // the address alone: the key of the login throttle
  std::shared_ptr<TAdmission> Admission;
  TPlaceTicket Ticket;  // the waiting place, given back once the hello frame is in
  // Ends the connection when one of its places gives way (TConnection::Drop
  // through a weak reference); without it a place cannot be taken away.
  TAdmission::TDrop Drop;
};

class TConnection {
 public:
  TConnection(TRpcService& service, std::unique_ptr<TTransport> transport,
              TConnectionOptions options = {}, TConnectionPeer peer = {});
  ~TConnection();
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;

  // Serves until the connection ends, then destroys the session object and
  // closes the transport. Never throws.
  void Serve();
  // Ends the connection from another thread: a running method's stream reads
  // and callbacks fail at once, and Serve returns when the method is done.
  void Stop();
  // Stop for a connection whose place at the door gave way: it ends
  // without an answer.
  void Drop();

 private:
  struct TImpl;
  std::unique_ptr<TImpl> impl_;
};

}  // namespace korvid::rpc
