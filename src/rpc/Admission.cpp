#include "rpc/Admission.h"

#include <algorithm>

#include "rpc/Frame.h"
#include "util/Log.h"

namespace korvid::rpc {

// ---- TLoginThrottle -----------------------------------------------------------------

std::chrono::milliseconds TLoginThrottle::DelayAfter(int failures) const {
  const int extra = failures - settings_.FreeFailures;
  if (extra <= 0) return std::chrono::milliseconds(0);
  auto delay = settings_.FirstDelay;
  for (int i = 1; i < extra && delay < settings_.MaxDelay; ++i) delay *= 2;
  return std::min(delay, settings_.MaxDelay);
}

void TLoginThrottle::Forget(TClock::time_point now) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    bool quiet = it->second.ReadyAt <= now && now - it->second.LastFailure >= settings_.ForgetAfter;
    it = quiet ? entries_.erase(it) : std::next(it);
  }
  while (entries_.size() >= settings_.MaxAddresses && !entries_.empty()) {
    auto oldest = entries_.begin();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->second.LastFailure < oldest->second.LastFailure) oldest = it;
    }
    entries_.erase(oldest);
  }
}

TLoginThrottle::TVerdict TLoginThrottle::OnHello(const std::string& host, bool valid,
                                                 TClock::time_point now) {
  std::lock_guard<std::mutex> g(lock_);
  auto it = entries_.find(host);
  if (it != entries_.end() && it->second.ReadyAt <= now &&
      now - it->second.LastFailure >= settings_.ForgetAfter) {
    entries_.erase(it);
    it = entries_.end();
  }
  if (it == entries_.end()) {
    if (valid) return {now, 0};
    if (entries_.size() >= settings_.MaxAddresses) Forget(now);
    it = entries_.emplace(host, TEntry{0, now, now}).first;
  }
  TEntry& e = it->second;
  const TClock::time_point start = std::max(now, e.ReadyAt);
  if (valid) {
    entries_.erase(it);
    return {start, 0};
  }
  ++e.Failures;
  e.LastFailure = now;
  e.ReadyAt = start + DelayAfter(e.Failures);
  return {e.ReadyAt, e.Failures};
}

size_t TLoginThrottle::AddressCount() const {
  std::lock_guard<std::mutex> g(lock_);
  return entries_.size();
}

// ---- TWaitingTicket ------------------------------------------------------------------

TWaitingTicket& TWaitingTicket::operator=(TWaitingTicket&& other) noexcept {
  if (this != &other) {
    Release();
    admission_ = std::move(other.admission_);
    host_ = std::move(other.host_);
  }
  return *this;
}

void TWaitingTicket::Release() {
  if (admission_) {
    admission_->Leave(host_);
    admission_.reset();
  }
}

// ---- TAdmission ----------------------------------------------------------------------

TAdmission::TAdmission(TAdmissionSettings settings) : settings_(settings), throttle_(settings) {}

TAdmission::~TAdmission() {
  Stop();
  if (refusalThread_.joinable()) refusalThread_.join();
}

std::optional<TWaitingTicket> TAdmission::TryEnter(const std::string& host,
                                                   const std::string& peer) {
  std::unique_lock<std::mutex> g(lock_);
  size_t& mine = waiting_[host];
  if (mine < settings_.MaxWaitingPerAddress && waitingTotal_ < settings_.MaxWaiting) {
    ++mine;
    ++waitingTotal_;
    return TWaitingTicket(shared_from_this(), host);
  }
  const bool perAddress = mine >= settings_.MaxWaitingPerAddress;
  if (mine == 0) waiting_.erase(host);
  // One line a second at most: a flood must not flood the log as well.
  const auto now = TClock::now();
  if (now - lastLimitLog_ < std::chrono::seconds(1)) {
    ++unloggedRefused_;
    return std::nullopt;
  }
  const size_t more = unloggedRefused_;
  unloggedRefused_ = 0;
  lastLimitLog_ = now;
  g.unlock();
  std::string line = "Connection from " + peer + " closed: ";
  line += perAddress
              ? std::to_string(settings_.MaxWaitingPerAddress) +
                    " connections from this address are waiting for their hello"
              : std::to_string(settings_.MaxWaiting) + " connections are waiting for their hello";
  if (more) line += " (" + std::to_string(more) + " more closed since the last such line)";
  util::TLog::Write(line);
  return std::nullopt;
}

void TAdmission::Leave(const std::string& host) {
  std::lock_guard<std::mutex> g(lock_);
  auto it = waiting_.find(host);
  if (it == waiting_.end()) return;
  if (--it->second == 0) waiting_.erase(it);
  --waitingTotal_;
}

size_t TAdmission::Waiting() const {
  std::lock_guard<std::mutex> g(lock_);
  return waitingTotal_;
}

void TAdmission::RefuseLater(std::unique_ptr<TTransport> transport, std::string message,
                             TClock::time_point when, TWaitingTicket ticket) {
  auto later = [](const TRefusal& a, const TRefusal& b) { return a.When > b.When; };
  std::unique_lock<std::mutex> g(lock_);
  if (stopped_) return;  // the transport closes on the way out
  refusals_.push_back(TRefusal{when, std::move(transport), std::move(message), std::move(ticket)});
  std::push_heap(refusals_.begin(), refusals_.end(), later);
  if (!refusalThread_.joinable()) {
    try {
      refusalThread_ = std::thread([this] { RefusalLoop(); });
    } catch (const std::exception&) {
      // Without the thread the refusal goes out now.
      std::pop_heap(refusals_.begin(), refusals_.end(), later);
      TRefusal r = std::move(refusals_.back());
      refusals_.pop_back();
      g.unlock();
      Deliver(r);
      return;
    }
  }
  refusalsChanged_.notify_all();
}

void TAdmission::RefusalLoop() {
  auto later = [](const TRefusal& a, const TRefusal& b) { return a.When > b.When; };
  std::unique_lock<std::mutex> g(lock_);
  while (!stopped_) {
    if (refusals_.empty()) {
      refusalsChanged_.wait(g);
      continue;
    }
    const TClock::time_point when = refusals_.front().When;
    if (TClock::now() < when) {
      refusalsChanged_.wait_until(g, when);
      continue;
    }
    std::pop_heap(refusals_.begin(), refusals_.end(), later);
    TRefusal r = std::move(refusals_.back());
    refusals_.pop_back();
    g.unlock();
    Deliver(r);
    r = TRefusal{};
    g.lock();
  }
}

void TAdmission::Deliver(TRefusal& refusal) {
  try {
    TFrameWriter writer(*refusal.Transport);
    writer.WriteJson(refusal.Message);
    refusal.Transport->ShutdownWrite();
    // What the peer sent after its hello is read away, so that closing does
    // not reset the connection before the peer has read the answer.
    char sink[4096];
    for (int i = 0; i < 16 && refusal.Transport->WaitReadable(0); ++i) {
      if (refusal.Transport->Read(sink, sizeof sink) == 0) break;
    }
  } catch (const std::exception&) {
    // The peer is gone: nothing to tell it.
  }
  refusal.Transport.reset();
  refusal.Ticket.Release();
}

void TAdmission::Stop() {
  std::vector<TRefusal> dropped;
  {
    std::lock_guard<std::mutex> g(lock_);
    stopped_ = true;
    dropped.swap(refusals_);
    refusalsChanged_.notify_all();
  }
  for (auto& r : dropped) {
    try {
      r.Transport->Shutdown();
    } catch (...) {
    }
  }
  dropped.clear();  // closes the transports and gives the places back
}

size_t TAdmission::PendingRefusals() const {
  std::lock_guard<std::mutex> g(lock_);
  return refusals_.size();
}

}  // namespace korvid::rpc
