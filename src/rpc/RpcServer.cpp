#include "rpc/RpcServer.h"

#include <condition_variable>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/Socket.h"

namespace korvid::rpc {

// Shared with every connection thread, so that a thread still busy after
// Stop gave up waiting never touches freed memory.
struct TRpcServer::TState : std::enable_shared_from_this<TRpcServer::TState> {
  TState(TRpcService& s, TConnectionOptions o) : service(s), options(o) {}

  TRpcService& service;
  TConnectionOptions options;
  std::unique_ptr<platform::TListener> listener;
  std::thread acceptThread;
  mutable std::mutex lock;
  std::condition_variable idle;
  std::list<std::shared_ptr<TConnection>> connections;
  bool running = false;
  bool stopping = false;

  void AcceptLoop() {
    for (;;) {
      platform::TSocket socket = listener->Accept();
      if (!socket.Valid()) return;
      socket.SetNoDelay();
      socket.SetKeepAlive();
      auto connection = std::make_shared<TConnection>(
          service, std::make_unique<TSocketTransport>(std::move(socket)), options);
      std::list<std::shared_ptr<TConnection>>::iterator it;
      {
        std::lock_guard<std::mutex> g(lock);
        if (stopping) return;
        it = connections.insert(connections.end(), connection);
      }
      try {
        std::thread([self = shared_from_this(), connection, it] {
          connection->Serve();
          std::lock_guard<std::mutex> g(self->lock);
          self->connections.erase(it);
          self->idle.notify_all();
        }).detach();
      } catch (const std::exception&) {
        // No thread for it: the connection is dropped.
        std::lock_guard<std::mutex> g(lock);
        connections.erase(it);
      }
    }
  }
};

TRpcServer::TRpcServer(TRpcService& service, TConnectionOptions options)
    : state_(std::make_shared<TState>(service, options)) {}

TRpcServer::~TRpcServer() {
  Stop();
}

void TRpcServer::Start(int port) {
  std::lock_guard<std::mutex> g(state_->lock);
  if (state_->running) throw std::logic_error("The RPC server is already running");
  auto listener = std::make_unique<platform::TListener>();
  listener->Listen(port);
  state_->listener = std::move(listener);
  state_->stopping = false;
  state_->running = true;
  state_->acceptThread = std::thread([s = state_.get()] { s->AcceptLoop(); });
}

bool TRpcServer::Stop(int waitMs) {
  {
    std::lock_guard<std::mutex> g(state_->lock);
    if (!state_->running) return true;
    state_->stopping = true;
    state_->listener->Stop();
  }
  if (state_->acceptThread.joinable()) state_->acceptThread.join();
  std::unique_lock<std::mutex> g(state_->lock);
  for (auto& c : state_->connections) c->Stop();
  bool done = state_->idle.wait_for(g, std::chrono::milliseconds(waitMs),
                                    [&] { return state_->connections.empty(); });
  state_->listener.reset();
  state_->running = false;
  return done;
}

bool TRpcServer::Running() const {
  std::lock_guard<std::mutex> g(state_->lock);
  return state_->running;
}

int TRpcServer::Port() const {
  std::lock_guard<std::mutex> g(state_->lock);
  return state_->listener ? state_->listener->Port() : 0;
}

size_t TRpcServer::ConnectionCount() const {
  std::lock_guard<std::mutex> g(state_->lock);
  return state_->connections.size();
}

}  // namespace korvid::rpc
