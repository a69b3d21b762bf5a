// Process.*: the process list and signals to the programs on it.
#include <stdexcept>

#include "methods/ProcessRegistry.h"
#include "methods/ServerExtensions.h"
#include "platform/Process.h"
#include "util/Log.h"

namespace korvid {

// Reports and signals the programs that the process registry tracks. List copies each registry
// entry into a JSON object holding its id, session, command line, start time and how it was
// started. Kill sends a named signal to one entry by id through the same registry.
TJson TServerExtensions::List() {
  TJson list = TJson::array();
  for (const TRunningProcess& p : TProcessRegistry::List()) {
    list.push_back({{"Id", p.Id},
                    {"Session", p.Session},
                    {"CommandLine", p.CommandLine},
                    {"StartTime", p.StartTime},
                    {"How", p.How}});
  }
  return list;
}

bool TServerExtensions::Kill(int64_t Id, const std::string& Signal) {
  // An empty Signal means TERM, and a name the platform cannot map is rejected before the registry
  // is asked.
  std::optional<int> number = platform::SignalNumber(Signal.empty() ? "TERM" : Signal);
  if (!number) throw std::runtime_error("Unknown signal " + util::LogQuote(Signal));
  std::string error;
  if (!TProcessRegistry::Signal(Id, *number, error)) throw std::runtime_error(error);
  util::TLog::WriteVerbose("Signal " + platform::SignalName(*number) + " sent to process " +
                           std::to_string(Id) + " for session " + util::LogQuote(session_.Name()));
  return true;
}

}  // namespace korvid
