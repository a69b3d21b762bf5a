// TServerContainer wires the RPC layer to TServerMethods: it owns the RPC
// server and its TCP transport, checks every connection's credentials and
// every call's authorization, and provides the stop steps the main routine
// runs. TServerHost is what the server offers its sessions: the client
// registry the console lists and the translation plug-in holder.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "methods/ServerContext.h"

namespace korvid {

namespace rpc {
class TTlsServerContext;
}

class TServerMethods;
class TServerConfiguration;
class TTallow;

// The debug registries every session shares. Program entry keeps them
// beyond the main routine: running debug agents are asked to quit, and the
// debugger kernels left are destroyed, only when the process ends.
struct TProcessRegistries {
  methods::TDebugAgents& DebugAgents;
  methods::TKernelRegistry& Kernels;
};

// True exactly when `user` is empty and `password` equals `storedHash`
// (compared in constant time). An empty stored hash admits nobody.
bool UserAuthenticate(const std::string& storedHash, const std::string& user,
                      const std::string& password);

class TServerHost final : public methods::TSessionHost {
 public:
  // `tallow` outlives the host.
  explicit TServerHost(TTallow& tallow) : tallow_(tallow) {}

  // Client registry (session object -> address), each under the registry
  // lock. AddClient throws for a session already registered.
  void AddClient(const TServerMethods* session, const std::string& address) override;
  void RemoveClient(const TServerMethods* session) override;
  // Addresses in registration order.
  std::vector<std::string> ClientAddresses() const;

  bool SetSystemRoot(const std::string& sysRootDir, const std::string& extraRootDir) override;
  std::string GetTranslateErrors() override;

 private:
  struct TClientEntry {
    uint64_t Seq;
    std::string Address;
  };

  TTallow& tallow_;
  mutable std::mutex lock_;
  std::map<const TServerMethods*, TClientEntry> clients_;
  uint64_t seq_ = 0;
};

class TServerContainer {
 public:
  // Creates the TCP server transport. Every session reads `config` and
  // reports to `host`; both, and the registries, outlive the container and
  // any connection thread it leaves behind.
  TServerContainer(const TServerConfiguration& config, methods::TSessionHost& host,
                   const TProcessRegistries& registries);
  ~TServerContainer();
  TServerContainer(const TServerContainer&) = delete;
  TServerContainer& operator=(const TServerContainer&) = delete;

  void PreStop();  // stops every debugger kernel

  // TLS for connections that ask for it (null: plain only); `required`
  // refuses plain ones. Before StartServer.
  void SetTls(std::shared_ptr<const rpc::TTlsServerContext> tls, bool required);
  // RPC server start and stop. Start throws when the port cannot be bound.
  void StartServer(int port, const std::string& address = "");
  // Ends every session (their running methods see failing callbacks and
  // stream reads) and waits until every connection thread has finished.
  void StopServer();
  int BoundPort() const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> impl_;
};

}  // namespace korvid
