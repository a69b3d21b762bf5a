/*
 * Runs the real server binary as a child process and drives it through its console and over the
 * network. The constructor chooses the log and scratch directories, then Launch starts the server
 * on a probed port and reads its console output for the start line, the ready text and a prompt,
 * taking the TLS fingerprint from that output. ConnectOptions feeds Connect and OpenSession, and
 * Stop quits through the console before escalating to signals. TRawConnection writes hand-built
 * length-prefixed frames to a socket and reads frames back through TFrameReader.
 */
#include "support/ServerFixture.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/FreePort.h"
#include "platform/Socket.h"
#include "util/PathStyle.h"

namespace korvid::test {

namespace {

// Launch expects these in order: the start line, the ready text, and then the prompt searched from
// the ready text's position.
const char* const kStartLine = "Starting Korvid Server on port";
const char* const kReadyText = "Type ? for available commands";
// The prompt after it, at the start of the next line (after "\n" or "\r\n").
const char* const kPrompt = "\n>";

}  // namespace

TServerProcess::TServerProcess(TServerOptions options) : options_(std::move(options)) {
  if (!options_.LogToStderr) {
    logDir_ = std::make_unique<TTempDir>();
    logPath_ = logDir_->File("server.log");
  }
  if (options_.ScratchDir.empty()) {
    ownScratch_ = std::make_unique<TTempDir>();
    scratchDir_ = ownScratch_->Path();
  } else {
    scratchDir_ = options_.ScratchDir;
  }
  scratchDir_ = util::IncludeTrailingSeparator(scratchDir_, platform::NativePathStyle());
  // The probed port may be taken by someone else before the server binds it.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (Launch(platform::ProbeFreeTcpPort())) return;
    if (Output().find("in use") == std::string::npos) break;
  }
  std::string out = Output();
  Stop(5000);
  throw std::runtime_error("The server did not start; its output:\n" + out);
}

bool TServerProcess::Launch(int port) {
  // A relaunch stops the previous child and clears its exit code, so that Stop and Output refer to
  // the new process.
  if (child_) Stop(5000);
  child_.reset();
  exitCode_.reset();
  port_ = port;
  TChildProcess::TOptions launch;
  launch.Program = options_.Program;
  launch.TextOutput = true;
  launch.Args = {"-port=" + std::to_string(port), "-scratchdir=" + scratchDir_,
                 "-password=" + options_.Password};
  if (!logPath_.empty()) launch.Args.push_back("-log=" + logPath_);
  launch.Args.insert(launch.Args.end(), options_.ExtraArgs.begin(), options_.ExtraArgs.end());
  child_ = std::make_unique<TChildProcess>(launch, options_.Env);

  // The start line comes just before the server binds its port; the first
  // console prompt comes after. Another program on the port would answer a
  // connection attempt, so the prompt is what tells.
  const int timeoutMs = options_.StartTimeoutMs;
  // Each wait gets the full timeout, so a slow start can take up to three times StartTimeoutMs.
  if (child_->WaitForAt(kStartLine, 0, timeoutMs) == std::string::npos) return false;
  const size_t ready = child_->WaitForAt(kReadyText, 0, timeoutMs);
  if (ready == std::string::npos) return false;
  if (child_->WaitForAt(kPrompt, ready, timeoutMs) == std::string::npos) return false;
  const std::string output = child_->Output();
  const std::string kFingerprintText = "TLS certificate SHA-256 fingerprint: ";
  size_t fp = output.find(kFingerprintText);
  // The 64 characters after the label; if the label is missing the fingerprint is empty, and
  // substr clamps a shorter remainder.
  fingerprint_ = fp == std::string::npos ? "" : output.substr(fp + kFingerprintText.size(), 64);
  return true;
}

TServerProcess::~TServerProcess() {
  Stop();
}

std::string TServerProcess::LogText() const {
  return logPath_.empty() ? "" : ReadFile(logPath_);
}

// The whole file is reread every 20 ms until the text appears or the deadline passes.
bool TServerProcess::WaitForLog(const std::string& text, int timeoutMs) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (LogText().find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // The log is a file written by another process: polled.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

client::TConnectOptions TServerProcess::ConnectOptions() const {
  client::TConnectOptions o;
  o.Host = "127.0.0.1";
  o.Port = port_;
  o.PasswordHash = client::TKorvidClient::ConnectionPassword(options_.Password);
  if (options_.ClientTls) {
    o.Tls.Enabled = true;
    o.Tls.Fingerprint = fingerprint_;
  }
  return o;
}

std::unique_ptr<client::TKorvidClient> TServerProcess::Connect() {
  auto c = std::make_unique<client::TKorvidClient>();
  // The start line comes just before the port is bound: retry a refused
  // connection for a while.
  for (int attempt = 0;; ++attempt) {
    try {
      c->Connect(ConnectOptions());
      return c;
    } catch (const client::EClientError& e) {
      // Only a refused connection is retried, up to 500 times at 20 ms apart; any other client
      // error is rethrown at once.
      if (attempt >= 500 || std::string(e.what()).find("refused") == std::string::npos) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}

std::unique_ptr<client::TKorvidClient> TServerProcess::OpenSession(const std::string& name,
                                                                   const std::string& address) {
  auto c = Connect();
  c->OpenSession(name, address);
  return c;
}

void TServerProcess::SendLine(const std::string& line) {
  child_->Write(line + "\n");
}

std::string TServerProcess::Output() const {
  return child_ ? child_->Output() : "";
}

size_t TServerProcess::OutputSize() const {
  return child_ ? child_->OutputSize() : 0;
}

size_t TServerProcess::WaitForOutput(const std::string& text, size_t from, int timeoutMs) const {
  return child_ ? child_->WaitForAt(text, from, timeoutMs) : std::string::npos;
}

bool TServerProcess::Running() {
  return child_ && child_->Running();
}

// Returns -1 without a child. "q" is sent only while no exit code is known and the child runs. If
// the child stays up it gets Terminate, then Kill after 5 s; a final wait of up to 30 s collects
// the code, and if none comes exitCode_ stays empty so a later Stop tries again.
int64_t TServerProcess::Stop(int timeoutMs) {
  if (!child_) return -1;
  if (!exitCode_ && child_->Running()) {
    try {
      SendLine("q");
    } catch (const std::exception&) {
      // The server no longer reads its console.
    }
    if (!child_->WaitExit(timeoutMs)) {
      child_->Terminate();
      if (!child_->WaitExit(5000)) child_->Kill();
    }
  }
  if (!exitCode_) {
    std::optional<int> code = child_->WaitExit(30000);
    if (code) exitCode_ = *code;
  }
  return exitCode_.value_or(-1);
}

// ---- TRawConnection ----------------------------------------------------------------

std::string NativePath(const std::string& path) {
  return util::ToNativeSeparators(path, platform::NativePathStyle());
}

TRawConnection::TRawConnection(const std::string& host, int port) {
  transport_ = std::make_unique<rpc::TSocketTransport>(platform::ConnectTcp(host, port, 10000));
  reader_ = std::make_unique<rpc::TFrameReader>(*transport_, 1u << 30, 1u << 30);
}

// The frame is a 4-byte big-endian length that counts the kind byte plus the payload, then the
// kind, then the payload: payload "{}" gives 00 00 00 03, the kind byte, '{' and '}'.
void TRawConnection::SendFrame(uint8_t kind, const std::string& payload) {
  uint32_t length = static_cast<uint32_t>(payload.size() + 1);
  std::string frame = {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                       static_cast<char>(length >> 8), static_cast<char>(length),
                       static_cast<char>(kind)};
  frame += payload;
  SendBytes(frame);
}

void TRawConnection::SendBytes(const std::string& bytes) {
  transport_->Write(bytes.data(), bytes.size());
}

// Any exception, a timeout or a reset alike, becomes nullopt, the same answer as a closed
// connection.
std::optional<rpc::TFrame> TRawConnection::ReadFrame(int timeoutMs) {
  rpc::TFrame frame;
  try {
    if (reader_->Next(frame,
                      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs))) {
      return frame;
    }
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

client::TJson TRawConnection::ReadJson(int timeoutMs) {
  auto frame = ReadFrame(timeoutMs);
  // A frame of another kind also yields null, and the parse is asked not to throw on a malformed
  // payload.
  if (!frame || frame->Kind != rpc::kFrameJson) return nullptr;
  return client::TJson::parse(frame->Payload, nullptr, false);
}

// Frames are read and discarded until Next reports the end; a timeout means the connection is
// still open, and any other exception counts as closed.
bool TRawConnection::WaitClosed(int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  rpc::TFrame frame;
  try {
    while (reader_->Next(frame, deadline)) {
    }
    return true;
  } catch (const rpc::ETimeoutError&) {
    return false;
  } catch (const std::exception&) {
    return true;  // reset by the server
  }
}

client::TJson TRawConnection::Hello(const std::string& passwordHash) {
  SendJson({{"type", "hello"}, {"protocol", 1}, {"user", ""}, {"password", passwordHash}});
  return ReadJson();
}

}  // namespace korvid::test
