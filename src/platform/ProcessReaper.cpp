#include "platform/ProcessReaper.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace korvid::platform {

namespace {

// One background thread collects the detached children as they end.
class TReaper {
 public:
  static TReaper& Instance() {
    // Never destroyed: the thread may still run while the process exits.
    static TReaper* reaper = new TReaper;
    return *reaper;
  }
  void Add(int64_t pid, std::function<void()> onExit) {
    std::lock_guard<std::mutex> guard(lock_);
    entries_.push_back({pid, std::move(onExit)});
    if (!started_) {
      started_ = true;
      std::thread([this] { Loop(); }).detach();
    }
    wake_.notify_one();
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
      wake_.wait(guard, [this] { return !entries_.empty(); });
      for (size_t i = 0; i < entries_.size();) {
        TProcess process(entries_[i].Pid);
        if (HasExited(process)) {
          if (entries_[i].OnExit) entries_[i].OnExit();
          TryWaitProcess(process);
          entries_[i] = std::move(entries_.back());
          entries_.pop_back();
        } else {
          ++i;
        }
      }
      if (!entries_.empty()) wake_.wait_for(guard, std::chrono::milliseconds(50));
    }
  }
  std::mutex lock_;
  std::condition_variable wake_;
  struct TEntry {
    int64_t Pid;
    std::function<void()> OnExit;
  };
  std::vector<TEntry> entries_;
  bool started_ = false;
};

}  // namespace

void ReapInBackground(const TProcess& process, std::function<void()> onExit) {
  TReaper::Instance().Add(process.Pid(), std::move(onExit));
}

}  // namespace korvid::platform
