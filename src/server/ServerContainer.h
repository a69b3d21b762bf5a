// TServerContainer wires the RPC layer to TServerMethods: it owns the RPC
// server and its TCP transport, checks every connection's credentials and
// every call's authorization, keeps the client registry the console lists,
// and provides the stop steps the main routine runs. Its class functions are
// the configuration accessors every other module uses.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "methods/ServerContext.h"

namespace korvid {

namespace rpc {
class TTlsServerContext;
}

class TServerMethods;
class TServerConfiguration;

class TServerContainer {
 public:
  // Creates the TCP server transport (DataModuleCreate); every session gets
  // `context`, whose parts outlive the container.
  explicit TServerContainer(const methods::TServerContext& context);
  ~TServerContainer();
  TServerContainer(const TServerContainer&) = delete;
  TServerContainer& operator=(const TServerContainer&) = delete;

  void Init();     // creates the client and accept-handle registries
  void Cleanup();  // frees them
  void PreStop();  // stops every debugger kernel
  void CloseOpenAcceptHandles();

  // TLS for connections that ask for it (null: plain only); `required`
  // refuses plain ones. Before StartServer.
  void SetTls(std::shared_ptr<const rpc::TTlsServerContext> tls, bool required);
  // RPC server start and stop. Start throws when the port cannot be bound.
  void StartServer(int port, const std::string& address = "");
  // Ends every session (their running methods see failing callbacks and
  // stream reads) and waits until every connection thread has finished.
  void StopServer();
  int BoundPort() const;

  // Authentication callback: empty user and the stored hash (constant time).
  static bool UserAuthenticate(const std::string& user, const std::string& password);
  // Replaces the stored connection password hash (tests of the container).
  static void SetPasswordHash(const std::string& hash);
  // The platform name VerifyPlatform and Admin.ServerInfo report.
  static std::string ServerPlatform();
  // The sessions' host: the client registry and the translation forwarders
  // below.
  static methods::TSessionHost& Host();

  // Client registry (session object -> address), each under the registry lock.
  // AddClient throws for a session already registered.
  static void AddClient(const TServerMethods* id, const std::string& address);
  static void RemoveClient(const TServerMethods* id);
  // Addresses in registration order.
  static std::vector<std::string> ClientAddresses();
  static void AddAcceptHandle(uintptr_t handle);
  static void RemoveAcceptHandle(uintptr_t handle);

  // ---- Configuration accessors (ServerContainerAccessors.cpp) ----
  static std::string GetDebugAgent(bool Proc32);
  static int32_t GetDebugPort();
  static bool GetDebugWithPort();
  static std::string GetDebugLauncher();
  static std::string GetInstallDir();
  static std::string GetScratchDir();
  static bool IsRestricted();
  static bool IsVerbose();
  static std::string GetGdb();
  static std::string GetLLDB();
  static std::string GetLLDB_CPP();
  static std::string GetLLDB_PAS();
  static bool ValidLibExtension(const std::string& Ext);
  static std::string GetTarCommand();
  static std::string GetRewritePatch();
  static bool KeepTempFile();
  static std::string GetIOSSimulator();
  static std::string GetDevInstall();
  static int32_t GetDevInstallTimeOut();
  static bool CanUseBuiltInSimulator();
  static bool CanUsePackageApplication();
  static int64_t GetIOSEntryPoint(const std::string& Path);

  // ---- Translation forwarders (ServerContainerTranslate.cpp) ----
  static bool SetSystemRoot(const std::string& SysRootDir, const std::string& ExtraFileRootDir);
  static std::string GetTranslateErrors();
  static bool Translate(const std::string& SrcPath, const std::string& DestPath);
  static bool TranslationNeeded(const std::string& Path, const std::string& Ext);
  static void ResetRewrite();

 private:
  struct TImpl;
  std::unique_ptr<TImpl> impl_;
};

}  // namespace korvid
