// The parts of the TLS layer that need no TLS library, shared by every build:
// the fingerprint text and the plain-or-TLS choice for accepted connections.
#include <cctype>
#include <chrono>

#include "rpc/Frame.h"
#include "rpc/Tls.h"

namespace korvid::rpc {

namespace {

using TClock = std::chrono::steady_clock;

}  // namespace

// Keeps the hex digits of a fingerprint in upper case, skipping colons and spaces. Any other
// character, or a digit count other than 64, gives an empty string. For example, "ab:cd:..." with
// 64 digits becomes "ABCD...", while "ab-cd" fails at the dash.
std::string NormalizeFingerprint(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == ':' || c == ' ') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return "";
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out.size() == 64 ? out : "";
}

// ---- Accepted connections ------------------------------------------------------

TAcceptedTransport::TAcceptedTransport(std::unique_ptr<TTransport> inner,
                                       std::shared_ptr<const TTlsServerContext> tls)
    : plain_(std::move(inner)), context_(std::move(tls)) {}

TAcceptedTransport::~TAcceptedTransport() = default;

// Reads one byte to choose the protocol. With a server context, 0x16, the first byte of a TLS
// handshake record, is handed to Accept to replay. Any other byte, or any byte without a context,
// is kept in pushback_ for the plain reader. A deadline already passed throws without waiting.
bool TAcceptedTransport::Begin(TClock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
  if (left.count() <= 0 || !plain_->WaitReadable(static_cast<int>(left.count()))) {
    throw ETimeoutError("No message arrived in time");
  }
  char first = 0;
  if (plain_->Read(&first, 1) == 0) return false;
  if (first == 0x16 && context_) {
    tls_ = TTlsTransport::Accept(*plain_, *context_, std::string(1, first), deadline);
  } else {
    pushback_.assign(1, first);
  }
  return true;
}

// The pushed-back byte comes out alone even when more was asked for, so callers must loop as they
// would for any short read.
size_t TAcceptedTransport::Read(void* buf, size_t count) {
  if (!pushback_.empty() && count > 0) {
    *static_cast<char*>(buf) = pushback_[0];
    pushback_.clear();
    return 1;
  }
  return Active().Read(buf, count);
}

size_t TAcceptedTransport::ReadBefore(void* buf, size_t count, TClock::time_point deadline) {
  if (!pushback_.empty() && count > 0) return Read(buf, count);
  return Active().ReadBefore(buf, count, deadline);
}

bool TAcceptedTransport::WaitReadable(int timeoutMs) {
  return !pushback_.empty() || Active().WaitReadable(timeoutMs);
}

void TAcceptedTransport::Write(const void* a, size_t na, const void* b, size_t nb) {
  Active().Write(a, na, b, nb);
}

// Goes to the plain transport even after TLS has started, so a blocked read is woken without
// involving the TLS layer.
void TAcceptedTransport::Shutdown() {
  plain_->Shutdown();
}

void TAcceptedTransport::ShutdownWrite() {
  Active().ShutdownWrite();
}

}  // namespace korvid::rpc
