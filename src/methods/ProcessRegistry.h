// The programs started through this server that still run, across sessions:
// what Process.List shows and the only processes Process.Kill may signal.
// An entry leaves the list when its program has ended but before its id is
// collected, so a signal sent under the registry's lock never reaches a
// process that merely inherited a recycled id.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Process.h"

namespace korvid {

struct TRunningProcess {
  int64_t Id = 0;           // the process id
  std::string Session;      // name of the session that started it (SetName)
  std::string CommandLine;  // as the server built it
  int64_t StartTime = 0;    // seconds since 1970-01-01 00:00 UTC
  std::string How;          // the method that started it, e.g. "TServerMethods.Run"
  bool Group = false;       // leads a process group of its own
};

class TProcessRegistry {
 public:
  // Lists `entry`; `process` (a duplicate: the list never collects) is what
  // Signal reaches.
  static void Add(TRunningProcess entry, platform::TProcess process);
  static void Remove(int64_t id);
  // Every entry, oldest first.
  static std::vector<TRunningProcess> List();
  // Sends `signal` to a listed process (to its process group when it leads
  // one). False with `error` set when the id is not listed or the signal
  // could not be sent.
  static bool Signal(int64_t id, int signal, std::string& error);
};

// Keeps a process listed for its own lifetime (waited runs): Release removes
// the entry early, once the wait knows the program has ended.
class TProcessListing {
 public:
  TProcessListing() = default;
  TProcessListing(TRunningProcess entry, const platform::TProcess& process);
  ~TProcessListing() { Release(); }
  TProcessListing(const TProcessListing&) = delete;
  TProcessListing& operator=(const TProcessListing&) = delete;
  void Release();

 private:
  int64_t id_ = 0;
};

}  // namespace korvid
