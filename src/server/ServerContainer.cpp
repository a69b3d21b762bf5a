// The server container: RPC server wiring, connection authentication, call
// authorization and the stop steps; and the host of the sessions.
#include "server/ServerContainer.h"

#include <algorithm>
#include <stdexcept>

#include "methods/GDBKernels.h"
#include "methods/PlatformName.h"
#include "methods/ServerExtensions.h"
#include "methods/ServerMethods.h"
#include "platform/Crypto.h"
#include "rpc/Product.h"
#include "rpc/RpcServer.h"
#include "rpc/Service.h"
#include "server/ServerConfiguration.h"
#include "server/Tallow.h"

namespace korvid {

namespace {

// Text the service is handed for calls refused by IsRequestAuthorized; the same sentence covers
// every refused call.
const char* const kUnauthorized = "Unauthorized user, all server requests are ignored";
// How long StopServer waits for methods still running on connection threads.
constexpr int kStopWaitMs = 20000;

using TService = rpc::TTableService<TServerMethods, TServerExtensions>;

// A service lives for the whole process: a connection thread that is still
// inside a method when StopServer gives up waiting may use it later.
rpc::TRpcService& NewService(const TServerConfiguration& config,
                             const methods::TServerContext& context) {
  // Guards only the push_back below, so containers built on several threads can register their
  // services at once.
  static std::mutex lock;
  // Allocated once and never deleted, so even static destruction at exit leaves every service in
  // place for a thread still running inside it.
  static auto* services = new std::vector<std::unique_ptr<TService>>();
  auto service = std::make_unique<TService>(
      TServerMethods::MethodTable(), TServerExtensions::MethodTable(),
      [&config](const std::string& user, const std::string& password) {
        return UserAuthenticate(config.Password(), user, password);
      },
      &IsRequestAuthorized, kUnauthorized,
      rpc::TJson{{"server", rpc::kProductName},
                 {"version", rpc::kProductVersion},
                 {"protocol", rpc::kProtocolVersion},
                 {"platform", methods::ThisServerPlatform()}});
  // The lambda holds its own copy of context, and each new session builds a fresh TServerMethods
  // from that copy.
  service->SetSessionFactory([context] { return std::make_unique<TServerMethods>(context); });
  std::lock_guard<std::mutex> guard(lock);
  services->push_back(std::move(service));
  // The reference points at the heap object owned by the unique_ptr, so it stays valid when the
  // vector reallocates.
  return *services->back();
}

}  // namespace

bool UserAuthenticate(const std::string& storedHash, const std::string& user,
                      const std::string& password) {
  // Any non-empty user name fails, whatever the password.
  if (!user.empty()) return false;
  // An empty stored hash would let an empty password in: refuse instead.
  if (storedHash.empty() || password.size() != storedHash.size()) return false;
  // Lengths already match here, so the compare covers all bytes; for example, stored "abc" and
  // typed "abd" both have 3 characters and still fail.
  return platform::SecureEqual(password.data(), storedHash.data(), storedHash.size());
}

void TServerHost::AddClient(const TServerMethods* session, const std::string& address) {
  std::lock_guard<std::mutex> g(lock_);
  // ++seq_ runs before emplace, so a duplicate uses up a number but leaves the existing entry as
  // it was; the first two clients get Seq 1 and 2.
  if (!clients_.emplace(session, TClientEntry{++seq_, address}).second) {
    throw std::runtime_error("Duplicates not allowed: the session is already registered");
  }
}

void TServerHost::RemoveClient(const TServerMethods* session) {
  std::lock_guard<std::mutex> g(lock_);
  // Erasing a session that was never added does nothing.
  clients_.erase(session);
}

std::vector<std::string> TServerHost::ClientAddresses() const {
  std::vector<TClientEntry> entries;
  {
    // Entries are copied under the lock and sorted after it is released, which keeps the lock
    // short.
    std::lock_guard<std::mutex> g(lock_);
    for (const auto& [k, v] : clients_) entries.push_back(v);
  }
  // The map is keyed by pointer, so only sorting by Seq gives registration order.
  std::sort(entries.begin(), entries.end(),
            [](const TClientEntry& a, const TClientEntry& b) { return a.Seq < b.Seq; });
  std::vector<std::string> out;
  for (auto& e : entries) out.push_back(std::move(e.Address));
  return out;
}

bool TServerHost::SetSystemRoot(const std::string& sysRootDir, const std::string& extraRootDir) {
  // Forwards to the holder passed to the constructor, with tftHeader as the first argument.
  return tallow_.SetSystemRoot(tftHeader, sysRootDir, extraRootDir);
}

std::string TServerHost::GetTranslateErrors() {
  return tallow_.GetTranslateErrors();
}

struct TServerContainer::TImpl {
  explicit TImpl(const methods::TServerContext& c) : context(c) {}
  methods::TServerContext context;
  // The TCP transport: 32 KB buffers, one thread per connection.
  std::unique_ptr<rpc::TRpcServer> server;
};

TServerContainer::TServerContainer(const TServerConfiguration& config, methods::TSessionHost& host,
                                   const TProcessRegistries& registries)
    : impl_(std::make_unique<TImpl>(
          methods::TServerContext{config, host, registries.DebugAgents, registries.Kernels})) {
  // NewService gets the context stored in impl_, so impl_ must exist before the server is built.
  impl_->server = std::make_unique<rpc::TRpcServer>(NewService(config, impl_->context));
}

TServerContainer::~TServerContainer() {
  // A throw escaping the destructor would end the process, so any failure of the stop is dropped.
  try {
    StopServer();
  } catch (...) {
  }
}

void TServerContainer::PreStop() {
  // Only the kernels stop here; StopServing runs this before StopServer.
  impl_->context.Kernels.StopAll();
}

void TServerContainer::SetTls(std::shared_ptr<const rpc::TTlsServerContext> tls, bool required) {
  impl_->server->SetTls(std::move(tls), required);
}

void TServerContainer::StartServer(int port, const std::string& address) {
  impl_->server->Start(port, address);
}

void TServerContainer::StopServer() {
  // Does nothing without a server; otherwise it waits at most kStopWaitMs (20 s) for connection
  // threads.
  if (impl_ && impl_->server) impl_->server->Stop(kStopWaitMs);
}

int TServerContainer::BoundPort() const {
  return impl_->server->Port();
}

}  // namespace korvid
