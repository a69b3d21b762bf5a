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
  void Add(TProcess process, std::function<void()> onExit) {
    std::lock_guard<std::mutex> guard(lock_);
    entries_.push_back({std::move(process), std::move(onExit)});
    if (!started_) {
      started_ = true;
      std::thread([this] { Loop(); }).detach();
    }
    wake_.notify_one();
  }

 private:
  // Ended children are taken off the list under the lock; their `onExit`
  // and the collection run outside it, so that an `onExit` may take locks
  // of its own, detach another child or take its time without holding up
  // DetachProcess callers.
  void Loop() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
      wake_.wait(guard, [this] { return !entries_.empty(); });
      std::vector<TEntry> ended;
      for (size_t i = 0; i < entries_.size();) {
        if (HasExited(entries_[i].Process)) {
          ended.push_back(std::move(entries_[i]));
          entries_[i] = std::move(entries_.back());
          entries_.pop_back();
        } else {
          ++i;
        }
      }
      if (!ended.empty()) {
        guard.unlock();
        for (TEntry& entry : ended) {
          if (entry.OnExit) entry.OnExit();
          TryWaitProcess(entry.Process);
        }
        guard.lock();
        continue;  // look again at once: more may have ended meanwhile
      }
      wake_.wait_for(guard, std::chrono::milliseconds(50));
    }
  }
  std::mutex lock_;
  std::condition_variable wake_;
  struct TEntry {
    TProcess Process;
    std::function<void()> OnExit;
  };
  std::vector<TEntry> entries_;
  bool started_ = false;
};

}  // namespace

void ReapInBackground(TProcess&& process, std::function<void()> onExit) {
  TReaper::Instance().Add(std::move(process), std::move(onExit));
}

}  // namespace korvid::platform
