/*
 * Keeps a process-wide table of the programs this server started, keyed by id and guarded by one
 * global mutex. A TProcessListing adds its program with a duplicated process handle when it is
 * built and removes it on Release. List returns copies of the entries ordered by start time.
 * Signal looks up an id and signals that process under the lock.
 */
#include "methods/ProcessRegistry.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>

#include "platform/Error.h"
#include "platform/Process.h"
#include "util/OSFailure.h"

namespace korvid {

namespace {

std::mutex gLock;

struct TEntry {
  TRunningProcess Info;
  platform::TProcess Process;
};

// Never destroyed: the reaper thread may remove entries while the process exits.
std::map<int64_t, TEntry>& Entries() {
  static auto* entries = new std::map<int64_t, TEntry>();
  return *entries;
}

}  // namespace

void TProcessRegistry::Add(TRunningProcess entry, platform::TProcess process) {
  std::lock_guard<std::mutex> g(gLock);
  const int64_t id = entry.Id;
  // An id already present is replaced, with its old process handle.
  Entries()[id] = TEntry{std::move(entry), std::move(process)};
}

void TProcessRegistry::Remove(int64_t id) {
  std::lock_guard<std::mutex> g(gLock);
  Entries().erase(id);
}

std::vector<TRunningProcess> TProcessRegistry::List() {
  std::vector<TRunningProcess> list;
  {
    std::lock_guard<std::mutex> g(gLock);
    for (const auto& [id, entry] : Entries()) list.push_back(entry.Info);
  }
  // The stable sort keeps entries with equal start times in id order, as the map yields them.
  std::stable_sort(list.begin(), list.end(),
                   [](const auto& a, const auto& b) { return a.StartTime < b.StartTime; });
  return list;
}

bool TProcessRegistry::Signal(int64_t id, int signal, std::string& error) {
  std::lock_guard<std::mutex> g(gLock);
  auto it = Entries().find(id);
  if (it == Entries().end()) {
    error = "No program with id " + std::to_string(id) + " was started by this server";
    return false;
  }
  // The lock is held during the signal so the entry cannot be removed meanwhile. An OS failure
  // becomes the error text instead of an exception.
  if (std::optional<platform::EOSError> failed = util::OSFailure(
          [&] { platform::SignalProcess(it->second.Process, signal, it->second.Info.Group); })) {
    error = failed->what();
    return false;
  }
  return true;
}

TProcessListing::TProcessListing(TRunningProcess entry, const platform::TProcess& process)
    : id_(entry.Id) {
  // The registry keeps its own duplicate, so the caller's handle is not taken over.
  TProcessRegistry::Add(std::move(entry), process.Duplicate());
}

void TProcessListing::Release() {
  // An id of 0 counts as released, so a second Release removes nothing.
  if (id_ != 0) TProcessRegistry::Remove(id_);
  id_ = 0;
}

}  // namespace korvid
