// Dispatch by alias: a table from method alias to a typed handler that decodes
// the call's parameters from JSON, runs a member function of the session class
// and encodes its result and var/out parameters.
//
// Parameter kinds are deduced from the member function's C++ signature:
//   const std::string& / int32_t / int64_t / bool      in text/int32/int64/bool
//   std::string& / int32_t& / int64_t& / bool&         var or out (named "var X" / "out X")
//   const TJson&                                        JSON array (array or null)
//   TInStream*                                          stream in (null when the client sent null)
//   TCallback*                                          callback (null when the client sent null)
// Results: void, bool, int32_t, int64_t, std::string, TJson (array or null),
// std::unique_ptr<TOutStream> (null pointer = null stream).
#pragma once

#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "rpc/RpcTypes.h"

namespace korvid::rpc {

// A call's parameters could not be decoded; the message goes to the client.
class EParamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class KParamType { Text, Int32, Int64, Bool, Stream, Array, Callback, None };
enum class KParamDir { In, Var, Out };

const char* ParamTypeName(KParamType type);
const char* ParamDirName(KParamDir dir);

// What the connection offers a handler while it decodes parameters.
class TCallContext {
 public:
  virtual ~TCallContext() = default;
  virtual const TJson& Params() const = 0;
  // The in stream announced by parameter `name` with {"$stream":true}.
  virtual TInStream* InStream(const std::string& name) = 0;
  // The client callback object with key `key`.
  virtual TCallback* Callback(int64_t key) = 0;
};

struct TCallResult {
  TJson Result;                        // null for none
  TJson Out = TJson::object();         // var and out parameters by name
  std::unique_ptr<TOutStream> Stream;  // set when Result is {"$stream":true}
};

struct TParamInfo {
  std::string Name;
  KParamType Type;
  KParamDir Dir;
};

namespace detail {

template <class T>
struct TParamTraits;

template <>
struct TParamTraits<const std::string&> {
  static constexpr KParamType Type = KParamType::Text;
  static constexpr bool IsRef = false;
  using Storage = std::string;
};
template <>
struct TParamTraits<std::string&> {
  static constexpr KParamType Type = KParamType::Text;
  static constexpr bool IsRef = true;
  using Storage = std::string;
};
template <>
struct TParamTraits<int32_t> {
  static constexpr KParamType Type = KParamType::Int32;
  static constexpr bool IsRef = false;
  using Storage = int32_t;
};
template <>
struct TParamTraits<int32_t&> {
  static constexpr KParamType Type = KParamType::Int32;
  static constexpr bool IsRef = true;
  using Storage = int32_t;
};
template <>
struct TParamTraits<int64_t> {
  static constexpr KParamType Type = KParamType::Int64;
  static constexpr bool IsRef = false;
  using Storage = int64_t;
};
template <>
struct TParamTraits<int64_t&> {
  static constexpr KParamType Type = KParamType::Int64;
  static constexpr bool IsRef = true;
  using Storage = int64_t;
};
template <>
struct TParamTraits<bool> {
  static constexpr KParamType Type = KParamType::Bool;
  static constexpr bool IsRef = false;
  using Storage = bool;
};
template <>
struct TParamTraits<bool&> {
  static constexpr KParamType Type = KParamType::Bool;
  static constexpr bool IsRef = true;
  using Storage = bool;
};
template <>
struct TParamTraits<const TJson&> {
  static constexpr KParamType Type = KParamType::Array;
  static constexpr bool IsRef = false;
  using Storage = TJson;
};
template <>
struct TParamTraits<TInStream*> {
  static constexpr KParamType Type = KParamType::Stream;
  static constexpr bool IsRef = false;
  using Storage = TInStream*;
};
template <>
struct TParamTraits<TCallback*> {
  static constexpr KParamType Type = KParamType::Callback;
  static constexpr bool IsRef = false;
  using Storage = TCallback*;
};

template <class R>
struct TResultTraits;
template <>
struct TResultTraits<void> {
  static constexpr KParamType Type = KParamType::None;
};
template <>
struct TResultTraits<bool> {
  static constexpr KParamType Type = KParamType::Bool;
};
template <>
struct TResultTraits<int32_t> {
  static constexpr KParamType Type = KParamType::Int32;
};
template <>
struct TResultTraits<int64_t> {
  static constexpr KParamType Type = KParamType::Int64;
};
template <>
struct TResultTraits<std::string> {
  static constexpr KParamType Type = KParamType::Text;
};
template <>
struct TResultTraits<TJson> {
  static constexpr KParamType Type = KParamType::Array;
};
template <>
struct TResultTraits<std::unique_ptr<TOutStream>> {
  static constexpr KParamType Type = KParamType::Stream;
};

// Decodes one in/var parameter of a scalar or array type; throws EParamError.
void DecodeValue(const TJson& params, const TParamInfo& info, std::string& out);
void DecodeValue(const TJson& params, const TParamInfo& info, int32_t& out);
void DecodeValue(const TJson& params, const TParamInfo& info, int64_t& out);
void DecodeValue(const TJson& params, const TParamInfo& info, bool& out);
void DecodeValue(const TJson& params, const TParamInfo& info, TJson& out);
TInStream* DecodeStream(TCallContext& ctx, const TParamInfo& info);
TCallback* DecodeCallback(TCallContext& ctx, const TParamInfo& info);

template <class S>
void Decode(TCallContext& ctx, const TParamInfo& info, S& out) {
  if constexpr (std::is_same_v<S, TInStream*>) {
    out = DecodeStream(ctx, info);
  } else if constexpr (std::is_same_v<S, TCallback*>) {
    out = DecodeCallback(ctx, info);
  } else {
    DecodeValue(ctx.Params(), info, out);
  }
}

}  // namespace detail

// The plain way to run a method: whatever it throws travels to the client as
// a failed call. A table may register a method with another guard, a type
// with the same static Run, which may turn an error into a result.
struct TDirectCall {
  template <class R, class TSession, class F>
  static R Run(TSession&, F&& call) {
    return call();
  }
};

template <class TSession>
class TMethodTable {
 public:
  using THandler = std::function<TCallResult(TSession&, TCallContext&)>;

  struct TMethodInfo {
    std::string Alias;
    std::vector<TParamInfo> Params;
    KParamType Result = KParamType::None;
    THandler Invoke;
  };

  // Registers `fn` under `alias`. `names` lists one entry per parameter, in
  // order: the parameter name, prefixed with "var " or "out " for references.
  // A mismatch between names and signature is a programming error (throws at
  // start-up, caught by the tests). TGuard runs the method (TDirectCall).
  template <class TGuard = TDirectCall, class R, class... A>
  void Add(std::string alias, R (TSession::*fn)(A...), std::vector<std::string> names) {
    if (names.size() != sizeof...(A)) {
      throw std::logic_error("parameter list of " + alias + " does not match its signature");
    }
    TMethodInfo info;
    info.Alias = alias;
    info.Result = detail::TResultTraits<R>::Type;
    size_t i = 0;
    ((info.Params.push_back(MakeParam<A>(alias, names[i++]))), ...);
    std::vector<TParamInfo> params = info.Params;
    info.Invoke = [fn, params](TSession& session, TCallContext& ctx) {
      return Call<TGuard, R, A...>(session, fn, params, ctx, std::index_sequence_for<A...>{});
    };
    index_.emplace(alias, methods_.size());
    methods_.push_back(std::move(info));
  }

  const TMethodInfo* Find(std::string_view alias) const {
    auto it = index_.find(alias);  // no copy of the alias: a lookup per call
    return it == index_.end() ? nullptr : &methods_[it->second];
  }

  const std::vector<TMethodInfo>& Methods() const { return methods_; }

  // The Admin.ListMethods answer: one object per method in registration order.
  TJson Describe() const {
    TJson list = TJson::array();
    for (const auto& m : methods_) {
      TJson params = TJson::array();
      for (const auto& p : m.Params) {
        params.push_back(
            {{"name", p.Name}, {"type", ParamTypeName(p.Type)}, {"dir", ParamDirName(p.Dir)}});
      }
      list.push_back(
          {{"method", m.Alias}, {"params", params}, {"result", ParamTypeName(m.Result)}});
    }
    return list;
  }

 private:
  template <class A>
  static TParamInfo MakeParam(const std::string& alias, const std::string& decl) {
    using Tr = detail::TParamTraits<A>;
    TParamInfo p{decl, Tr::Type, KParamDir::In};
    if (decl.rfind("var ", 0) == 0) {
      p = {decl.substr(4), Tr::Type, KParamDir::Var};
    } else if (decl.rfind("out ", 0) == 0) {
      p = {decl.substr(4), Tr::Type, KParamDir::Out};
    }
    if (Tr::IsRef != (p.Dir != KParamDir::In)) {
      throw std::logic_error("parameter " + p.Name + " of " + alias +
                             ": var/out marking does not match its C++ type");
    }
    return p;
  }

  template <class TGuard, class R, class... A, size_t... I>
  static TCallResult Call(TSession& session, R (TSession::*fn)(A...),
                          const std::vector<TParamInfo>& params, TCallContext& ctx,
                          std::index_sequence<I...>) {
    std::tuple<typename detail::TParamTraits<A>::Storage...> args{};
    // Decode every in and var parameter before the method runs.
    (([&] {
       if (params[I].Dir != KParamDir::Out) detail::Decode(ctx, params[I], std::get<I>(args));
     }()),
     ...);
    auto invoke = [&]() -> R { return (session.*fn)(std::get<I>(args)...); };
    TCallResult res;
    if constexpr (std::is_void_v<R>) {
      TGuard::template Run<R>(session, invoke);
    } else if constexpr (std::is_same_v<R, std::unique_ptr<TOutStream>>) {
      res.Stream = TGuard::template Run<R>(session, invoke);
      if (res.Stream) res.Result = TJson{{"$stream", true}};
    } else {
      res.Result = TGuard::template Run<R>(session, invoke);
    }
    (([&] {
       if constexpr (detail::TParamTraits<A>::IsRef) {
         res.Out[params[I].Name] = std::get<I>(args);
       }
     }()),
     ...);
    return res;
  }

  std::vector<TMethodInfo> methods_;
  // Looked up by string_view as well as by string, without a copy.
  struct TAliasHash {
    using is_transparent = void;
    size_t operator()(std::string_view alias) const { return std::hash<std::string_view>{}(alias); }
  };
  std::unordered_map<std::string, size_t, TAliasHash, std::equal_to<>> index_;
};

}  // namespace korvid::rpc
