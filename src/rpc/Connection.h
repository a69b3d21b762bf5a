// One client connection on the server side: hello and authentication, then
// calls one at a time, with their in streams (credit-based), result streams
// and client callbacks. Serve runs on the connection's own thread; the method
// of a call runs on that thread too and pulls stream bytes and callback
// answers from the transport as it needs them.
#pragma once

#include <cstddef>
#include <memory>

#include "rpc/Frame.h"
#include "rpc/Service.h"
#include "rpc/Transport.h"

namespace korvid::rpc {

inline constexpr size_t kInitialCredit = 1u << 20;

struct TConnectionOptions {
  int HelloTimeoutMs = 60000;
  // Bytes per data frame of a result stream.
  size_t StreamChunk = kMaxDataPayload;
  // Consumed in-stream bytes are granted back in steps of this size.
  size_t CreditStep = 256u << 10;
};

class TConnection {
 public:
  TConnection(TRpcService& service, std::unique_ptr<TTransport> transport,
              TConnectionOptions options = {});
  ~TConnection();
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;

  // Serves until the connection ends, then destroys the session object.
  // Never throws.
  void Serve();
  // Ends the connection from another thread: a running method's stream reads
  // and callbacks fail at once, and Serve returns when the method is done.
  void Stop();

 private:
  struct TImpl;
  std::unique_ptr<TImpl> impl_;
};

}  // namespace korvid::rpc
