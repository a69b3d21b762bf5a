// The TCP side of the RPC layer: a listener on every local address (or one)
// and one thread per accepted connection (no idle threads are kept). A thread
// ends with its connection and closes its descriptor; the places of
// connections waiting for their hello or its answer, and the pace of
// password guesses, are kept by its admission (rpc/Admission.h).
#pragma once

#include <memory>
#include <string>

#include "rpc/Connection.h"
#include "rpc/Service.h"
#include "rpc/Tls.h"

namespace korvid::rpc {

class TRpcServer {
 public:
  // `service` must outlive the server.
  explicit TRpcServer(TRpcService& service, TConnectionOptions options = {});
  ~TRpcServer();  // stops
  TRpcServer(const TRpcServer&) = delete;
  TRpcServer& operator=(const TRpcServer&) = delete;

  // Connections that start with a TLS handshake are served through `tls`
  // (null: plain only); with `required` plain ones get "TLS required". Takes
  // effect for connections accepted after the call.
  void SetTls(std::shared_ptr<const TTlsServerContext> tls, bool required);
  // Listens on `port` (0: any free port) of `address` (empty: every local
  // address) and starts accepting. Throws EOSError when the port cannot be
  // bound, std::logic_error when running.
  void Start(int port, const std::string& address = "");
  // Stops accepting, ends every connection (running methods see their stream
  // reads and callbacks fail) and waits up to `waitMs` for their threads.
  // Returns false when some thread was still busy in a method at the end.
  bool Stop(int waitMs = 30000);
  bool Running() const;
  int Port() const;
  size_t ConnectionCount() const;
  // Connections whose hello frame is not complete yet.
  size_t WaitingCount() const;
  // Hellos whose answer is held back (refused ones included).
  size_t PendingCount() const;

 private:
  struct TState;
  std::shared_ptr<TState> state_;
};

}  // namespace korvid::rpc
