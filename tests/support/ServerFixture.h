// End-to-end test support: the real server binary on a free port with a
// temporary scratch directory, its console on a pipe, and clients for it.
//
//   class MyTest : public korvid::test::ServerFixture {};
//   TEST_F(MyTest, Works) {
//     auto client = Server().OpenSession("alice");   // authorized session
//     auto r = client->Call("ClearResources", {});
//     Server().SendLine("c");
//     EXPECT_NE(Server().WaitForOutput("127.0.0.1"), std::string::npos);
//   }
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/KorvidClient.h"
#include "rpc/Frame.h"
#include "rpc/Transport.h"
#include "support/ChildProcess.h"
#include "support/TestFiles.h"

namespace korvid::test {

struct TServerOptions {
  // The server binary; a copy of it elsewhere reads the files beside it.
  std::string Program = KORVID_SERVER_BIN;
  std::string Password = "secret";
  // Further command-line arguments, e.g. "-unrestricted" or "-verbose".
  std::vector<std::string> ExtraArgs;
  // Left empty: a fresh temporary directory, removed afterwards.
  std::string ScratchDir;
  int StartTimeoutMs = 30000;
  // Clients of the fixture connect with TLS, checked against the fingerprint
  // the server printed in its start lines.
  bool ClientTls = false;
  // The operator log goes to a file of the fixture's own (LogText), so that
  // the console output stays as the console wrote it; true: standard error.
  bool LogToStderr = false;
  // "NAME=value" texts set in the server's environment, e.g. "TZ=Europe/Paris".
  std::vector<std::string> Env;
};

class TServerProcess {
 public:
  // Starts the server and waits for its start line; throws std::runtime_error
  // (with the server's output) when it does not come up.
  explicit TServerProcess(TServerOptions options = {});
  // Stops the server (see Stop); a temporary scratch directory goes too.
  ~TServerProcess();
  TServerProcess(const TServerProcess&) = delete;
  TServerProcess& operator=(const TServerProcess&) = delete;

  int Port() const { return port_; }
  int64_t Pid() const { return child_->Pid(); }
  // The base scratch directory given with -scratchdir, ending in the host's
  // separator.
  const std::string& ScratchDir() const { return scratchDir_; }
  const std::string& Password() const { return options_.Password; }
  // The TLS certificate fingerprint of the start lines; empty without TLS.
  const std::string& Fingerprint() const { return fingerprint_; }
  // Options for a client of this server with the right connection password.
  client::TConnectOptions ConnectOptions() const;

  // A connection whose hello was accepted; the session is not authorized yet.
  std::unique_ptr<client::TKorvidClient> Connect();
  // A connection through OpenSession: SetName (when `name` is not empty),
  // VerifyPlatform and a successful challenge exchange with `address`.
  std::unique_ptr<client::TKorvidClient> OpenSession(const std::string& name = "",
                                                     const std::string& address = "127.0.0.1");

  // Operator console: writes `line` and a line end to the server's input.
  void SendLine(const std::string& line);
  // Everything the server wrote to standard output and error so far.
  std::string Output() const;
  // The operator log file's content so far ("" with LogToStderr).
  std::string LogText() const;
  const std::string& LogPath() const { return logPath_; }
  // Waits until the log holds `text`; false after `timeoutMs`.
  bool WaitForLog(const std::string& text, int timeoutMs = 20000) const;
  size_t OutputSize() const;
  // Waits until `text` appears in the output at or after `from`; returns its
  // position, or std::string::npos after `timeoutMs`.
  size_t WaitForOutput(const std::string& text, size_t from = 0, int timeoutMs = 20000) const;

  bool Running();
  // Sends "q" and waits; then SIGTERM, then SIGKILL after time-outs. Returns
  // the exit code (128 + N after signal N). Stopping twice is harmless.
  int64_t Stop(int timeoutMs = 20000);

 private:
  bool Launch(int port);

  TServerOptions options_;
  std::string scratchDir_;
  std::unique_ptr<TTempDir> ownScratch_;  // set when the fixture made it
  std::unique_ptr<TTempDir> logDir_;
  std::string logPath_;
  int port_ = 0;
  std::string fingerprint_;
  std::unique_ptr<TChildProcess> child_;
  std::optional<int64_t> exitCode_;
};

// `path` written with '/' in the host's separators, as the server answers with
// with it: "C:\\x\\alice\\proj\\" for ScratchDir() + "alice/proj/" on Windows.
std::string NativePath(const std::string& path);

// A GoogleTest fixture with one server per test. Override Options() for
// other command-line arguments.
class ServerFixture : public ::testing::Test {
 protected:
  void SetUp() override { server_ = std::make_unique<TServerProcess>(Options()); }
  void TearDown() override { server_.reset(); }
  virtual TServerOptions Options() const { return {}; }
  TServerProcess& Server() { return *server_; }

  std::unique_ptr<TServerProcess> server_;
};

// A raw connection for protocol tests: frames in, frames out, nothing checked.
class TRawConnection {
 public:
  TRawConnection(const std::string& host, int port);
  void SendFrame(uint8_t kind, const std::string& payload);
  void SendJson(const client::TJson& msg) { SendFrame(rpc::kFrameJson, msg.dump()); }
  void SendBytes(const std::string& bytes);
  // The next frame, or nullopt when the server closed the connection (or
  // nothing came within `timeoutMs`).
  std::optional<rpc::TFrame> ReadFrame(int timeoutMs = 20000);
  // The next JSON message; a null value when the connection closed.
  client::TJson ReadJson(int timeoutMs = 20000);
  // True when the server closes the connection within `timeoutMs`.
  bool WaitClosed(int timeoutMs = 20000);
  // Sends the hello with the given connection password and reads the answer.
  client::TJson Hello(const std::string& passwordHash);

 private:
  std::unique_ptr<rpc::TSocketTransport> transport_;
  std::unique_ptr<rpc::TFrameReader> reader_;
};

}  // namespace korvid::test
