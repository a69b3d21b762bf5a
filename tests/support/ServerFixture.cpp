#include "support/ServerFixture.h"

#include <fstream>

#include <chrono>
#include <filesystem>
#include <random>
#include <stdexcept>

#include "platform/Env.h"
#include "platform/FreePort.h"
#include "platform/Pipe.h"
#include "platform/Socket.h"

namespace korvid::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char* const kStartLine = "Starting Korvid Server on port";
const char* const kReadyText = "Type ? for available commands\n>";

std::string MakeTempDir() {
  std::random_device rd;
  fs::path base = fs::temp_directory_path();
  for (int i = 0; i < 100; ++i) {
    fs::path p = base / ("korvid-e2e-" + std::to_string(rd()) + std::to_string(i));
    if (fs::create_directory(p)) return p.string();
  }
  throw std::runtime_error("Cannot create a temporary directory in " + base.string());
}

}  // namespace

TServerProcess::TServerProcess(TServerOptions options) : options_(std::move(options)) {
  if (!options_.LogToStderr) {
    logDir_ = MakeTempDir();
    logPath_ = logDir_ + "/server.log";
  }
  if (options_.ScratchDir.empty()) {
    scratchDir_ = MakeTempDir() + "/";
    ownScratch_ = true;
  } else {
    scratchDir_ = options_.ScratchDir;
    if (scratchDir_.back() != '/') scratchDir_ += '/';
  }
  // The probed port may be taken by someone else before the server binds it.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (Launch(platform::ProbeFreeTcpPort())) return;
    if (Output().find("in use") == std::string::npos) break;
  }
  std::string out = Output();
  Stop(5000);
  if (ownScratch_) {
    std::error_code ec;
    fs::remove_all(scratchDir_, ec);
  }
  throw std::runtime_error("The server did not start; its output:\n" + out);
}

bool TServerProcess::Launch(int port) {
  if (reader_.joinable()) {
    Stop(5000);
  }
  {
    std::lock_guard<std::mutex> g(lock_);
    output_.clear();
    outputClosed_ = false;
  }
  exitCode_.reset();
  port_ = port;
  platform::TPipeEnds in = platform::CreatePipe();
  platform::TPipeEnds out = platform::CreatePipe();
  platform::TLaunchOptions launch;
  launch.Program = KORVID_SERVER_BIN;
  launch.Args = {launch.Program, "-port=" + std::to_string(port), "-scratchdir=" + scratchDir_,
                 "-password=" + options_.Password};
  if (!logPath_.empty()) launch.Args.push_back("-log=" + logPath_);
  launch.Args.insert(launch.Args.end(), options_.ExtraArgs.begin(), options_.ExtraArgs.end());
  if (!options_.Env.empty()) {
    std::vector<std::string> env;
    for (const std::string& e : platform::EnvironmentList()) {
      bool replaced = false;
      for (const std::string& set : options_.Env) {
        replaced = replaced || set.substr(0, set.find('=') + 1) == e.substr(0, e.find('=') + 1);
      }
      if (!replaced) env.push_back(e);
    }
    env.insert(env.end(), options_.Env.begin(), options_.Env.end());
    launch.Env = std::move(env);
  }
  launch.StdIn = in.Read;
  launch.StdOut = out.Write;
  launch.StdErr = out.Write;
  try {
    process_ = platform::LaunchProcess(launch);
  } catch (...) {
    platform::CloseHandle(in.Read);
    platform::CloseHandle(in.Write);
    platform::CloseHandle(out.Read);
    platform::CloseHandle(out.Write);
    throw;
  }
  platform::CloseHandle(in.Read);
  platform::CloseHandle(out.Write);
  stdin_ = in.Write;
  stdout_ = out.Read;
  reader_ = std::thread([this] { ReadOutput(); });

  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.StartTimeoutMs);
  {
    std::unique_lock<std::mutex> g(lock_);
    grew_.wait_until(g, deadline, [&] {
      return output_.find(kStartLine) != std::string::npos || outputClosed_;
    });
    if (output_.find(kStartLine) == std::string::npos) return false;
  }
  // The start line comes just before the server binds its port; the first
  // console prompt comes after. Another program on the port would answer a
  // connection attempt, so the prompt is what tells.
  std::unique_lock<std::mutex> g(lock_);
  grew_.wait_until(g, deadline,
                   [&] { return output_.find(kReadyText) != std::string::npos || outputClosed_; });
  const std::string kFingerprintText = "TLS certificate SHA-256 fingerprint: ";
  size_t fp = output_.find(kFingerprintText);
  fingerprint_ = fp == std::string::npos ? "" : output_.substr(fp + kFingerprintText.size(), 64);
  return output_.find(kReadyText) != std::string::npos;
}

void TServerProcess::ReadOutput() {
  char buf[4096];
  for (;;) {
    int64_t n = 0;
    try {
      n = platform::ReadHandle(stdout_, buf, sizeof buf);
    } catch (const std::exception&) {
      n = 0;
    }
    std::lock_guard<std::mutex> g(lock_);
    if (n <= 0) {
      outputClosed_ = true;
      grew_.notify_all();
      return;
    }
    output_.append(buf, static_cast<size_t>(n));
    grew_.notify_all();
  }
}

TServerProcess::~TServerProcess() {
  Stop();
  std::error_code ec;
  if (ownScratch_) fs::remove_all(scratchDir_, ec);
  if (!logDir_.empty()) fs::remove_all(logDir_, ec);
}

std::string TServerProcess::LogText() const {
  if (logPath_.empty()) return "";
  std::ifstream in(logPath_, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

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
  std::string text = line + "\n";
  platform::WriteHandle(stdin_, text.data(), static_cast<int64_t>(text.size()));
}

std::string TServerProcess::Output() const {
  std::lock_guard<std::mutex> g(lock_);
  return output_;
}

size_t TServerProcess::OutputSize() const {
  std::lock_guard<std::mutex> g(lock_);
  return output_.size();
}

size_t TServerProcess::WaitForOutput(const std::string& text, size_t from, int timeoutMs) const {
  std::unique_lock<std::mutex> g(lock_);
  size_t pos = std::string::npos;
  grew_.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] {
    pos = from <= output_.size() ? output_.find(text, from) : std::string::npos;
    return pos != std::string::npos || outputClosed_;
  });
  return pos;
}

bool TServerProcess::Running() {
  if (!process_.Valid() || exitCode_) return false;
  exitCode_ = platform::TryWaitProcess(process_);
  return !exitCode_;
}

std::optional<int64_t> TServerProcess::WaitExit(int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Running()) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
  return exitCode_;
}

int64_t TServerProcess::Stop(int timeoutMs) {
  if (process_.Valid() && !exitCode_) {
    try {
      if (stdin_ != platform::kNoHandle) SendLine("q");
    } catch (const std::exception&) {
      // The server no longer reads its console.
    }
    if (!WaitExit(timeoutMs)) {
      platform::TerminateProcess(process_);
      if (!WaitExit(5000)) {
        platform::KillProcess(process_);
        exitCode_ = platform::WaitProcess(process_);
      }
    }
  }
  platform::CloseHandle(stdin_);
  if (reader_.joinable()) reader_.join();
  platform::CloseHandle(stdout_);
  return exitCode_.value_or(-1);
}

// ---- TRawConnection ----------------------------------------------------------------

TRawConnection::TRawConnection(const std::string& host, int port) {
  transport_ = std::make_unique<rpc::TSocketTransport>(platform::ConnectTcp(host, port, 10000));
  reader_ = std::make_unique<rpc::TFrameReader>(*transport_, 1u << 30, 1u << 30);
}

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
  if (!frame || frame->Kind != rpc::kFrameJson) return nullptr;
  return client::TJson::parse(frame->Payload, nullptr, false);
}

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
