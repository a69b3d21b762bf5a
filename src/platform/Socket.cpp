/*
 * Holds the system-independent parts of TSocket: peer text formatting, ownership transfer on move,
 * and deriving the bare host from the OS-reported endpoint. Reads, writes and Close are per OS.
 */
#include "platform/Socket.h"

#include "platform/OsPrimitives.h"

namespace korvid::platform {

std::string os::EndpointText(const std::string& host, bool v6, int port) {
  if (!v6) return host + ":" + std::to_string(port);
  if (host.rfind("::ffff:", 0) == 0 && host.find('.') != std::string::npos) {
    return host.substr(7) + ":" + std::to_string(port);
  }
  // Other IPv6 addresses are bracketed: "::1" gives "[::1]:80".
  return "[" + host + "]:" + std::to_string(port);
}

TSocket::~TSocket() {
  Close();
}

TSocket::TSocket(TSocket&& other) noexcept : fd_(other.fd_), sendTimeoutMs_(other.sendTimeoutMs_) {
  // The source gives up the descriptor, so only one object owns it.
  other.fd_ = kNoHandle;
}

TSocket& TSocket::operator=(TSocket&& other) noexcept {
  if (this != &other) {
    // The descriptor held before is closed first; otherwise it would leak.
    Close();
    fd_ = other.fd_;
    sendTimeoutMs_ = other.sendTimeoutMs_;
    other.fd_ = kNoHandle;
  }
  return *this;
}

std::string TSocket::PeerAddress() const {
  std::string text = fd_ == kNoHandle ? std::string() : os::PeerEndpoint(fd_);
  return text.empty() ? "peer" : text;
}

std::string TSocket::PeerHost() const {
  std::string text = fd_ == kNoHandle ? std::string() : os::PeerEndpoint(fd_);
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) return "";
  text.resize(colon);
  if (text.size() >= 2 && text.front() == '[') text = text.substr(1, text.size() - 2);
  return text;
}

}  // namespace korvid::platform
