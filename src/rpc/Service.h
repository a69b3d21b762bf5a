// What a server offers its connections: credentials check, the method set,
// session objects and the administrative answers. The connection owns the
// wire protocol; a service owns the meaning of calls.
#pragma once

#include <functional>
#include <memory>
#include <string>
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

// A service over a method table: sessions are TSession objects; `prepare`
// answers whether a session may call an alias now, else the call fails with
// `refusal`.
template <class TSession>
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

  bool Authenticate(const std::string& user, const std::string& password) override {
    return authenticate_(user, password);
  }
  bool HasMethod(const std::string& alias) const override { return table_.Find(alias) != nullptr; }
  std::unique_ptr<TRpcSession> CreateSession() override {
    return std::make_unique<TSessionImpl>(*this);
  }
  TJson ServerInfo() const override { return serverInfo_; }
  TJson ListMethods() const override { return table_.Describe(); }

 private:
  class TSessionImpl : public TRpcSession {
   public:
    explicit TSessionImpl(TTableService& service) : service_(service) {}
    TCallResult Call(const std::string& alias, TCallContext& ctx) override {
      const auto* method = service_.table_.Find(alias);
      if (!method) throw std::runtime_error("Unknown method '" + alias + "'");
      if (service_.prepare_ && !service_.prepare_(session_, alias)) {
        throw std::runtime_error(service_.refusal_);
      }
      return method->Invoke(session_, ctx);
    }

   private:
    TTableService& service_;
    TSession session_;
  };

  const TMethodTable<TSession>& table_;
  TAuthenticate authenticate_;
  TPrepare prepare_;
  std::string refusal_;
  TJson serverInfo_;
};

}  // namespace korvid::rpc
