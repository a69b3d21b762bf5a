/*
 * Implements the RPC server's door. It maps peer addresses to the network they are counted in,
 * keeps bounded tables of waiting and pending places, throttles hellos with leaking failure
 * levels, rate-limits log lines and sends delayed refusals. TAdmission keeps two TPlaces tables
 * and, under one mutex, the drop callbacks keyed by place id. TakeLocked takes a place and pulls
 * out the callback of any place that gave way, and callers run that callback only after unlocking.
 * RefuseLater queues a refusal together with a pending place on a heap. One lazily started thread
 * drains that heap in order of When, and DropRefusal and Stop can remove refusals early.
 */
#include "rpc/Admission.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "rpc/Frame.h"
#include "util/Log.h"

namespace korvid::rpc {

// ---- Networks -------------------------------------------------------------------------

namespace {

// "a.b.c.d" with four decimal parts of at most 255.
std::optional<std::array<int, 4>> ParseIPv4(const std::string& text) {
  std::array<int, 4> parts{};
  size_t part = 0, digits = 0;
  int value = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      value = value * 10 + (c - '0');
      // More than three digits or a value over 255 fails at once, so "0255" and "256" are refused
      // while "010" reads as 10.
      if (++digits > 3 || value > 255) return std::nullopt;
    } else if (c == '.' && digits > 0 && part < 3) {
      // A dot is taken only after at least one digit and before a fourth part, which rejects
      // "1..2.3.4", a leading dot and a fifth part.
      parts[part++] = value;
      value = 0;
      digits = 0;
    } else {
      return std::nullopt;
    }
  }
  // A trailing dot leaves digits at zero and too few dots leave part short, so "1.2.3." and
  // "1.2.3" both fail here.
  if (digits == 0 || part != 3) return std::nullopt;
  parts[3] = value;
  return parts;
}

// Eight 16-bit groups of an IPv6 text ("::" and a trailing IPv4 part allowed).
std::optional<std::array<unsigned, 8>> ParseIPv6(const std::string& text) {
  std::vector<unsigned> head, tail;
  // Groups before "::" go to head and those after it to tail; the tail is later right-aligned so
  // the gap between them stays zero.
  std::vector<unsigned>* groups = &head;
  bool compressed = false;
  size_t i = 0;
  if (text.compare(0, 2, "::") == 0) {
    compressed = true;
    groups = &tail;
    i = 2;
  }
  while (i < text.size()) {
    size_t end = text.find(':', i);
    std::string group = text.substr(i, end == std::string::npos ? std::string::npos : end - i);
    if (end == std::string::npos && group.find('.') != std::string::npos) {
      auto v4 = ParseIPv4(group);
      if (!v4) return std::nullopt;
      groups->push_back(unsigned((*v4)[0] << 8 | (*v4)[1]));
      groups->push_back(unsigned((*v4)[2] << 8 | (*v4)[3]));
      i = text.size();
      break;
    }
    if (group.empty() || group.size() > 4) return std::nullopt;
    unsigned value = 0;
    for (char c : group) {
      const int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
      if (d < 0) return std::nullopt;
      value = value * 16 + unsigned(d);
    }
    groups->push_back(value);
    if (end == std::string::npos) {
      i = text.size();
    } else if (text.compare(end, 2, "::") == 0) {
      // A second "::" is refused because the size of each gap would be ambiguous.
      if (compressed) return std::nullopt;
      compressed = true;
      groups = &tail;
      i = end + 2;
    } else {
      i = end + 1;
      if (i == text.size()) return std::nullopt;  // a trailing single colon
    }
  }
  const size_t n = head.size() + tail.size();
  // With "::" the gap must stand for at least one group, so at most seven may be written; without
  // it exactly eight are needed.
  if (compressed ? n > 7 : n != 8) return std::nullopt;
  std::array<unsigned, 8> out{};
  std::copy(head.begin(), head.end(), out.begin());
  // For "fe80::1" head is {fe80} and tail is {1}, so the result is fe80,0,0,0,0,0,0,1.
  std::copy(tail.begin(), tail.end(), out.end() - static_cast<std::ptrdiff_t>(tail.size()));
  return out;
}

std::string IPv4Network(unsigned a, unsigned b, unsigned c) {
  return std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c) + ".0/24";
}

}  // namespace

std::string NetworkPrefix(const std::string& host) {
  if (auto v4 = ParseIPv4(host)) return IPv4Network((*v4)[0], (*v4)[1], (*v4)[2]);
  // Text with no colon that is not dotted IPv4, such as a host name, counts as its own network.
  if (host.find(':') == std::string::npos) return host;
  // A zone suffix after '%' is cut off before parsing, but a text that still fails to parse is
  // returned whole.
  const std::string bare = host.substr(0, host.find('%'));  // no zone
  auto v6 = ParseIPv6(bare);
  if (!v6) return host;
  const auto& g = *v6;
  // An IPv4-mapped address ::ffff:a.b.c.d falls in the same /24 as a.b.c.d, because groups 6 and 7
  // hold its four bytes.
  if (g[0] == 0 && g[1] == 0 && g[2] == 0 && g[3] == 0 && g[4] == 0 && g[5] == 0xffff) {
    return IPv4Network(g[6] >> 8, g[6] & 255, g[7] >> 8);
  }
  char buf[48];
  // The first four groups are printed in lowercase hex without leading zeros, so
  // 2001:0db8:0000:0001:... gives "2001:db8:0:1::/64".
  std::snprintf(buf, sizeof buf, "%x:%x:%x:%x::/64", g[0], g[1], g[2], g[3]);
  return buf;
}

// ---- TPlaces --------------------------------------------------------------------------

size_t TPlaces::OfAddress(const std::string& address) const {
  auto it = perAddress_.find(address);
  return it == perAddress_.end() ? 0 : it->second;
}

size_t TPlaces::OfNetwork(const std::string& network) const {
  auto it = perNetwork_.find(network);
  return it == perNetwork_.end() ? 0 : it->second;
}

TPlaces::TId TPlaces::Victim(const std::string& address, const std::string& network) const {
  std::string heavyAddress = address;
  // With an address given, that address's own oldest place is the victim. Otherwise the network is
  // the one passed in, or, when it is empty, the network holding the most places.
  if (address.empty()) {
    std::string heavyNetwork = network;
    if (heavyNetwork.empty()) {
      size_t most = 0;
      for (const auto& [n, count] : perNetwork_) {
        if (count > most) most = count, heavyNetwork = n;
      }
    }
    size_t most = 0;
    // Within that network, the address with the most places is chosen; on a tie the address met
    // first in id order wins.
    for (const auto& [id, e] : entries_) {
      if (e.Network != heavyNetwork) continue;
      const size_t count = OfAddress(e.Address);
      if (count > most) most = count, heavyAddress = e.Address;
    }
  }
  // entries_ is ordered by id, and ids grow with each Enter, so the first match is the oldest
  // place of that address.
  for (const auto& [id, e] : entries_) {
    if (e.Address == heavyAddress) return id;
  }
  // Reached only when no entry has heavyAddress; entries_ is not empty here because Enter calls
  // Victim only then.
  return entries_.begin()->first;
}

TPlaces::TEntered TPlaces::Enter(const std::string& address, const std::string& network) {
  TEntered out;
  if (!entries_.empty()) {
    // The limits are checked in the order address, network, total, and at most one place gives way
    // per Enter: with PerAddress 64, a 65th place from one address drops that address's oldest.
    if (OfAddress(address) >= limits_.PerAddress) {
      out.Dropped = Victim(address, "");
    } else if (OfNetwork(network) >= limits_.PerNetwork) {
      out.Dropped = Victim("", network);
    } else if (entries_.size() >= limits_.Total) {
      out.Dropped = Victim("", "");
    }
    // The victim is left before the newcomer is counted, so a table at its limit stays at it.
    if (out.Dropped) Leave(*out.Dropped);
  }
  out.Id = next_++;
  entries_.emplace(out.Id, TEntry{address, network});
  ++perAddress_[address];
  ++perNetwork_[network];
  return out;
}

bool TPlaces::Leave(TId id) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return false;
  auto a = perAddress_.find(it->second.Address);
  // Counts that reach zero are erased, so the count maps hold only addresses and networks with a
  // live place.
  if (--a->second == 0) perAddress_.erase(a);
  auto n = perNetwork_.find(it->second.Network);
  if (--n->second == 0) perNetwork_.erase(n);
  entries_.erase(it);
  return true;
}

// ---- TLoginThrottle -------------------------------------------------------------------

std::chrono::milliseconds TLoginThrottle::DelayFor(double over) const {
  // Below Free there is no delay. At Free the delay is FirstDelay, and each whole level above
  // doubles it: over 2.5 gives 250, then 500, then 1000 ms with the defaults, capped at MaxDelay.
  if (over < 0) return std::chrono::milliseconds(0);
  auto delay = settings_.FirstDelay;
  for (double i = 1; i <= over && delay < settings_.MaxDelay; ++i) delay *= 2;
  return std::min(delay, settings_.MaxDelay);
}

double TLoginThrottle::Update(TLevel& level, const TThrottleRule& rule,
                              TClock::time_point now) const {
  // The level leaks linearly and never goes below zero: level 10 under AddressRule (1/180 per
  // second) is 9 after 180 seconds. A time at or before At leaves the level as it is.
  if (now > level.At) {
    const double seconds = std::chrono::duration<double>(now - level.At).count();
    level.Level = std::max(0.0, level.Level - seconds * rule.LeakPerSecond);
    level.At = now;
  }
  return level.Level;
}

std::chrono::milliseconds TLoginThrottle::DelayOf(TLevel& level, const TThrottleRule& rule,
                                                  TClock::time_point now) const {
  return DelayFor(Update(level, rule, now) - rule.Free);
}

void TLoginThrottle::Settle(TClock::time_point now) {
  // Right passwords whose welcome went out take their count back. The table
  // is bounded: past its size the oldest are settled early.
  while (!undo_.empty() && (undo_.begin()->first <= now || undo_.size() > settings_.MaxAddresses)) {
    const TUndo& u = undo_.begin()->second;
    // A welcomed right password erases its address's level entirely, while the network and server
    // levels lose only the one it added.
    addresses_.erase(u.Host);
    if (auto n = networks_.find(u.Network); n != networks_.end()) {
      n->second.Level = std::max(0.0, Update(n->second, settings_.NetworkRule, now) - 1);
    }
    server_.Level = std::max(0.0, Update(server_, settings_.ServerRule, now) - 1);
    undo_.erase(undo_.begin());
  }
}

void TLoginThrottle::Trim(std::map<std::string, TLevel>& table, const TThrottleRule& rule,
                          TClock::time_point now) {
  // First, entries that have leaked to zero are dropped; only if the table is still over the bound
  // do the lowest levels go, one per full scan.
  if (table.size() <= settings_.MaxAddresses) return;
  for (auto it = table.begin(); it != table.end();) {
    it = Update(it->second, rule, now) <= 0 ? table.erase(it) : std::next(it);
  }
  while (table.size() > settings_.MaxAddresses) {
    auto lowest = table.begin();
    for (auto it = table.begin(); it != table.end(); ++it) {
      if (it->second.Level < lowest->second.Level) lowest = it;
    }
    table.erase(lowest);
  }
}

TLoginThrottle::TVerdict TLoginThrottle::OnHello(const std::string& host, bool valid,
                                                 TClock::time_point now) {
  // The prefix needs no shared state, so it is computed before the lock is taken.
  const std::string network = NetworkPrefix(host);
  std::lock_guard<std::mutex> g(lock_);
  // Settling first lets right passwords whose answer instant has passed lower the levels that this
  // hello is judged by.
  Settle(now);
  TLevel& address = addresses_.try_emplace(host, TLevel{0, now}).first->second;
  TLevel& net = networks_.try_emplace(network, TLevel{0, now}).first->second;
  // A server level that was never updated starts its clock at this hello.
  if (server_.At == TClock::time_point{}) server_.At = now;
  // The delay is the largest of the three, taken before this hello is counted: an address that has
  // leaked to level 7 with Free 5 is 2 over and waits 1000 ms.
  const auto delay = std::max({DelayOf(address, settings_.AddressRule, now),
                               DelayOf(net, settings_.NetworkRule, now),
                               DelayOf(server_, settings_.ServerRule, now)});
  // Counted whatever the password: only the answer's instant tells.
  address.Level += 1;
  net.Level += 1;
  server_.Level += 1;
  // Recent is the address level rounded to the nearest whole number, so 6.4 gives 6.
  TVerdict verdict{now + delay, static_cast<int>(std::lround(address.Level))};
  // A right password's undo is keyed by AnswerAt, so Settle applies it only once the welcome's
  // instant is reached.
  if (valid) undo_.emplace(verdict.AnswerAt, TUndo{host, network});
  // Settling again keeps the undo table within its bound now that an entry may have been added.
  Settle(now);
  Trim(addresses_, settings_.AddressRule, now);
  Trim(networks_, settings_.NetworkRule, now);
  return verdict;
}

size_t TLoginThrottle::AddressCount() const {
  std::lock_guard<std::mutex> g(lock_);
  return addresses_.size();
}

// ---- TPlaceTicket ---------------------------------------------------------------------

TPlaceTicket& TPlaceTicket::operator=(TPlaceTicket&& other) noexcept {
  if (this != &other) {
    // The place this ticket held is given back before the other's is taken over.
    Release();
    admission_ = std::move(other.admission_);
    pending_ = other.pending_;
    id_ = other.id_;
  }
  return *this;
}

void TPlaceTicket::Release() {
  // Resetting the pointer makes a second Release, or the destructor after an explicit Release,
  // give nothing back.
  if (admission_) {
    admission_->Leave(pending_, id_);
    admission_.reset();
  }
}

// ---- TAdmission -----------------------------------------------------------------------

TAdmission::TAdmission(TAdmissionSettings settings)
    : settings_(settings),
      throttle_(settings),
      waiting_(settings.Waiting),
      pending_(settings.Pending) {}

TAdmission::~TAdmission() {
  // Stop wakes the refusal thread so that the join can finish.
  Stop();
  if (refusalThread_.joinable()) refusalThread_.join();
}

TPlaceTicket TAdmission::TakeLocked(bool pending, const std::string& host, TDrop drop,
                                    TDrop& victim) {
  // The pending flag chooses both the places table and the matching drop map.
  TPlaces& places = pending ? pending_ : waiting_;
  auto& drops = pending ? pendingDrops_ : waitingDrops_;
  TPlaces::TEntered e = places.Enter(host, NetworkPrefix(host));
  // The victim's callback is moved out, not called, because it ends a connection and must run
  // without the lock; a victim with no stored callback is still counted as a drop.
  if (e.Dropped) {
    auto it = drops.find(*e.Dropped);
    if (it != drops.end()) {
      victim = std::move(it->second);
      drops.erase(it);
    }
    ++dropsSinceLog_;
  }
  drops.emplace(e.Id, std::move(drop));
  // shared_from_this requires that this admission is owned by a shared_ptr; each ticket keeps the
  // admission alive until its place is given back.
  return TPlaceTicket(shared_from_this(), pending, e.Id);
}

TPlaceTicket TAdmission::Take(bool pending, const std::string& host, TDrop drop) {
  TDrop victim;
  TPlaceTicket ticket;
  {
    std::lock_guard<std::mutex> g(lock_);
    ticket = TakeLocked(pending, host, std::move(drop), victim);
  }
  // The victim's drop runs after the lock is released and before the newcomer's ticket is
  // returned.
  if (victim) victim();
  return ticket;
}

TPlaceTicket TAdmission::Enter(const std::string& host, const std::string& peer, TDrop drop) {
  TPlaceTicket ticket = Take(false, host, std::move(drop));
  // Places that gave way are told once a second at most.
  size_t dropped = 0;
  {
    std::lock_guard<std::mutex> g(lock_);
    const auto now = settings_.Now();
    // Drops accumulate and are reported at most once a second with their count, naming only the
    // latest peer, so a burst of drops within a second becomes one line.
    if (dropsSinceLog_ && now - lastDropLog_ >= std::chrono::seconds(1)) {
      dropped = dropsSinceLog_;
      dropsSinceLog_ = 0;
      lastDropLog_ = now;
    }
  }
  if (dropped) {
    util::TLog::Write(std::to_string(dropped) +
                      " connection(s) waiting for their hello or answer were closed to make room,"
                      " the last for " +
                      peer);
  }
  return ticket;
}

TPlaceTicket TAdmission::Hold(const std::string& host, TDrop drop) {
  return Take(true, host, std::move(drop));
}

// A place that already gave way is no longer in either map, so a late release from its ticket
// changes nothing.
void TAdmission::Leave(bool pending, TPlaces::TId id) {
  std::lock_guard<std::mutex> g(lock_);
  (pending ? pending_ : waiting_).Leave(id);
  (pending ? pendingDrops_ : waitingDrops_).erase(id);
}

size_t TAdmission::Waiting() const {
  std::lock_guard<std::mutex> g(lock_);
  return waiting_.Size();
}

size_t TAdmission::Pending() const {
  std::lock_guard<std::mutex> g(lock_);
  return pending_.Size();
}

void TAdmission::Log(const std::string& host, const std::string& text) {
  const auto now = settings_.Now();
  const std::string network = NetworkPrefix(host);
  // One bucket per network and one for the whole door (ten networks' worth).
  auto take = [&](TLogBucket& b, double burst, double rate) {
    if (b.At == TClock::time_point{}) {
      b.Tokens = burst;
    } else if (now > b.At) {
      b.Tokens =
          std::min(burst, b.Tokens + std::chrono::duration<double>(now - b.At).count() * rate);
    }
    b.At = now;
    return b.Tokens >= 1;
  };
  size_t left = 0;
  {
    std::lock_guard<std::mutex> g(logLock_);
    // Pruning runs only past MaxAddresses. A bucket goes when it has no omitted lines and has been
    // idle long enough to refill: 30 / 2 = 15 seconds with the defaults.
    if (logBuckets_.size() > settings_.MaxAddresses) {
      for (auto it = logBuckets_.begin(); it != logBuckets_.end();) {
        const bool full = it->second.Dropped == 0 &&
                          now - it->second.At >= std::chrono::duration<double>(
                                                     settings_.LogBurst / settings_.LogPerSecond);
        it = full ? logBuckets_.erase(it) : std::next(it);
      }
      // Networks without end (IPv6): past twice the bound every network
      // starts afresh; the door-wide bucket still holds.
      if (logBuckets_.size() > 2 * settings_.MaxAddresses) logBuckets_.clear();
    }
    TLogBucket& mine = logBuckets_[network];
    TLogBucket& all = logAll_;
    // The door-wide bucket is consulted only when the network's passes, and tokens are spent only
    // when both pass, so a refused line costs neither bucket a token.
    const bool ok = take(mine, settings_.LogBurst, settings_.LogPerSecond) &&
                    take(all, settings_.LogBurst * 10, settings_.LogPerSecond * 10);
    if (!ok) {
      // A refused line is counted against its network and reported in a note the next time that
      // network writes.
      ++mine.Dropped;
      return;
    }
    mine.Tokens -= 1;
    all.Tokens -= 1;
    // The omission count is read under logLock_, but both lines are written after it is released.
    left = mine.Dropped;
    mine.Dropped = 0;
  }
  if (left) {
    util::TLog::Write("(" + std::to_string(left) + " line(s) about connections from " + network +
                      " were left out: too many)");
  }
  util::TLog::Write(text);
}

void TAdmission::RefuseLater(std::unique_ptr<TTransport> transport, std::string message,
                             TClock::time_point when, const std::string& host) {
  // Ordering by later makes the std heap a min-heap on When, so front() is the earliest refusal.
  auto later = [](const TRefusal& a, const TRefusal& b) { return a.When > b.When; };
  TDrop victim;
  {
    std::unique_lock<std::mutex> g(lock_);
    // Once stopped, the refusal is not queued and no place is taken.
    if (stopped_) return;  // the transport closes on the way out
    // The place and the queued refusal come together, so that a place that
    // gives way always finds its refusal.
    const uint64_t seq = ++refusalSeq_;
    // The drop callback finds its refusal by seq, because its position in the heap changes.
    TPlaceTicket ticket = TakeLocked(
        true, host, [this, seq] { DropRefusal(seq); }, victim);
    refusals_.push_back(
        TRefusal{when, seq, std::move(transport), std::move(message), std::move(ticket)});
    std::push_heap(refusals_.begin(), refusals_.end(), later);
    // The thread is started with the first refusal and then serves every later one.
    if (!refusalThread_.joinable()) {
      try {
        refusalThread_ = std::thread([this] { RefusalLoop(); });
      } catch (const std::exception&) {
        // Without the thread the refusal goes out now.
        std::pop_heap(refusals_.begin(), refusals_.end(), later);
        TRefusal r = std::move(refusals_.back());
        refusals_.pop_back();
        g.unlock();
        // The victim is dropped before the delivery, both outside the lock.
        if (victim) victim();
        Deliver(r);
        return;
      }
    }
    refusalsChanged_.notify_all();
  }
  if (victim) victim();
}

void TAdmission::DropRefusal(uint64_t seq) {
  // Called without the lock; the refusal may have gone out meanwhile.
  auto later = [](const TRefusal& a, const TRefusal& b) { return a.When > b.When; };
  TRefusal dropped;
  {
    std::lock_guard<std::mutex> g(lock_);
    // A linear search by seq finds the refusal; make_heap restores the order after an erase from
    // the middle.
    auto it = std::find_if(refusals_.begin(), refusals_.end(),
                           [&](const TRefusal& r) { return r.Seq == seq; });
    if (it == refusals_.end()) return;
    dropped = std::move(*it);
    refusals_.erase(it);
    std::make_heap(refusals_.begin(), refusals_.end(), later);
  }
  try {
    // The ticket inside dropped takes lock_ when it is released, so dropped is destroyed here,
    // after the locked block.
    dropped.Transport->Shutdown();
  } catch (...) {
  }
}

void TAdmission::RefusalLoop() {
  auto later = [](const TRefusal& a, const TRefusal& b) { return a.When > b.When; };
  std::unique_lock<std::mutex> g(lock_);
  while (!stopped_) {
    if (refusals_.empty()) {
      // Without a deadline this wait ends when RefuseLater or Stop notifies after changing the
      // heap or the stopped flag.
      refusalsChanged_.wait(g);
      continue;
    }
    const TClock::time_point when = refusals_.front().When;
    // The When instants are compared with TClock::now, not settings_.Now, so the thread waits on
    // the real steady clock.
    if (TClock::now() < when) {
      refusalsChanged_.wait_until(g, when);
      continue;
    }
    std::pop_heap(refusals_.begin(), refusals_.end(), later);
    TRefusal r = std::move(refusals_.back());
    refusals_.pop_back();
    g.unlock();
    Deliver(r);
    // Anything r still holds is destroyed before the lock is retaken, because a ticket's release
    // takes lock_.
    r = TRefusal{};
    g.lock();
  }
}

void TAdmission::Deliver(TRefusal& refusal) {
  try {
    // The frame is written, the sending direction is ended, then what has already arrived is read
    // away.
    TFrameWriter writer(*refusal.Transport);
    writer.WriteJson(refusal.Message);
    refusal.Transport->ShutdownWrite();
    // What the peer sent after its hello is read away, so that closing does
    // not reset the connection before the peer has read the answer. Only
    // what has arrived: this thread answers every refused connection, so a
    // peer that stalls (inside a TLS record too) must not hold it.
    char sink[4096];
    const auto now = TClock::now();
    // At most 16 reads of up to 4096 bytes each (64 KiB in all), all bounded by the instant taken
    // before the loop; a read of zero ends the loop.
    for (int i = 0; i < 16; ++i) {
      if (refusal.Transport->ReadBefore(sink, sizeof sink, now) == 0) break;
    }
  } catch (const std::exception&) {
    // The peer is gone: nothing to tell it.
  }
  refusal.Transport.reset();
  // The place is given back only after the transport is closed, so the pending count covers the
  // connection until it is gone.
  refusal.Ticket.Release();
}

void TAdmission::Stop() {
  std::vector<TRefusal> dropped;
  {
    std::lock_guard<std::mutex> g(lock_);
    stopped_ = true;
    // Refusals are swapped out under the lock and shut down after it, because destroying their
    // tickets takes lock_.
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
