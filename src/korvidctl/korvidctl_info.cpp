// korvidctl info, methods, call, env: what the server is and says.
#include <iostream>

#include "client/Target.h"
#include "korvidctl/korvidctl_common.h"
#include "platform/Files.h"
#include "platform/OpenFile.h"
#include "rpc/Product.h"

namespace korvid::ctl {

namespace {
// Returns a field as display text: a missing key or JSON null gives an empty string, a string
// gives its contents without quotes, and any other value gives its JSON dump, so a protocol of 3
// prints as 3.
std::string Text(const TJson& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return "";
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// Merges the Admin.ServerInfo reply with ctx.Platform() into one object; value() fills any absent
// field with "" or 0, so the record always has every key. JSON mode prints that object as is, and
// text mode prints the same fields through Text.
int Info(TContext& ctx) {
  auto session = ctx.Open();
  TJson server = session->Call("Admin.ServerInfo", TJson::object()).Result;
  const TJson& platform = ctx.Platform();
  TJson info = {
      {"server", server.value("server", "")},
      {"version", server.value("version", "")},
      {"protocol", server.value("protocol", 0)},
      {"platform", server.value("platform", "")},
      {"platformServed", IsTrue(platform.value("Result", TJson(false)))},
      {"majorVersion", platform.value("ServerMajorVersion", 0)},
      {"minorVersion", platform.value("ServerMinorVersion", 0)},
      {"scratchDir", platform.value("ScratchDir", "")},
      {"host", ctx.Options.Host},
      {"port", ctx.Options.Port},
  };
  if (ctx.Options.Json) {
    PrintJson(info);
    return kExitOk;
  }
  // When platformServed is false, the platform line ends with a note that clients named by
  // rpc::kPlatformName are not served.
  std::cout << "server:      " << Text(info, "server") << " " << Text(info, "version") << "\n"
            << "address:     " << client::FormatHostPort(ctx.Options.Host, ctx.Options.Port) << "\n"
            << "protocol:    " << Text(info, "protocol") << "\n"
            << "platform:    " << Text(info, "platform")
            << (info["platformServed"].get<bool>()
                    ? ""
                    : std::string(" (") + rpc::kPlatformName + " clients not served)")
            << "\n"
            << "versions:    " << Text(info, "majorVersion") << "." << Text(info, "minorVersion")
            << "\n"
            << "scratch dir: " << Text(info, "scratchDir") << "\n";
  return kExitOk;
}

// Joins parameter descriptors as "name: type" separated by ", ", and prefixes a direction only
// when it differs from the default "in". For example, {"name":"Path","type":"string","dir":"out"}
// becomes "out Path: string", and an empty array gives "".
std::string ParamList(const TJson& params) {
  std::string out;
  for (const TJson& p : params) {
    if (!out.empty()) out += ", ";
    std::string dir = p.value("dir", "in");
    if (dir != "in") out += dir + " ";
    out += p.value("name", "") + ": " + p.value("type", "");
  }
  return out;
}

int Methods(TContext& ctx) {
  auto session = ctx.Open();
  TJson methods = session->Call("Admin.ListMethods", TJson::object()).Result;
  if (ctx.Options.Json) {
    PrintJson(methods);
    return kExitOk;
  }
  // Each method prints as name(params), followed by ": result" unless the result field is absent
  // or "none".
  for (const TJson& m : methods) {
    std::cout << m.value("method", "") << "(" << ParamList(m.value("params", TJson::array()))
              << ")";
    std::string result = m.value("result", "none");
    if (result != "none") std::cout << ": " << result;
    std::cout << "\n";
  }
  return kExitOk;
}

// Params defaults to "{}", so a call without JSON_PARAMS sends an empty object. An empty InFile or
// OutFile means no input stream or no output file.
struct TCallArgs {
  std::string Method;
  std::string Params = "{}";
  std::string InFile;
  std::string OutFile;
};

// Bad JSON and non-object parameters become usage errors before any session is opened.
int Call(TContext& ctx, const TCallArgs& args) {
  TJson params;
  try {
    params = TJson::parse(args.Params);
  } catch (const TJson::parse_error& e) {
    throw EUsage("JSON_PARAMS is not JSON: " + std::string(e.what()));
  }
  if (!params.is_object()) throw EUsage("JSON_PARAMS must be a JSON object");
  client::TCallOptions options;
  // The file is held by a shared_ptr so that the InStream lambda, which copies it, keeps it open
  // for as long as the options live.
  std::shared_ptr<platform::TFile> in;
  if (!args.InFile.empty()) {
    in = std::make_shared<platform::TFile>(platform::TFile::Open(args.InFile, {}));
    options.InStream = [in](void* buf, int64_t count) { return in->Read(buf, count); };
  }
  std::string streamed;
  int64_t streamBytes = 0;
  // The callback captures locals by reference and is used only within this call. It always counts
  // bytes, but buffers them only when --out-file is given, and the whole stream stays in memory
  // until it is written.
  options.OutStream = [&](const void* data, int64_t count) {
    streamBytes += count;
    if (!args.OutFile.empty()) streamed.append(static_cast<const char*>(data), count);
  };
  auto session = ctx.Open();
  client::TCallReply reply = session->Call(args.Method, params, options);
  TJson answer = {{"result", reply.Result}, {"out", reply.Out}};
  // Only a boolean false result brings in the session's last error; other results, null included,
  // are printed without it.
  if (reply.Result.is_boolean() && !reply.Result.get<bool>()) {
    auto [text, code] = session->LastError();
    answer["lastError"] = {{"text", text}, {"code", code}};
  }
  // Byte count and file are produced only for an object result with "$stream" true; otherwise
  // streamed bytes are counted and dropped. The exit status is kExitOk either way.
  if (reply.Result.is_object() && reply.Result.value("$stream", false)) {
    answer["streamBytes"] = streamBytes;
    if (!args.OutFile.empty()) platform::WriteWholeFile(args.OutFile, streamed);
  }
  std::cout << answer.dump() << "\n";
  return kExitOk;
}

// Said with every change: the environment belongs to the whole server.
constexpr char kServerWide[] =
    "for every session of the server and every program started afterwards "
    "(run --env NAME=VALUE sets a variable for one run)";

// Picks one of four modes: -u NAME removes a variable, no argument lists all, NAME reads one, and
// NAME=VALUE sets one.
int Env(TContext& ctx, const std::string& arg, const std::string& unset) {
  if (!unset.empty() && !arg.empty()) throw EUsage("env: give either -u NAME or NAME[=VALUE]");
  if (!unset.empty() && unset.find('=') != std::string::npos) {
    throw EUsage("env -u wants a NAME, not '" + unset + "'");
  }
  auto session = ctx.Open();
  if (!unset.empty()) {
    // was reports whether the variable existed before removal, which decides the wording below.
    const bool was = IsTrue(session->Call("Env.Unset", {{"Name", unset}}).Result);
    if (ctx.Options.Json) {
      PrintJson({{"unset", unset}, {"was_set", was}, {"server_wide", true}});
    } else if (!ctx.Options.Quiet) {
      std::cout << (was ? "unset " + unset : unset + " was not set") << " " << kServerWide << "\n";
    }
    return kExitOk;
  }
  if (arg.empty()) {
    client::TCallReply reply = session->Call("GetEnvEx", TJson::object());
    // A null reply means the listing failed; LastFailure turns the session's last error into the
    // thrown exception.
    if (reply.Result.is_null()) throw client::LastFailure(*session, "env");
    auto pairs = client::ParseEnvPairs(reply.Result);
    if (ctx.Options.Json) {
      TJson object = TJson::object();
      for (auto& [name, value] : pairs) object[name] = value;
      PrintJson(object);
    } else {
      for (auto& [name, value] : pairs) std::cout << name << "=" << value << "\n";
    }
    return kExitOk;
  }
  size_t eq = arg.find('=');
  // "=VALUE" has an empty name and is refused; without any '=' the argument is a name to read.
  if (eq == 0) throw EUsage("a variable name must not be empty");
  if (eq == std::string::npos) {
    client::TCallReply reply = session->Call("GetEnv", {{"Name", arg}});
    // A non-string reply, such as for an unset variable, prints as an empty line or "".
    std::string value = reply.Result.is_string() ? reply.Result.get<std::string>() : "";
    if (ctx.Options.Json) {
      PrintJson({{arg, value}});
    } else {
      std::cout << value << "\n";
    }
    return kExitOk;
  }
  // The value is everything after the first '=', so "A=b=c" sets A to "b=c" and "A=" sets A to an
  // empty string.
  const std::string name = arg.substr(0, eq);
  client::TCallReply reply =
      session->Call("SetEnvEx", {{"Name", name}, {"Value", arg.substr(eq + 1)}});
  if (!IsTrue(reply.Result)) {
    // A refusal is reported with code 0, since SetEnvEx's reply carries no error code here.
    throw client::ERemoteFailure("env: the server refused to set " + name, 0);
  }
  if (ctx.Options.Json) {
    PrintJson({{"set", name}, {"server_wide", true}});
  } else if (!ctx.Options.Quiet) {
    std::cout << "set " << name << " " << kServerWide << "\n";
  }
  return kExitOk;
}
}  // namespace

// Argument holders are shared_ptrs captured by the actions, so they outlive this function; ctx is
// captured by reference and must outlive the app.
void AddInfoCommands(CLI::App& app, TContext& ctx) {
  CLI::App* info = app.add_subcommand(
      "info", "Show the server, its platform and versions, and the session scratch directory");
  SetAction(info, [&ctx] { return Info(ctx); });

  CLI::App* methods = app.add_subcommand("methods", "List the server's remote methods");
  SetAction(methods, [&ctx] { return Methods(ctx); });

  auto callArgs = std::make_shared<TCallArgs>();
  CLI::App* call = app.add_subcommand(
      "call", "Call any remote method and print its answer as JSON ({\"result\":..,\"out\":..})");
  call->add_option("METHOD", callArgs->Method,
                   "method name (e.g. FileExistsEx) or full alias (e.g. Admin.ServerInfo)")
      ->required();
  call->add_option("JSON_PARAMS", callArgs->Params, "parameters as a JSON object")
      ->capture_default_str();
  call->add_option("--in-file", callArgs->InFile, "bytes of the call's input stream")
      ->check(CLI::ExistingFile);
  call->add_option("--out-file", callArgs->OutFile, "where the bytes of a stream result go");
  call->footer(
      "The session is opened and authorized first. A false result comes with the "
      "session's last error as \"lastError\"; the exit status is 0 whenever the server "
      "answered.");
  // The action runs after parsing, so it reads the filled-in *callArgs.
  SetAction(call, [&ctx, callArgs] { return Call(ctx, *callArgs); });

  auto envArg = std::make_shared<std::string>();
  auto envUnset = std::make_shared<std::string>();
  CLI::App* env = app.add_subcommand(
      "env",
      "Show the server's environment or one variable (NAME), set one (NAME=VALUE) or remove "
      "one (-u NAME): server-wide");
  // Both options are optional; Env itself rejects giving both and chooses the mode.
  env->add_option("NAME[=VALUE]", *envArg, "variable to show or set");
  env->add_option("-u,--unset", *envUnset, "remove the variable NAME");
  env->footer(
      "The server has one environment for all its sessions: a change applies to every "
      "session and to every program started afterwards, until the server stops. To set a "
      "variable for one program only, use 'run --env NAME=VALUE'.");
  SetAction(env, [&ctx, envArg, envUnset] { return Env(ctx, *envArg, *envUnset); });
}

}  // namespace korvid::ctl
