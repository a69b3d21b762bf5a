// The server container: RPC server wiring, connection authentication, call
// authorization, the client and accept-handle registries and the stop steps.
#include "server/ServerContainer.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>

#include "methods/GDBKernels.h"
#include "methods/PlatformName.h"
#include "methods/ServerExtensions.h"
#include "methods/ServerMethods.h"
#include "platform/Crypto.h"
#include "platform/Socket.h"
#include "rpc/Product.h"
#include "rpc/RpcServer.h"
#include "rpc/Service.h"
#include "server/ServerConfiguration.h"

namespace korvid {

namespace {

const char* const kUnauthorized = "Unauthorized user, all server requests are ignored";
// How long StopServer waits for methods still running on connection threads.
constexpr int kStopWaitMs = 20000;

struct TClientEntry {
  uint64_t Seq;
  std::string Address;
};

std::mutex gClientLock;
std::map<const TServerMethods*, TClientEntry>* gClients = nullptr;
uint64_t gClientSeq = 0;

std::mutex gAcceptLock;
std::set<std::string>* gAcceptHandles = nullptr;

std::mutex gPasswordLock;
std::optional<std::string> gPasswordHashOverride;

std::string StoredPasswordHash() {
  {
    std::lock_guard<std::mutex> g(gPasswordLock);
    if (gPasswordHashOverride) return *gPasswordHashOverride;
  }
  return TServerConfiguration::GetInstance().Password();
}

using TService = rpc::TTableService<TServerMethods, TServerExtensions>;

// A service lives for the whole process: a connection thread that is still
// inside a method when StopServer gives up waiting may use it later.
rpc::TRpcService& NewService(const methods::TServerContext& context) {
  static std::mutex lock;
  static auto* services = new std::vector<std::unique_ptr<TService>>();
  auto service = std::make_unique<TService>(
      TServerMethods::MethodTable(), TServerExtensions::MethodTable(),
      &TServerContainer::UserAuthenticate, &IsRequestAuthorized, kUnauthorized,
      rpc::TJson{{"server", rpc::kProductName},
                 {"version", rpc::kProductVersion},
                 {"protocol", rpc::kProtocolVersion},
                 {"platform", TServerContainer::ServerPlatform()}});
  service->SetSessionFactory([context] { return std::make_unique<TServerMethods>(context); });
  std::lock_guard<std::mutex> guard(lock);
  services->push_back(std::move(service));
  return *services->back();
}

// The host every session of the server reports to.
class TContainerHost final : public methods::TSessionHost {
 public:
  void AddClient(const TServerMethods* session, const std::string& address) override {
    TServerContainer::AddClient(session, address);
  }
  void RemoveClient(const TServerMethods* session) override {
    TServerContainer::RemoveClient(session);
  }
  bool SetSystemRoot(const std::string& sysRootDir, const std::string& extraRootDir) override {
    return TServerContainer::SetSystemRoot(sysRootDir, extraRootDir);
  }
  std::string GetTranslateErrors() override { return TServerContainer::GetTranslateErrors(); }
};

}  // namespace

struct TServerContainer::TImpl {
  explicit TImpl(const methods::TServerContext& c) : context(c) {}
  methods::TServerContext context;
  // The TCP transport: 32 KB buffers, one thread per connection.
  std::unique_ptr<rpc::TRpcServer> server;
};

TServerContainer::TServerContainer(const methods::TServerContext& context)
    : impl_(std::make_unique<TImpl>(context)) {
  impl_->server = std::make_unique<rpc::TRpcServer>(NewService(context));
}

TServerContainer::~TServerContainer() {
  try {
    StopServer();
  } catch (...) {
  }
}

void TServerContainer::Init() {
  {
    std::lock_guard<std::mutex> g(gClientLock);
    if (!gClients) gClients = new std::map<const TServerMethods*, TClientEntry>();
  }
  std::lock_guard<std::mutex> g(gAcceptLock);
  if (!gAcceptHandles) gAcceptHandles = new std::set<std::string>();
}

void TServerContainer::Cleanup() {
  {
    std::lock_guard<std::mutex> g(gClientLock);
    delete gClients;
    gClients = nullptr;
  }
  std::lock_guard<std::mutex> g(gAcceptLock);
  delete gAcceptHandles;
  gAcceptHandles = nullptr;
}

void TServerContainer::PreStop() {
  impl_->context.Kernels.StopAll();
}

void TServerContainer::CloseOpenAcceptHandles() {
  std::lock_guard<std::mutex> g(gAcceptLock);
  if (!gAcceptHandles) return;
  for (const auto& text : *gAcceptHandles) {
    try {
      platform::DisconnectSocket(static_cast<platform::TNativeHandle>(std::stoll(text)));
    } catch (...) {
      // One handle that cannot be dropped does not stop the sweep.
    }
  }
}

void TServerContainer::SetTls(std::shared_ptr<const rpc::TTlsServerContext> tls, bool required) {
  impl_->server->SetTls(std::move(tls), required);
}

void TServerContainer::StartServer(int port, const std::string& address) {
  impl_->server->Start(port, address);
}

void TServerContainer::StopServer() {
  if (impl_ && impl_->server) impl_->server->Stop(kStopWaitMs);
}

int TServerContainer::BoundPort() const {
  return impl_->server->Port();
}

void TServerContainer::SetPasswordHash(const std::string& hash) {
  std::lock_guard<std::mutex> g(gPasswordLock);
  gPasswordHashOverride = hash;
}

std::string TServerContainer::ServerPlatform() {
  return methods::ThisServerPlatform();
}

methods::TSessionHost& TServerContainer::Host() {
  static TContainerHost host;
  return host;
}

bool TServerContainer::UserAuthenticate(const std::string& user, const std::string& password) {
  if (!user.empty()) return false;
  const std::string stored = StoredPasswordHash();
  // An empty stored hash would let an empty password in: refuse instead.
  if (stored.empty() || password.size() != stored.size()) return false;
  return platform::SecureEqual(password.data(), stored.data(), stored.size());
}

void TServerContainer::AddClient(const TServerMethods* id, const std::string& address) {
  std::lock_guard<std::mutex> g(gClientLock);
  if (!gClients) return;
  if (!gClients->emplace(id, TClientEntry{++gClientSeq, address}).second) {
    throw std::runtime_error("Duplicates not allowed: the session is already registered");
  }
}

void TServerContainer::RemoveClient(const TServerMethods* id) {
  std::lock_guard<std::mutex> g(gClientLock);
  if (gClients) gClients->erase(id);
}

std::vector<std::string> TServerContainer::ClientAddresses() {
  std::vector<TClientEntry> entries;
  {
    std::lock_guard<std::mutex> g(gClientLock);
    if (gClients) {
      for (const auto& [k, v] : *gClients) entries.push_back(v);
    }
  }
  std::sort(entries.begin(), entries.end(),
            [](const TClientEntry& a, const TClientEntry& b) { return a.Seq < b.Seq; });
  std::vector<std::string> out;
  for (auto& e : entries) out.push_back(std::move(e.Address));
  return out;
}

void TServerContainer::AddAcceptHandle(uintptr_t handle) {
  try {
    std::lock_guard<std::mutex> g(gAcceptLock);
    if (gAcceptHandles) gAcceptHandles->insert(std::to_string(handle));
  } catch (...) {
  }
}

void TServerContainer::RemoveAcceptHandle(uintptr_t handle) {
  try {
    std::lock_guard<std::mutex> g(gAcceptLock);
    if (gAcceptHandles) gAcceptHandles->erase(std::to_string(handle));
  } catch (...) {
  }
}

}  // namespace korvid
