// Platform functions that have no Windows implementation yet, one block per
// header in the order of the headers. Each block goes when its header gets
// its own Windows source file.
#include <string>

#include "platform/FreePort.h"
#include "platform/Socket.h"

namespace korvid::platform {

namespace {

// Marked noreturn so that stubs which must return a value can end in this call alone; every call
// throws an EOSError of kind Other with `what` as its context.
[[noreturn]] void NotYet(const std::string& what) {
  throw EOSError(what, EOSErrorKind::Other, "not available on Windows yet");
}

}  // namespace

// ---- FreePort.h ----

uint16_t ProbeFreeTcpPort() {
  // Answers 0 without probing anything.
  return 0;
}

// ---- Socket.h ----

TSocket::~TSocket() = default;

// Takes over the handle and the send timeout; the source is left holding kNoHandle, so it no
// longer refers to the handle.
TSocket::TSocket(TSocket&& other) noexcept : fd_(other.fd_), sendTimeoutMs_(other.sendTimeoutMs_) {
  other.fd_ = kNoHandle;
}

TSocket& TSocket::operator=(TSocket&& other) noexcept {
  fd_ = other.fd_;
  sendTimeoutMs_ = other.sendTimeoutMs_;
  other.fd_ = kNoHandle;
  return *this;
}

size_t TSocket::Read(void*, size_t) {
  NotYet("socket read");
}

bool TSocket::WaitReadable(int) {
  NotYet("socket wait");
}

bool TSocket::PeerGone() const {
  // Answers true, so a caller checking its peer treats every socket here as disconnected.
  return true;
}

void TSocket::Write(const void*, size_t) {
  NotYet("socket write");
}

void TSocket::Write(const void*, size_t, const void*, size_t) {
  NotYet("socket write");
}

void TSocket::SetNoDelay() {}

void TSocket::SetKeepAlive() {}

void TSocket::SetSendTimeout(int timeoutMs) {
  // Only the stored value changes; no system call applies it.
  sendTimeoutMs_ = timeoutMs;
}

void TSocket::Shutdown() {}

void TSocket::ShutdownWrite() {}

void TSocket::Close() {
  // Only forgets the handle and touches no system object.
  fd_ = kNoHandle;
}

std::string TSocket::PeerAddress() const {
  return "";
}

std::string TSocket::PeerHost() const {
  return "";
}

TListener::~TListener() = default;

void TListener::Listen(int port, const std::string&) {
  NotYet("listen on port " + std::to_string(port));
}

TSocket TListener::Accept() {
  NotYet("accept");
}

void TListener::Stop() {
  // Sets the flag only; Listen and Accept throw before any listening could start.
  stopped_ = true;
}

TSocket ConnectTcp(const std::string& host, int, int) {
  NotYet("connect to " + host);
}

TSocket ConnectTcpFrom(const std::string&, const std::string& host, int, int) {
  NotYet("connect to " + host);
}

bool DisconnectSocket(TNativeHandle) {
  // False for any handle.
  return false;
}

}  // namespace korvid::platform
