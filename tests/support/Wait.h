// Waiting for a condition that another process or thread makes true.
#pragma once

#include <chrono>
#include <thread>

namespace korvid::test {

// Polls `cond` every 10 ms for up to `seconds`; true when it held.
template <class F>
bool WaitFor(F cond, int seconds = 60) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return cond();
}

}  // namespace korvid::test
