// What a server offers its connections: credentials check, the method set,
// session objects and the administrative answers. The connection owns the
// wire protocol; a service owns the meaning of calls.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "rpc/MethodTable.h"
#include "rpc/RpcTypes.h"

namespace korvid::rpc {

inline constexpr int kProtocolVersion = 1;

// One session object per connection, created at its first call.
class TRpcSession {
 public:
  virtual ~TRpcSession() = default;
  // Runs the authorization check, decodes the parameters and runs the method.
  // Any exception becomes the call's error answer.
  virtual TCallResult Call(const std::string& alias, TCallContext& ctx) = 0;
};

class TRpcService {
 public:
  virtual ~TRpcService() = default;
  // The hello's credentials; called concurrently by connection threads.
  virtual bool Authenticate(const std::string& user, const std::string& password) = 0;
  virtual bool HasMethod(const std::string& alias) const = 0;
  virtual std::unique_ptr<TRpcSession> CreateSession() = 0;
  // Results of Admin.ServerInfo and Admin.ListMethods.
  virtual TJson ServerInfo() const = 0;
  virtual TJson ListMethods() const = 0;
};

// The extension object of a service that has none.
struct TNoExtension {
  template <class TSession>
  explicit TNoExtension(TSession&) {}
};

// Checks the alias of an extension method: a namespace of its own
// ("Name.Method"), never the server's interface or the administrative one.
// A bad alias is a programming error (throws at start-up).
void CheckExtensionAlias(const std::string& alias);

// A service over a method table: sessions are TSession objects; `prepare`
// answers whether a session may call an alias now, else the call fails with
// `refusal`. An optional second table holds extension methods: they run on a
// TExtension object that the session creates at its first extension call
// (constructed from the TSession, which outlives it); the same `prepare`
// rule guards them, and Admin.ListMethods lists them after the first table.
template <class TSession, class TExtension = TNoExtension>
class TTableService : public TRpcService {
 public:
  using TAuthenticate = std::function<bool(const std::string&, const std::string&)>;
  using TPrepare = std::function<bool(const TSession&, const std::string&)>;

  TTableService(const TMethodTable<TSession>& table, TAuthenticate authenticate, TPrepare prepare,
                std::string refusal, TJson serverInfo)
      : table_(table),
        authenticate_(std::move(authenticate)),
        prepare_(std::move(prepare)),
        refusal_(std::move(refusal)),
        serverInfo_(std::move(serverInfo)) {}

  TTableService(const TMethodTable<TSession>& table, const TMethodTable<TExtension>& extensions,
                TAuthenticate authenticate, TPrepare prepare, std::string refusal, TJson serverInfo)
      : TTableService(table, std::move(authenticate), std::move(prepare), std::move(refusal),
                      std::move(serverInfo)) {
    for (const auto& m : extensions.Methods()) {
      CheckExtensionAlias(m.Alias);
      if (table.Find(m.Alias)) {
        throw std::logic_error("extension method " + m.Alias + " hides a method of the server");
      }
    }
    extensions_ = &extensions;
  }

  // How session objects are made (default: default construction). Before
  // the first connection.
  void SetSessionFactory(std::function<std::unique_ptr<TSession>()> makeSession) {
    makeSession_ = std::move(makeSession);
  }

  bool Authenticate(const std::string& user, const std::string& password) override {
    return authenticate_(user, password);
  }
  bool HasMethod(const std::string& alias) const override {
    return table_.Find(alias) != nullptr || FindExtension(alias) != nullptr;
  }
  std::unique_ptr<TRpcSession> CreateSession() override {
    if (makeSession_) return std::make_unique<TSessionImpl>(*this, makeSession_());
    if constexpr (std::is_default_constructible_v<TSession>) {
      return std::make_unique<TSessionImpl>(*this, std::make_unique<TSession>());
    } else {
      throw std::logic_error("the service has no way to make its session objects");
    }
  }
  TJson ServerInfo() const override { return serverInfo_; }
  TJson ListMethods() const override {
    TJson list = table_.Describe();
    if (extensions_) {
      for (auto& m : extensions_->Describe()) list.push_back(std::move(m));
    }
    return list;
  }

 private:
  using TExtensionInfo = typename TMethodTable<TExtension>::TMethodInfo;

  const TExtensionInfo* FindExtension(const std::string& alias) const {
    return extensions_ ? extensions_->Find(alias) : nullptr;
  }

  class TSessionImpl : public TRpcSession {
   public:
    TSessionImpl(TTableService& service, std::unique_ptr<TSession> session)
        : service_(service), session_(std::move(session)) {}
    TCallResult Call(const std::string& alias, TCallContext& ctx) override {
      const auto* method = service_.table_.Find(alias);
      const auto* extension = method ? nullptr : service_.FindExtension(alias);
      if (!method && !extension) throw std::runtime_error("Unknown method '" + alias + "'");
      if (service_.prepare_ && !service_.prepare_(*session_, alias)) {
        throw std::runtime_error(service_.refusal_);
      }
      if (method) return method->Invoke(*session_, ctx);
      if (!extension_) extension_ = std::make_unique<TExtension>(*session_);
      return extension->Invoke(*extension_, ctx);
    }

   private:
    TTableService& service_;
    std::unique_ptr<TSession> session_;
    // Declared after session_: destroyed first, while the session still lives.
    std::unique_ptr<TExtension> extension_;
  };

  const TMethodTable<TSession>& table_;
  const TMethodTable<TExtension>* extensions_ = nullptr;
  TAuthenticate authenticate_;
  TPrepare prepare_;
  std::string refusal_;
  TJson serverInfo_;
  std::function<std::unique_ptr<TSession>()> makeSession_;
};

}  // namespace korvid::rpc
