// The door of the RPC server: who may wait for a hello, how long a hello's
// answer waits, and how much a peer may make the log write.
//
// Places. A connection takes a waiting place from accept until its hello
// frame is complete; a hello whose answer is held back takes a pending place
// until the answer goes out. Both kinds are limited per address, per network
// (/24 for IPv4, /64 for IPv6: one attacker holds many addresses of one
// network) and in all. A newcomer never finds the door shut: when a limit is
// reached, the oldest place of whoever holds the most gives way (of the
// newcomer's own address when that address is full; else of the address
// holding the most in the heaviest network within the limit's scope). A
// client that sends its hello right after connecting is therefore not kept
// out by any number of silent connections from other addresses, and a
// flood only churns its own places. A place that gives way is closed
// without a word, whatever its hello held.
//
// Throttle. Every hello adds one to the failure levels of its address, its
// network and the server, before its password is checked; the levels leak
// away over time. The delay of a hello's answer is decided from those
// levels as they stood when it arrived, before the check: a right and a
// wrong password from the same place at the same moment are answered at
// the same instant, so timing tells nothing. A hello is never queued behind
// others: the delay is bounded (MaxDelay), so a user who shares an
// attacker's address or network waits at most that long. A right password
// takes its count back (and clears its address's level) only when its
// welcome goes out, so a probe sent right after it is judged as if it had
// been wrong. An attacker can have only so many answers pending (the
// pending places), so guesses per second are bounded by pending places /
// MaxDelay per address, per network and in all, once the levels are up;
// the server level's leak is the rate of undelayed failures it allows.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "rpc/Transport.h"

namespace korvid::rpc {

using TClock = std::chrono::steady_clock;

// The network a peer address belongs to, as the door counts it: "a.b.c.0/24"
// for IPv4 (an IPv4-mapped IPv6 address counts as IPv4), the first four
// groups and "::/64" for IPv6; anything else stands for itself.
std::string NetworkPrefix(const std::string& host);

struct TPlaceLimits {
  size_t PerAddress;
  size_t PerNetwork;
  size_t Total;
};

// A failure level that grows by one per hello and leaks `LeakPerSecond`;
// at or above `Free` hellos are delayed.
struct TThrottleRule {
  double Free;
  double LeakPerSecond;
};

struct TAdmissionSettings {
  // Connections that have not sent a complete hello frame.
  TPlaceLimits Waiting{64, 256, 512};
  // Hellos whose answer is held back.
  TPlaceLimits Pending{16, 32, 256};
  TThrottleRule AddressRule{5, 1.0 / 180};
  TThrottleRule NetworkRule{20, 1.0 / 60};
  TThrottleRule ServerRule{50, 5};
  // The delay at the first level over Free; it doubles with each further
  // one, up to MaxDelay.
  std::chrono::milliseconds FirstDelay{250};
  std::chrono::milliseconds MaxDelay{4000};
  // Addresses and networks remembered at most; the lowest level goes first.
  size_t MaxAddresses = 10000;
  // Log lines about connections not yet welcomed, per network: a burst, and
  // lines per second after it.
  double LogBurst = 30;
  double LogPerSecond = 2;
  // The clock (tests pass their own).
  std::function<TClock::time_point()> Now = [] { return TClock::now(); };
};

// Places of one kind, limited per address, per network and in all. Not
// thread-safe: the admission locks.
class TPlaces {
 public:
  using TId = uint64_t;
  explicit TPlaces(TPlaceLimits limits) : limits_(limits) {}
  // Takes a place for `address` (in `network`); when a limit is reached the
  // place that gives way is left and returned.
  struct TEntered {
    TId Id = 0;
    std::optional<TId> Dropped;
  };
  TEntered Enter(const std::string& address, const std::string& network);
  // False when the place was already left (it gave way).
  bool Leave(TId id);
  size_t Size() const { return entries_.size(); }
  size_t OfAddress(const std::string& address) const;
  size_t OfNetwork(const std::string& network) const;

 private:
  struct TEntry {
    std::string Address, Network;
  };
  // The oldest place of the address holding the most among those whose
  // network is `network` (any network when empty), or of `address` itself.
  TId Victim(const std::string& address, const std::string& network) const;

  TPlaceLimits limits_;
  TId next_ = 1;
  std::map<TId, TEntry> entries_;  // oldest first
  std::map<std::string, size_t> perAddress_, perNetwork_;
};

// Failure levels per address, per network and of the server; see the top of
// this file. Thread-safe; instants are passed in.
class TLoginThrottle {
 public:
  explicit TLoginThrottle(TAdmissionSettings settings) : settings_(std::move(settings)) {}

  struct TVerdict {
    TClock::time_point AnswerAt;  // not before this instant, right or wrong
    int Recent = 0;               // the address's level, this hello included
  };
  // Judges a hello from `host` that arrived at `now` before its password is
  // looked at, then counts it; `valid` takes effect at the answer's instant.
  TVerdict OnHello(const std::string& host, bool valid, TClock::time_point now);
  // The delay for a level this far at or over its rule's Free (0: none).
  std::chrono::milliseconds DelayFor(double over) const;
  size_t AddressCount() const;

 private:
  struct TLevel {
    double Level = 0;
    TClock::time_point At;  // when Level was last brought up to date
  };
  struct TUndo {
    std::string Host, Network;
  };
  double Update(TLevel& level, const TThrottleRule& rule, TClock::time_point now) const;
  std::chrono::milliseconds DelayOf(TLevel& level, const TThrottleRule& rule,
                                    TClock::time_point now) const;
  void Settle(TClock::time_point now);
  void Trim(std::map<std::string, TLevel>& table, const TThrottleRule& rule,
            TClock::time_point now);

  TAdmissionSettings settings_;
  mutable std::mutex lock_;
  std::map<std::string, TLevel> addresses_, networks_;
  TLevel server_;
  std::multimap<TClock::time_point, TUndo> undo_;  // right passwords not yet answered
};

class TAdmission;

// A place (waiting or pending); given back when destroyed or released.
// Move-only.
class TPlaceTicket {
 public:
  TPlaceTicket() = default;
  TPlaceTicket(std::shared_ptr<TAdmission> admission, bool pending, TPlaces::TId id)
      : admission_(std::move(admission)), pending_(pending), id_(id) {}
  ~TPlaceTicket() { Release(); }
  TPlaceTicket(TPlaceTicket&& other) noexcept = default;
  TPlaceTicket& operator=(TPlaceTicket&& other) noexcept;
  TPlaceTicket(const TPlaceTicket&) = delete;
  TPlaceTicket& operator=(const TPlaceTicket&) = delete;
  void Release();
  explicit operator bool() const { return admission_ != nullptr; }

 private:
  std::shared_ptr<TAdmission> admission_;
  bool pending_ = false;
  TPlaces::TId id_ = 0;
};
using TWaitingTicket = TPlaceTicket;

class TAdmission : public std::enable_shared_from_this<TAdmission> {
 public:
  explicit TAdmission(TAdmissionSettings settings = {});
  ~TAdmission();
  TAdmission(const TAdmission&) = delete;
  TAdmission& operator=(const TAdmission&) = delete;

  // Called (without the admission's lock) when a place gives way: it must
  // end its connection. Any thread.
  using TDrop = std::function<void()>;
  // A waiting place for a new connection from `host` (`peer`: host and port,
  // for the log). Always succeeds; the place that gave way, if any, is
  // dropped before this returns.
  TPlaceTicket Enter(const std::string& host, const std::string& peer, TDrop drop);
  // A pending place for a hello from `host` whose answer waits; `drop` ends
  // the connection without an answer when the place gives way.
  TPlaceTicket Hold(const std::string& host, TDrop drop);
  TLoginThrottle& Throttle() { return throttle_; }
  size_t Waiting() const;
  size_t Pending() const;
  TClock::time_point Now() const { return settings_.Now(); }

  // Writes a log line about a connection from `host` that was not welcomed
  // (yet), unless its network already wrote more than its share; a note
  // tells how many lines were left out once lines are written again.
  void Log(const std::string& host, const std::string& text);

  // Sends the JSON frame `message` at `when`, ends the sending direction and
  // closes the connection; until then it costs a descriptor and a pending
  // place, not a thread. The place may give way: the connection is then
  // closed without the message.
  void RefuseLater(std::unique_ptr<TTransport> transport, std::string message,
                   TClock::time_point when, const std::string& host);
  // Closes every pending refusal at once; later ones are closed on arrival.
  void Stop();
  size_t PendingRefusals() const;

 private:
  friend class TPlaceTicket;
  struct TRefusal {
    TClock::time_point When;
    uint64_t Seq = 0;
    std::unique_ptr<TTransport> Transport;
    std::string Message;
    TPlaceTicket Ticket;
  };
  struct TLogBucket {
    double Tokens = 0;
    TClock::time_point At;
    size_t Dropped = 0;  // lines of this network left out since its last one
  };
  void Leave(bool pending, TPlaces::TId id);
  TPlaceTicket Take(bool pending, const std::string& host, TDrop drop);
  // With the lock held; the drop of the place that gave way is moved to
  // `victim`, to be called once the lock is released.
  TPlaceTicket TakeLocked(bool pending, const std::string& host, TDrop drop, TDrop& victim);
  void DropRefusal(uint64_t seq);
  void RefusalLoop();
  static void Deliver(TRefusal& refusal);

  TAdmissionSettings settings_;
  TLoginThrottle throttle_;
  mutable std::mutex lock_;
  TPlaces waiting_, pending_;
  std::map<TPlaces::TId, TDrop> waitingDrops_, pendingDrops_;
  size_t dropsSinceLog_ = 0;
  TClock::time_point lastDropLog_;

  std::mutex logLock_;
  std::map<std::string, TLogBucket> logBuckets_;
  TLogBucket logAll_;

  std::condition_variable refusalsChanged_;
  std::vector<TRefusal> refusals_;  // a heap ordered by When
  uint64_t refusalSeq_ = 0;
  std::thread refusalThread_;
  bool stopped_ = false;
};

}  // namespace korvid::rpc
