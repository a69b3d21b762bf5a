// What the method running on a connection thread can learn about its call:
// whether the client that made it is still there. A method that waits long
// (a debugger reply) asks now and then and gives up once nobody will read
// its answer.
#pragma once

#include <functional>

namespace korvid::rpc {

// True when the connection of the call running on this thread has ended (the
// peer closed it or vanished, or the server is stopping). False outside a
// call and where the transport cannot tell.
bool CurrentCallAbandoned();

// Makes `gone` the answer of CurrentCallAbandoned on this thread for its
// lifetime (the connection sets it around each call).
class TCurrentCall {
 public:
  explicit TCurrentCall(std::function<bool()> gone);
  ~TCurrentCall();
  TCurrentCall(const TCurrentCall&) = delete;
  TCurrentCall& operator=(const TCurrentCall&) = delete;

 private:
  std::function<bool()> gone_;
  const std::function<bool()>* outer_;
};

}  // namespace korvid::rpc
