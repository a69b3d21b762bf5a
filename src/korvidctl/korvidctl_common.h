// Shared pieces of the korvidctl command-line client: global options, opening
// sessions, failures and exit codes, output helpers.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include <CLI/CLI.hpp>

#include "client/KorvidClient.h"
#include "client/RemoteFiles.h"

namespace korvid::ctl {

using client::TJson;
using client::TKorvidClient;

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// A usage error found after parsing (exit status 2).
class EUsage : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A failure found on this side (local file, plan), exit status 1.
class EFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TGlobalOptions {
  std::string Host = "127.0.0.1";
  int Port = 64211;
  std::string PasswordFile;
  std::string PassKeyFile;
  // KORVID_PASSWORD, when no file gives the password first.
  std::optional<std::string> Password;
  std::string Name;
  std::string Address;
  bool Json = false;
  bool Quiet = false;
  bool Tls = false;
  std::string TlsCa;
  std::string TlsFingerprint;
  // Longest silence of the server within a command; 0: no limit.
  int TimeoutMs = 60000;
};

class TContext {
 public:
  TGlobalOptions Options;

  // A new authorized session: connect, SetName (when given), VerifyPlatform,
  // SetAddress with the challenge exchange. Throws on any failure.
  std::unique_ptr<TKorvidClient> Open();
  // VerifyPlatform's out values and result ("Result") of the last Open.
  const TJson& Platform() const { return platform_; }
  // Progress lines go to standard error only when it is a terminal.
  bool ShowProgress() const;

 private:
  std::string PasswordHash();
  std::string hash_;
  bool haveHash_ = false;
  TJson platform_;
};

// The command's work: returns the exit status.
using TCommandFn = std::function<int()>;
// Registers the command so that main runs `fn` when it was chosen.
void SetAction(CLI::App* command, TCommandFn fn);

// --tls, --tls-ca, --tls-fingerprint (and their KORVID_TLS* variables).
void AddTlsOptions(CLI::App& app, TGlobalOptions& o);
// The TLS part of the connect options: verification by CA file, by the
// fingerprint given, or by the pinned one (trust on first use).
client::TTlsOptions TlsOptions(const TGlobalOptions& o);

// The commands, each registered once by main in the order help lists them.
void AddInfoCommands(CLI::App& app, TContext& ctx);  // info, methods, call, env
void AddPutCommand(CLI::App& app, TContext& ctx);
void AddGetCommand(CLI::App& app, TContext& ctx);
void AddFileCommands(CLI::App& app, TContext& ctx);  // ls, rm, clean
void AddSyncCommand(CLI::App& app, TContext& ctx);
void AddRunCommands(CLI::App& app, TContext& ctx);  // run, debug, gdb
// "completion bash|zsh|man": generated from the commands registered before it.
void AddCompletionCommand(CLI::App& app);

// Calls a method whose result is a boolean; false raises the session's last
// error as ERemoteFailure starting with `what`.
TJson CallChecked(TKorvidClient& client, const std::string& method, const TJson& params,
                  const std::string& what, const client::TCallOptions& options = {});
bool IsTrue(const TJson& v);

// A progress line on standard error, redrawn at most ten times a second; does
// nothing when disabled. Add and FileDone may be called from several threads.
class TProgressLine {
 public:
  TProgressLine(bool enabled, int64_t totalBytes, int64_t totalFiles);
  ~TProgressLine();
  void Add(int64_t bytes);
  void FileDone();
  // Erases the line.
  void Finish();
  double Seconds() const;

 private:
  void Draw(bool force);
  bool enabled_;
  int64_t totalBytes_;
  int64_t totalFiles_;
  std::atomic<int64_t> bytes_{0};
  std::atomic<int64_t> files_{0};
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_;
  std::mutex drawLock_;
  bool drawn_ = false;
};

// FileExists of a remote file: whether it exists, its size and time stamp.
struct TRemoteStat {
  bool Exists = false;
  int64_t Size = -1;
  client::TTimeStamp Stamp;
  // Stamp as a file time (ns since 1970 UTC); none for an invalid stamp.
  std::optional<int64_t> MtimeNs;
};
TRemoteStat RemoteFileStat(TKorvidClient& session, const std::string& path);
// The last component of a remote path (slash and backslash both separate).
std::string RemoteBaseName(std::string path);

// Prints one JSON document on standard output.
void PrintJson(const TJson& value);

}  // namespace korvid::ctl
