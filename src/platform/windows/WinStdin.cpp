/*
 * Serves standard input through one detached reader thread. The thread performs a single read each
 * time a caller waits while nothing is buffered, and appends what it reads to a shared buffer
 * under one mutex and condition variable. Wait requests the read and starts the thread on first
 * use, Take moves bytes out of the buffer, and Ended reports the end only once the buffer is
 * drained. A failed or final read marks the end permanently and the thread returns. Console input
 * is read as UTF-16 and converted to UTF-8; files and pipes are read as raw bytes.
 */
#include "platform/windows/WinStdin.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/windows/WinText.h"

namespace korvid::platform::win {

namespace {

class TStdinReader {
 public:
  static TStdinReader& Instance() {
    // Never destroyed: the thread may sit in a read while the process exits.
    static TStdinReader* reader = new TStdinReader;
    return *reader;
  }

  bool Wait(int timeoutMs) {
    std::unique_lock<std::mutex> guard(lock_);
    // A read is requested only when nothing is buffered, input has not ended and no read is
    // already asked for, so concurrent waiters share one read.
    if (buffer_.empty() && !ended_ && !wanted_) {
      wanted_ = true;
      if (!started_) {
        started_ = true;
        std::thread([this] { Loop(); }).detach();
      }
      wake_.notify_all();
    }
    auto ready = [this] { return !buffer_.empty() || ended_; };
    // A negative timeout waits without limit and always returns true, since the predicate holds on
    // wake.
    if (timeoutMs < 0) {
      wake_.wait(guard, ready);
      return true;
    }
    // At the deadline wait_for returns the predicate's value, so a timeout with nothing arrived
    // gives false.
    return wake_.wait_for(guard, std::chrono::milliseconds(timeoutMs), ready);
  }

  int64_t Take(void* buf, int64_t count) {
    std::lock_guard<std::mutex> guard(lock_);
    // The count is clamped to what is buffered: with 10 bytes buffered and count 4096, 10 are
    // moved and the buffer is left empty.
    size_t n = static_cast<size_t>(std::min<int64_t>(count, buffer_.size()));
    std::memcpy(buf, buffer_.data(), n);
    buffer_.erase(0, n);
    return static_cast<int64_t>(n);
  }

  bool Ended() {
    std::lock_guard<std::mutex> guard(lock_);
    return ended_ && buffer_.empty();
  }

 private:
  void Loop() {
    for (;;) {
      {
        std::unique_lock<std::mutex> guard(lock_);
        // The lock is held only for this wait and the later append, so waiters and Take run while
        // the read blocks.
        wake_.wait(guard, [this] { return wanted_; });
      }
      std::string got;
      bool end = !ReadOnce(got);
      std::lock_guard<std::mutex> guard(lock_);
      buffer_ += got;
      if (end) ended_ = true;
      // Clearing wanted_ after each read makes the next read wait for the next Wait call, so each
      // console read sees the mode of that moment.
      wanted_ = false;
      wake_.notify_all();
      if (ended_) return;
    }
  }

  // One read; a console is read as UTF-16 and handed on as UTF-8. False at
  // the end of input or on a failure.
  static bool ReadOnce(std::string& out) {
    HANDLE h = ::GetStdHandle(STD_INPUT_HANDLE);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
    if (StdinIsConsole()) {
      wchar_t wide[1024];
      DWORD n = 0;
      if (!::ReadConsoleW(h, wide, 1024, &n, nullptr)) return false;
      // Ctrl-Z at the start of a line ends console input.
      if (n > 0 && wide[0] == 0x1A) return false;
      out = Narrow(std::wstring_view(wide, n));
      return true;
    }
    char buf[4096];
    DWORD n = 0;
    if (!::ReadFile(h, buf, sizeof buf, &n, nullptr) || n == 0) return false;
    out.assign(buf, n);
    return true;
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::string buffer_;
  bool wanted_ = false;
  bool ended_ = false;
  bool started_ = false;
};

}  // namespace

bool WaitStdinData(int timeoutMs) {
  return TStdinReader::Instance().Wait(timeoutMs);
}

int64_t TakeStdinData(void* buf, int64_t count) {
  return TStdinReader::Instance().Take(buf, count);
}

bool StdinEnded() {
  return TStdinReader::Instance().Ended();
}

bool StdinIsConsole() {
  HANDLE h = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetFileType(h) == FILE_TYPE_CHAR &&
         ::GetConsoleMode(h, &mode);
}

}  // namespace korvid::platform::win
