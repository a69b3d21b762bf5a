/*
 * Gives the type and direction names that Describe lists, and decodes one JSON call parameter per
 * C++ kind for the typed handlers of TMethodTable. Each decoder throws EParamError, whose message
 * goes to the client, when the value is absent or has the wrong shape. Stream and callback
 * parameters are resolved through the TCallContext, which maps the announced name or key to the
 * connection's object.
 */
#include "rpc/MethodTable.h"

namespace korvid::rpc {

const char* ParamTypeName(KParamType type) {
  switch (type) {
    case KParamType::Text:
      return "text";
    case KParamType::Int32:
      return "int32";
    case KParamType::Int64:
      return "int64";
    case KParamType::Bool:
      return "bool";
    case KParamType::Stream:
      return "stream";
    case KParamType::Array:
      return "array";
    case KParamType::Callback:
      return "callback";
    case KParamType::None:
      return "none";
  }
  // Reached only for a value outside the enumerators.
  return "none";
}

const char* ParamDirName(KParamDir dir) {
  switch (dir) {
    case KParamDir::In:
      return "in";
    case KParamDir::Var:
      return "var";
    case KParamDir::Out:
      return "out";
  }
  return "in";
}

namespace detail {
namespace {

// A parameter must be present even when null is an allowed value, so an absent key and a null
// value are told apart.
const TJson& Require(const TJson& params, const TParamInfo& info) {
  auto it = params.find(info.Name);
  if (it == params.end()) throw EParamError("Missing parameter '" + info.Name + "'");
  return *it;
}

// An integral JSON number within [lo, hi]; integral floats such as 5.0 count.
bool IntegralInRange(const TJson& v, long double lo, long double hi, int64_t& out) {
  if (v.is_number_integer()) {
    // An unsigned value cannot fall below lo, so only the upper bound is checked.
    if (v.is_number_unsigned()) {
      uint64_t u = v.get<uint64_t>();
      if (static_cast<long double>(u) > hi) return false;
      out = static_cast<int64_t>(u);
      return true;
    }
    int64_t s = v.get<int64_t>();
    if (s < lo || s > hi) return false;
    out = s;
    return true;
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    // d != d rejects NaN. The upper test uses hi + 1.0, so for int32 2147483647.0 passes and
    // 2147483648.0 fails. The round trip through int64_t rejects fractions such as 5.5.
    if (d != d || d < static_cast<double>(lo) || d >= static_cast<double>(hi) + 1.0 ||
        static_cast<double>(static_cast<int64_t>(d)) != d) {
      return false;
    }
    out = static_cast<int64_t>(d);
    return true;
  }
  return false;
}

}  // namespace

void DecodeValue(const TJson& params, const TParamInfo& info, std::string& out) {
  const TJson& v = Require(params, info);
  if (!v.is_string()) throw EParamError("Parameter '" + info.Name + "' must be a text");
  out = v.get<std::string>();
}

void DecodeValue(const TJson& params, const TParamInfo& info, int32_t& out) {
  int64_t n = 0;
  if (!IntegralInRange(Require(params, info), std::numeric_limits<int32_t>::min(),
                       std::numeric_limits<int32_t>::max(), n)) {
    throw EParamError("Parameter '" + info.Name + "' must be a 32-bit integer");
  }
  out = static_cast<int32_t>(n);
}

void DecodeValue(const TJson& params, const TParamInfo& info, int64_t& out) {
  if (!IntegralInRange(Require(params, info), static_cast<long double>(INT64_MIN),
                       static_cast<long double>(INT64_MAX), out)) {
    throw EParamError("Parameter '" + info.Name + "' must be a 64-bit integer");
  }
}

void DecodeValue(const TJson& params, const TParamInfo& info, bool& out) {
  const TJson& v = Require(params, info);
  if (!v.is_boolean()) throw EParamError("Parameter '" + info.Name + "' must be a boolean");
  out = v.get<bool>();
}

void DecodeValue(const TJson& params, const TParamInfo& info, TJson& out) {
  const TJson& v = Require(params, info);
  // Null is kept as null rather than turned into an empty array.
  if (!v.is_array() && !v.is_null()) {
    throw EParamError("Parameter '" + info.Name + "' must be a JSON array or null");
  }
  out = v;
}

TInStream* DecodeStream(TCallContext& ctx, const TParamInfo& info) {
  const TJson& v = Require(ctx.Params(), info);
  // A null value means the client sent no stream; the method receives a null pointer.
  if (v.is_null()) return nullptr;
  // Only the exact object {"$stream":true} announces a stream; an extra key or a false value is
  // rejected.
  if (v.is_object() && v.size() == 1 && v.contains("$stream") && v["$stream"] == true) {
    return ctx.InStream(info.Name);
  }
  throw EParamError("Parameter '" + info.Name + "' must be a stream");
}

TCallback* DecodeCallback(TCallContext& ctx, const TParamInfo& info) {
  const TJson& v = Require(ctx.Params(), info);
  if (v.is_null()) return nullptr;
  // The integer under "$callback" is the key the context uses to find the client's callback
  // object.
  if (v.is_object() && v.size() == 1 && v.contains("$callback") &&
      v["$callback"].is_number_integer()) {
    return ctx.Callback(v["$callback"].get<int64_t>());
  }
  throw EParamError("Parameter '" + info.Name + "' must be a callback");
}

}  // namespace detail
}  // namespace korvid::rpc

namespace korvid::rpc {

void CheckExtensionAlias(const std::string& alias) {
  size_t dot = alias.find('.');
  // Requires exactly one dot with text on both sides: "Foo.Bar" passes, while "Foo", ".Bar",
  // "Foo." and "A.B.C" fail.
  bool named = dot != std::string::npos && dot > 0 && dot + 1 < alias.size() &&
               alias.find('.', dot + 1) == std::string::npos;
  std::string space = named ? alias.substr(0, dot) : std::string();
  // The TServerMethods and Admin namespaces are refused as well.
  if (!named || space == "TServerMethods" || space == "Admin") {
    throw std::logic_error("extension method " + alias +
                           " needs a namespace of its own (Name.Method)");
  }
}

}  // namespace korvid::rpc
