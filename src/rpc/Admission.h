// The door of the RPC server: how many connections may wait for their hello
// (per peer address and in all), how fast one address may try passwords, and
// refusals answered late without a thread per refused connection.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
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

struct TAdmissionSettings {
  // Connections that have not yet been welcomed, from one address and in all.
  size_t MaxWaitingPerAddress = 64;
  size_t MaxWaiting = 512;
  // Failed hellos in a row from one address that are answered at once.
  int FreeFailures = 5;
  // The delay after the first further failure; it doubles with each one,
  // up to MaxDelay.
  std::chrono::milliseconds FirstDelay{100};
  std::chrono::milliseconds MaxDelay{30000};
  // The failures of an address are forgotten after this long without one.
  std::chrono::milliseconds ForgetAfter{15 * 60 * 1000};
  // Addresses remembered at most; the longest quiet one gives way first.
  size_t MaxAddresses = 10000;
};

// Consecutive failed hellos per address. Hellos from one address are answered
// one after the other, each failure pushing the next answer further out, so
// parallel connections try passwords no faster than one after another.
// Thread-safe; the instant is passed in.
class TLoginThrottle {
 public:
  explicit TLoginThrottle(TAdmissionSettings settings) : settings_(settings) {}

  struct TVerdict {
    TClock::time_point AnswerAt;  // not before this instant
    int Failures = 0;             // in a row from the address, this one included
  };
  // Records a hello from `host` that arrived at `now` and whose password was
  // `valid` or not. A valid one from an address without pending failures is
  // answered at once; a valid one ends the address's record.
  TVerdict OnHello(const std::string& host, bool valid, TClock::time_point now);
  // The wait that the failure with this number in a row adds.
  std::chrono::milliseconds DelayAfter(int failures) const;
  size_t AddressCount() const;

 private:
  struct TEntry {
    int Failures = 0;
    TClock::time_point ReadyAt;  // answers before this are still pending
    TClock::time_point LastFailure;
  };
  void Forget(TClock::time_point now);

  TAdmissionSettings settings_;
  mutable std::mutex lock_;
  std::map<std::string, TEntry> entries_;
};

class TAdmission;

// A place among the connections waiting for their hello; given back when the
// connection is welcomed or ends. Move-only.
class TWaitingTicket {
 public:
  TWaitingTicket() = default;
  TWaitingTicket(std::shared_ptr<TAdmission> admission, std::string host)
      : admission_(std::move(admission)), host_(std::move(host)) {}
  ~TWaitingTicket() { Release(); }
  TWaitingTicket(TWaitingTicket&& other) noexcept = default;
  TWaitingTicket& operator=(TWaitingTicket&& other) noexcept;
  TWaitingTicket(const TWaitingTicket&) = delete;
  TWaitingTicket& operator=(const TWaitingTicket&) = delete;
  void Release();

 private:
  std::shared_ptr<TAdmission> admission_;
  std::string host_;
};

class TAdmission : public std::enable_shared_from_this<TAdmission> {
 public:
  explicit TAdmission(TAdmissionSettings settings = {});
  ~TAdmission();
  TAdmission(const TAdmission&) = delete;
  TAdmission& operator=(const TAdmission&) = delete;

  // A place for a new connection from `host`; nullopt (and a log line) when
  // the address or the server already has as many waiting as allowed.
  std::optional<TWaitingTicket> TryEnter(const std::string& host, const std::string& peer);
  TLoginThrottle& Throttle() { return throttle_; }
  size_t Waiting() const;

  // Sends the JSON frame `message` at `when`, ends the sending direction and
  // closes the connection; until then it costs a descriptor, not a thread.
  void RefuseLater(std::unique_ptr<TTransport> transport, std::string message,
                   TClock::time_point when, TWaitingTicket ticket);
  // Closes every pending refusal at once; later ones are closed on arrival.
  void Stop();
  size_t PendingRefusals() const;

 private:
  friend class TWaitingTicket;
  struct TRefusal {
    TClock::time_point When;
    std::unique_ptr<TTransport> Transport;
    std::string Message;
    TWaitingTicket Ticket;
  };
  void Leave(const std::string& host);
  void RefusalLoop();
  static void Deliver(TRefusal& refusal);

  TAdmissionSettings settings_;
  TLoginThrottle throttle_;
  mutable std::mutex lock_;
  std::map<std::string, size_t> waiting_;
  size_t waitingTotal_ = 0;
  TClock::time_point lastLimitLog_;
  size_t unloggedRefused_ = 0;

  std::condition_variable refusalsChanged_;
  std::vector<TRefusal> refusals_;  // a heap ordered by When
  std::thread refusalThread_;
  bool stopped_ = false;
};

}  // namespace korvid::rpc
