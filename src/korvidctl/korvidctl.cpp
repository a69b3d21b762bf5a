// korvidctl: deploy, run and debug on a korvid server from a terminal or a
// script. main, the global options and opening a session.
#include <cstdlib>
#include <iostream>
#include <map>

#include "client/Format.h"
#include "client/Settings.h"
#include "client/Target.h"
#include "korvidctl/korvidctl_common.h"
#include "korvidctl/korvidctl_gdb.h"
#include "korvidctl/korvidctl_procs.h"
#include "platform/Console.h"
#include "platform/Files.h"
#include "platform/Host.h"
#include "platform/Interrupt.h"
#include "platform/ProgramArguments.h"
#include "platform/Terminal.h"
#include "rpc/Product.h"

namespace korvid::ctl {

namespace {
// Maps each subcommand registered through SetAction to its work. It is a function-local static, so
// registrations made while commands are added always find it ready.
std::map<CLI::App*, TCommandFn>& Actions() {
  static std::map<CLI::App*, TCommandFn> actions;
  return actions;
}

std::string FirstLine(std::string text) {
  // Keeps what comes before the first newline (npos keeps the whole text) and drops a trailing
  // carriage return, so a CRLF file gives the same password.
  text = text.substr(0, text.find('\n'));
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

// Asks on the terminal with echo off; nullopt without a terminal.
std::optional<std::string> PromptPassword() {
  if (!platform::StdinIsTerminal()) return std::nullopt;
  std::string line;
  bool got = false;
  {
    // Echo goes off before the prompt shows, so that nothing typed ahead is
    // echoed either.
    platform::TEchoOff quiet;
    std::cerr << "Password: " << std::flush;
    char c;
    // Reading one byte at a time stops exactly at the newline; end of input or a failed read ends
    // the loop too.
    while (platform::ReadStdin(&c, 1) == 1) {
      // got tells an empty line (Enter alone, an empty password) apart from no input at all, which
      // gives nullopt.
      got = true;
      if (c == '\n') break;
      line.push_back(c);
    }
  }
  // The typed newline was not echoed, so without this the next output would continue the prompt's
  // line.
  std::cerr << "\n";
  if (!got) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}
}  // namespace

void SetAction(CLI::App* command, TCommandFn fn) {
  Actions()[command] = std::move(fn);
}

// Only a JSON true counts; null, a missing value or any non-boolean is false.
bool IsTrue(const TJson& v) {
  return v.is_boolean() && v.get<bool>();
}

TJson CallChecked(TKorvidClient& client, const std::string& method, const TJson& params,
                  const std::string& what, const client::TCallOptions& options) {
  client::TCallReply reply = client.Call(method, params, options);
  // A false or non-boolean result becomes the session's last failure, prefixed with `what`; the
  // out values are returned only on success.
  if (!IsTrue(reply.Result)) throw client::LastFailure(client, what);
  return reply.Out;
}

void PrintJson(const TJson& value) {
  std::cout << value.dump(2) << "\n";
}

TProgressLine::TProgressLine(bool enabled, int64_t totalBytes, int64_t totalFiles)
    : enabled_(enabled),
      totalBytes_(totalBytes),
      totalFiles_(totalFiles),
      start_(std::chrono::steady_clock::now()) {}

TProgressLine::~TProgressLine() {
  // Erases a drawn line also when a command leaves early by an exception.
  Finish();
}

double TProgressLine::Seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void TProgressLine::Add(int64_t bytes) {
  bytes_ += bytes;
  Draw(false);
}

void TProgressLine::FileDone() {
  ++files_;
  Draw(false);
}

void TProgressLine::Draw(bool force) {
  if (!enabled_) return;
  // With try_to_lock, a thread that finds another one drawing skips its redraw instead of waiting;
  // the counters are atomic, so its bytes show in the next draw.
  std::unique_lock lock(drawLock_, std::try_to_lock);
  if (!lock.owns_lock()) return;
  auto now = std::chrono::steady_clock::now();
  // At most one redraw per 100 ms unless forced; the first draw is never held back.
  if (!force && drawn_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
  lastDraw_ = now;
  if (!drawn_) platform::SetProgressLineShown(true);
  drawn_ = true;
  client::TProgress p{bytes_.load(), totalBytes_, files_.load(), totalFiles_, Seconds()};
  // "\r" returns to the start of the line, and "\x1b[K" clears whatever a longer earlier line left
  // behind.
  std::cerr << "\r" << client::ProgressLine(p, platform::TerminalWidth()) << "\x1b[K" << std::flush;
}

void TProgressLine::Finish() {
  if (!enabled_) return;
  std::lock_guard lock(drawLock_);
  // The lock keeps the erase from interleaving with a draw; clearing enabled_ makes later Draw
  // calls and the destructor's Finish return at once.
  if (drawn_) std::cerr << "\r\x1b[K" << std::flush;
  if (drawn_) platform::SetProgressLineShown(false);
  drawn_ = false;
  enabled_ = false;
}

bool TContext::ShowProgress() const {
  return !Options.Quiet && platform::IsTerminal(platform::KStdStream::Err);
}

std::string TContext::PasswordHash() {
  // The hash is worked out once per context, so a later Open reuses it without prompting again.
  if (haveHash_) return hash_;
  // Order of sources: pass key file, then password file, then the resolved password setting, then
  // a terminal prompt.
  if (!Options.PassKeyFile.empty()) {
    // The pass file's whole content is the key, byte for byte.
    hash_ = TKorvidClient::ConnectionPasswordFromKey(platform::ReadWholeFile(Options.PassKeyFile));
  } else if (!Options.PasswordFile.empty()) {
    // Only the first line of the password file counts, without its line end.
    hash_ =
        TKorvidClient::ConnectionPassword(FirstLine(platform::ReadWholeFile(Options.PasswordFile)));
  } else if (Options.Password) {
    hash_ = TKorvidClient::ConnectionPassword(*Options.Password);
  } else {
    std::optional<std::string> typed = PromptPassword();
    if (!typed) {
      throw EUsage(
          "no password: give --password-file, --passkey-file or KORVID_PASSWORD, or run on a "
          "terminal");
    }
    hash_ = TKorvidClient::ConnectionPassword(*typed);
  }
  haveHash_ = true;
  return hash_;
}

std::unique_ptr<TKorvidClient> TContext::Open() {
  client::TConnectOptions connect;
  connect.Host = Options.Host;
  connect.Port = Options.Port;
  connect.Tls = TlsOptions(Options);
  connect.PasswordHash = PasswordHash();
  connect.IoTimeoutMs = Options.TimeoutMs;
  // A zero timeout leaves ConnectTimeoutMs at its default, while IoTimeoutMs 0 means the server
  // may stay silent without limit.
  if (Options.TimeoutMs > 0) connect.ConnectTimeoutMs = Options.TimeoutMs;
  auto session = std::make_unique<TKorvidClient>();
  session->Connect(connect);
  if (!Options.Name.empty()) session->Call("SetName", {{"Name", Options.Name}});
  client::TCallReply verify = session->Call("VerifyPlatform", {{"APlatform", rpc::kPlatformName}});
  // Out values and result go into one object, so Platform() shows the result under "Result" beside
  // them; the result is not checked here.
  platform_ = verify.Out;
  platform_["Result"] = verify.Result;
  std::string address = Options.Address;
  // The client address falls back to the host name, and to "korvidctl" when the host name is
  // empty.
  if (address.empty()) {
    address = platform::HostName();
    if (address.empty()) address = "korvidctl";
  }
  // A refused exchange is a remote failure with code 0, which Run prints without an error code.
  if (!session->Authenticate(address)) {
    throw client::ERemoteFailure("the server refused the challenge exchange", 0);
  }
  return session;
}

namespace {
// The global options as typed; the profile and the environment fill the gaps.
struct TTargetArgs {
  std::string Host;
  std::string Port;
  std::string Profile;
  std::string Timeout;
};

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string HomeDir() {
  return Env("HOME");
}

// $XDG_CONFIG_HOME/korvid/config, else ~/.config/korvid/config (on Windows
// %APPDATA%\korvid\config).
std::string ProfileFile() {
  return client::UserConfigFile("config");
}

client::TProfileSection ChosenProfile(const TTargetArgs& a) {
  const std::string path = ProfileFile();
  // --profile wins over KORVID_PROFILE.
  std::string name = a.Profile.empty() ? Env("KORVID_PROFILE") : a.Profile;
  // Without a profile file only a named profile is an error; otherwise an empty section leaves the
  // settings to the other sources.
  if (!platform::FileExists(path)) {
    if (!name.empty()) throw EUsage("profile " + name + ": no profile file " + path);
    return {};
  }
  client::TProfiles profiles = client::ParseProfiles(platform::ReadWholeFile(path), path);
  // With no name the [default] section is used when present, else an empty one; a named section
  // that is missing is a usage error.
  if (name.empty()) {
    auto it = profiles.find("default");
    return it == profiles.end() ? client::TProfileSection{} : it->second;
  }
  auto it = profiles.find(name);
  if (it == profiles.end())
    throw EUsage("profile " + name + ": no section [" + name + "] in " + path);
  return it->second;
}

// Command line first, then the environment, then the profile, then the
// defaults: for every setting on its own.
void ResolveTarget(TGlobalOptions& o, const TTargetArgs& a) {
  client::TSettingSources sources;
  sources.ProfileFile = ProfileFile();
  sources.Home = HomeDir();
  sources.Profile = ChosenProfile(a);
  // Only non-empty values count as given, so an empty option falls through to the environment, the
  // profile or the default.
  auto option = [&](const char* key, const std::string& value) {
    if (!value.empty()) sources.Options[key] = value;
  };
  option("host", a.Host);
  option("port", a.Port);
  option("timeout", a.Timeout);
  option("name", o.Name);
  option("address", o.Address);
  option("password-file", o.PasswordFile);
  option("passkey-file", o.PassKeyFile);
  option("tls-ca", o.TlsCa);
  option("tls-fingerprint", o.TlsFingerprint);
  // Flags can only switch a setting on; a flag not given leaves it to the other sources.
  if (o.Tls) sources.Options["tls"] = "yes";
  if (o.Json) sources.Options["json"] = "yes";
  if (o.Quiet) sources.Options["quiet"] = "yes";
  for (const std::string& key : client::SettingKeys()) {
    const std::string var = client::SettingVariable(key);
    // A setting's variable counts only when it is set and non-empty, unlike KORVID_PASSWORD below.
    if (!var.empty() && !Env(var.c_str()).empty()) sources.Environment[key] = Env(var.c_str());
  }
  // An empty KORVID_PASSWORD is an empty password, not none.
  if (const char* pw = std::getenv("KORVID_PASSWORD")) sources.Environment["password"] = pw;

  // ResolveSettings applies the precedence for each setting, and every resolved field then
  // overwrites the parsed option.
  const client::TSettings r = client::ResolveSettings(sources);
  o.Host = r.Host;
  o.Port = r.Port;
  o.TimeoutMs = r.TimeoutMs;
  o.Name = r.Name;
  o.Address = r.Address;
  o.PasswordFile = r.PasswordFile;
  o.PassKeyFile = r.PassKeyFile;
  o.Password = r.Password;
  o.Tls = r.Tls;
  o.TlsCa = r.TlsCa;
  o.TlsFingerprint = r.TlsFingerprint;
  o.Json = r.Json;
  o.Quiet = r.Quiet;
}

void AddGlobalOptions(CLI::App& app, TGlobalOptions& o, TTargetArgs& a) {
  app.add_option("--host", a.Host,
                 "server as HOST or HOST:PORT, an IPv6 address in brackets: [::1]:64211 "
                 "(default: KORVID_HOST, the profile, 127.0.0.1)");
  app.add_option("--port", a.Port, "server TCP port (default: KORVID_PORT, the profile, 64211)");
  app.add_option("--profile", a.Profile,
                 "section of ~/.config/korvid/config to use (default: KORVID_PROFILE, "
                 "else the section [default] when there is one)");
  app.add_option("--password-file", o.PasswordFile,
                 "file whose first line is the password (else KORVID_PASSWORD, else a prompt)")
      ->check(CLI::ExistingFile);
  app.add_option("--passkey-file", o.PassKeyFile, "pass file written by the server's \"g\"")
      ->check(CLI::ExistingFile);
  app.add_option("--name", o.Name, "session name: the sub-directory of the scratch directory");
  app.add_option("--address", o.Address, "client address given to the server (default: host name)");
  app.add_option("--timeout", a.Timeout,
                 "seconds a server may stay silent before a command fails, 0 for no limit "
                 "(default: KORVID_TIMEOUT, the profile, 60)");
  app.add_flag("--json", o.Json, "machine-readable output for listings and info");
  app.add_flag("-q,--quiet", o.Quiet, "no progress lines");
  AddTlsOptions(app, o);
  app.set_version_flag("--version", std::string("korvidctl ") + rpc::kProductVersion,
                       "print the version and exit");
}

int Run(const std::vector<std::string>& args) {
  CLI::App app{"korvidctl: deploy, run and debug programs on a korvid server"};
  // Options start with "-" on every system: "/bin/echo" is a remote program
  // (the parser would take it for an option on Windows).
  app.allow_windows_style_options(false);
  // Exactly one subcommand must be given; a run without one is a parse error.
  app.require_subcommand(1);
  // Global options may follow the command too: "korvidctl ls --json DIR".
  app.fallthrough();
  TContext ctx;
  TGlobalOptions& o = ctx.Options;
  TTargetArgs target;
  AddGlobalOptions(app, o, target);
  app.footer(
      "Exit status: 0 success, 1 failure reported by the server or on this side, 2 usage "
      "error.\nRun 'korvidctl COMMAND --help' for a command's options.");

  AddInfoCommands(app, ctx);
  AddPutCommand(app, ctx);
  AddGetCommand(app, ctx);
  AddFileCommands(app, ctx);
  AddSyncCommand(app, ctx);
  AddRunCommands(app, ctx);
  AddProcessCommands(app, ctx);  // ps, kill
  AddCompletionCommand(app);

  try {
    // The parser takes the arguments after the program's name, last first.
    if (!args.empty()) app.name(args[0]);
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    // After the reversal the program name is the last element, so it is dropped.
    if (!reversed.empty()) reversed.pop_back();
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    // app.exit prints the help, the version or the parse error; its code 0 (help or --version)
    // becomes success, any other code the usage status 2.
    const int code = app.exit(e);
    return code == 0 ? kExitOk : kExitUsage;
  }
  try {
    // Resolution comes after parsing, because parse fills the fields bound by AddGlobalOptions.
    ResolveTarget(o, target);
  } catch (const EUsage& e) {
    std::cerr << "korvidctl: " << e.what() << "\n";
    return kExitUsage;
  } catch (const client::ETargetError& e) {
    std::cerr << "korvidctl: " << e.what() << "\n";
    return kExitUsage;
  } catch (const std::exception& e) {
    std::cerr << "korvidctl: " << e.what() << "\n";
    return kExitFailure;
  }
  // Without arguments get_subcommands lists only the parsed subcommands; the first one with a
  // registered action runs, and its return value is the exit status.
  for (CLI::App* sub : app.get_subcommands()) {
    auto it = Actions().find(sub);
    if (it == Actions().end()) continue;
    const std::string name = sub->get_name();
    try {
      return it->second();
    } catch (const EUsage& e) {
      std::cerr << "korvidctl " << name << ": " << e.what() << "\n";
      return kExitUsage;
    } catch (const client::ERemoteFailure& e) {
      std::cerr << "korvidctl " << name << ": " << e.what();
      // Code 0 stands for no code, as with the refused challenge in Open.
      if (e.Code() != 0) std::cerr << " (error code " << e.Code() << ")";
      std::cerr << "\n";
      return kExitFailure;
    } catch (const client::ECallError& e) {
      std::cerr << "korvidctl " << name << ": " << e.what() << "\n";
      return kExitFailure;
    } catch (const client::EClientError& e) {
      // A client error is shown with the server's host and port, since it concerns the connection.
      std::cerr << "korvidctl " << name << ": " << client::FormatHostPort(o.Host, o.Port) << ": "
                << e.what() << "\n";
      return kExitFailure;
    } catch (const std::exception& e) {
      std::cerr << "korvidctl " << name << ": " << e.what() << "\n";
      return kExitFailure;
    }
  }
  // Reached only when no parsed subcommand has an action.
  return kExitUsage;
}
}  // namespace

// Fills the options as a run without arguments would: parsing an empty list applies the option
// hooks, KORVID_NAME supplies the name, and ResolveTarget adds the environment and the profile.
void ResolveTargetFromEnvironment(TContext& ctx) {
  CLI::App app;
  TTargetArgs target;
  AddGlobalOptions(app, ctx.Options, target);
  app.parse(std::vector<std::string>{});  // the KORVID_TLS* variables
  if (ctx.Options.Name.empty()) ctx.Options.Name = Env("KORVID_NAME");
  ResolveTarget(ctx.Options, target);
}

bool IsKorvidGdbName(const std::string& argv0) {
  // find_last_of gives npos when there is no separator, and npos + 1 wraps to 0, so a bare name is
  // kept whole; both slash and backslash separate.
  std::string name = argv0.substr(argv0.find_last_of("/\\") + 1);
  // A trailing ".exe" is dropped so the Windows binary matches too; the comparison is exact, case
  // included.
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0)
    name.resize(name.size() - 4);
  return name == "korvid-gdb";
}

}  // namespace korvid::ctl

int main(int argc, char** argv) {
  const std::vector<std::string> args = korvid::platform::ProgramArguments(argc, argv);
  // Started under the name korvid-gdb, the program runs that tool instead of the subcommand
  // parser.
  if (!args.empty() && korvid::ctl::IsKorvidGdbName(args[0]))
    return korvid::ctl::RunKorvidGdb(args);
  return korvid::ctl::Run(args);
}
