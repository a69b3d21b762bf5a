#include "rpc/RpcServer.h"

#include <condition_variable>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/Socket.h"
#include "util/Log.h"

namespace korvid::rpc {

// Shared with every connection thread, so that a thread still busy after
// Stop gave up waiting never touches freed memory.
struct TRpcServer::TState : std::enable_shared_from_this<TRpcServer::TState> {
  TState(TRpcService& s, TConnectionOptions o) : service(s), options(o) {}

  TRpcService& service;
  TConnectionOptions options;
  std::shared_ptr<const TTlsServerContext> tls;
  std::unique_ptr<platform::TListener> listener;
  std::shared_ptr<TAdmission> admission;
  std::thread acceptThread;
  mutable std::mutex lock;
  std::condition_variable idle;
  // One entry per connection thread. A thread marks its entry finished as its
  // last act; the entry is erased only when the thread has been joined, so
  // everything a thread leaves behind (thread-local state of libraries
  // included) is released before Stop returns.
  struct TEntry {
    std::shared_ptr<TConnection> connection;
    std::thread thread;
    bool finished = false;
  };
  std::list<TEntry> connections;
  bool running = false;
  bool stopping = false;

  bool AllFinished() const {
    for (const auto& e : connections) {
      if (!e.finished) return false;
    }
    return true;
  }

  // Joins the threads of ended connections, except `self` (the calling
  // thread's own entry). Called and returns with `g` held.
  void ReapFinished(std::unique_lock<std::mutex>& g, const TEntry* self = nullptr) {
    std::list<TEntry> done;
    for (auto it = connections.begin(); it != connections.end();) {
      auto next = std::next(it);
      if (it->finished && &*it != self) done.splice(done.end(), connections, it);
      it = next;
    }
    if (done.empty()) return;
    g.unlock();
    for (auto& e : done) {
      if (e.thread.joinable()) e.thread.join();
    }
    g.lock();
  }

  void AcceptLoop() {
    for (;;) {
      platform::TSocket socket = listener->Accept();
      if (!socket.Valid()) return;
      TConnectionPeer peer;
      peer.Address = socket.PeerAddress();
      peer.Host = socket.PeerHost();
      // The connection's places at the door may give way to newcomers; it
      // is reached through a weak reference filled in below (only this
      // thread takes waiting places, so none can name it before that).
      auto slot = std::make_shared<std::weak_ptr<TConnection>>();
      peer.Drop = [slot] {
        if (auto c = slot->lock()) c->Drop();
      };
      peer.Ticket = admission->Enter(peer.Host, peer.Address, peer.Drop);
      peer.Admission = admission;
      std::string label = peer.Address;
      admission->Log(peer.Host, "Connection from " + label);
      socket.SetNoDelay();
      socket.SetKeepAlive();
      if (options.SendTimeoutMs > 0) socket.SetSendTimeout(options.SendTimeoutMs);
      auto connection = std::make_shared<TConnection>(
          service,
          std::make_unique<TAcceptedTransport>(
              std::make_unique<TSocketTransport>(std::move(socket)), tls),
          options, std::move(peer));
      *slot = connection;
      std::unique_lock<std::mutex> g(lock);
      ReapFinished(g);
      if (stopping) return;
      auto it = connections.insert(connections.end(), TEntry{connection, {}, false});
      try {
        // The lock is held until the thread object is stored in the entry.
        it->thread = std::thread([self = shared_from_this(), it, label] {
          {
            util::TLogScope scope(label);
            it->connection->Serve();
          }
          // Threads of connections that ended before this one are joined
          // here, so ended connections cost nothing until the next accept.
          std::unique_lock<std::mutex> done(self->lock);
          it->finished = true;
          self->ReapFinished(done, &*it);
          self->idle.notify_all();
        });
      } catch (const std::exception&) {
        // No thread for it: the connection is dropped.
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

void TRpcServer::SetTls(std::shared_ptr<const TTlsServerContext> tls, bool required) {
  std::lock_guard<std::mutex> g(state_->lock);
  state_->tls = std::move(tls);
  state_->options.RequireTls = required;
}

void TRpcServer::Start(int port, const std::string& address) {
  std::lock_guard<std::mutex> g(state_->lock);
  if (state_->running) throw std::logic_error("The RPC server is already running");
  auto listener = std::make_unique<platform::TListener>();
  listener->Listen(port, address);
  state_->listener = std::move(listener);
  state_->admission = std::make_shared<TAdmission>(state_->options.Admission);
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
  state_->admission->Stop();
  std::unique_lock<std::mutex> g(state_->lock);
  for (auto& e : state_->connections) {
    if (!e.finished) e.connection->Stop();
  }
  bool done = state_->idle.wait_for(g, std::chrono::milliseconds(waitMs),
                                    [&] { return state_->AllFinished(); });
  state_->ReapFinished(g);
  // Threads still busy after the wait finish on their own; they keep the
  // shared state alive.
  for (auto& e : state_->connections) {
    if (e.thread.joinable()) e.thread.detach();
  }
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

size_t TRpcServer::WaitingCount() const {
  std::shared_ptr<TAdmission> admission;
  {
    std::lock_guard<std::mutex> g(state_->lock);
    admission = state_->admission;
  }
  return admission ? admission->Waiting() : 0;
}

size_t TRpcServer::PendingCount() const {
  std::shared_ptr<TAdmission> admission;
  {
    std::lock_guard<std::mutex> g(state_->lock);
    admission = state_->admission;
  }
  return admission ? admission->Pending() : 0;
}

size_t TRpcServer::ConnectionCount() const {
  std::lock_guard<std::mutex> g(state_->lock);
  size_t n = 0;
  for (const auto& e : state_->connections) n += e.finished ? 0 : 1;
  return n;
}

}  // namespace korvid::rpc
