/*
 * Keeps a process-wide copy of the environment as "NAME=value" texts, read once from the system on
 * first use and guarded by one mutex. Each change goes to the system's environment first and is
 * copied into the table only when the system took it. Lookups scan the table in order, comparing
 * names without regard to ASCII case when the system says names ignore case. SetEnvVarWithinLimits
 * checks the sizes a new program's environment may take before changing anything.
 */
#include "platform/Env.h"

#include <mutex>

#include "platform/OsPrimitives.h"

namespace korvid::platform {

namespace {

// Lowers ASCII letters only; other bytes, including those of UTF-8 names, compare exactly.
char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether `entry` ("NAME=value") is the entry of `name`.
bool IsEntryOf(const std::string& entry, const std::string& name, bool ignoreCase) {
  // The "=" must follow the name directly: "PATH" matches "PATH=" and "PATH=x" but not
  // "PATHEXT=y"; an entry no longer than the name is rejected before it is indexed.
  if (entry.size() <= name.size() || entry[name.size()] != '=') return false;
  if (!ignoreCase) return entry.compare(0, name.size(), name) == 0;
  for (size_t i = 0; i < name.size(); ++i) {
    if (Lower(entry[i]) != Lower(name[i])) return false;
  }
  return true;
}

// The environment as "NAME=value" texts in their order, under one lock.
struct TEnvTable {
  std::mutex Lock;
  // A snapshot of the system's environment taken when Table() is first called; later changes made
  // outside these functions are not seen.
  std::vector<std::string> Entries = os::ReadProcessEnvironment();
  const bool IgnoreCase = os::EnvNamesIgnoreCase();

  // Index of the entry for `name`, or -1.
  long Find(const std::string& name) const {
    for (size_t i = 0; i < Entries.size(); ++i) {
      if (IsEntryOf(Entries[i], name, IgnoreCase)) return static_cast<long>(i);
    }
    return -1;
  }
};

TEnvTable& Table() {
  // Constructed once, on the first call, with thread-safe initialisation of the local static.
  static TEnvTable table;
  return table;
}

// What one entry takes of the room for a new program's environment.
size_t EntryCost(const std::string& entry) {
  // The entry's bytes, its terminating NUL and one pointer in the array a new program receives:
  // "A=1" costs 3 + 1 + 8 = 12 with 8-byte pointers.
  return entry.size() + 1 + sizeof(char*);
}

bool ValidName(const std::string& name) {
  return !name.empty() && name.find('=') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// Sets the variable with the table lock held. With `limits`, a change after
// which a program could no longer be started is refused.
KSetEnv SetLocked(TEnvTable& t, const std::string& name, const std::string& value,
                  const TEnvironmentLimits* limits) {
  std::string entry = name + "=" + value;
  long i = t.Find(name);
  if (limits != nullptr) {
    // The total as it would be after the change: replacing "A=1" (12) with "A=22" (13) adds 13 and
    // subtracts 12.
    size_t total = EnvironmentBytes(t.Entries) + EntryCost(entry);
    if (i >= 0) total -= EntryCost(t.Entries[i]);
    if (entry.size() + 1 > limits->EntryBytes || total > limits->TotalBytes) {
      return KSetEnv::TooLarge;
    }
  }
  // The table changes only after the system accepted the value, so it never holds a value the
  // system refused.
  if (!os::SetProcessEnvVar(name, value)) return KSetEnv::Refused;
  if (i < 0) {
    t.Entries.push_back(std::move(entry));
  } else {
    t.Entries[i] = std::move(entry);
  }
  return KSetEnv::Done;
}

}  // namespace

std::optional<std::string> GetEnvVar(const std::string& name) {
  if (!ValidName(name)) return std::nullopt;
  TEnvTable& t = Table();
  std::lock_guard<std::mutex> guard(t.Lock);
  long i = t.Find(name);
  if (i < 0) return std::nullopt;
  return t.Entries[i].substr(name.size() + 1);
}

bool SetEnvVar(const std::string& name, const std::string& value) {
  if (!ValidName(name) || value.find('\0') != std::string::npos) return false;
  TEnvTable& t = Table();
  std::lock_guard<std::mutex> guard(t.Lock);
  return SetLocked(t, name, value, nullptr) == KSetEnv::Done;
}

KSetEnv SetEnvVarWithinLimits(const std::string& name, const std::string& value) {
  if (!ValidName(name) || value.find('\0') != std::string::npos) return KSetEnv::Refused;
  const TEnvironmentLimits limits = ProgramEnvironmentLimits();
  TEnvTable& t = Table();
  std::lock_guard<std::mutex> guard(t.Lock);
  return SetLocked(t, name, value, &limits);
}

size_t EnvironmentBytes(const std::vector<std::string>& entries) {
  size_t total = 0;
  for (const std::string& e : entries) total += EntryCost(e);
  return total;
}

bool UnsetEnvVar(const std::string& name) {
  if (!ValidName(name)) return false;
  TEnvTable& t = Table();
  std::lock_guard<std::mutex> guard(t.Lock);
  // The system's result is not checked: removing a variable that is not set still returns true.
  os::UnsetProcessEnvVar(name);
  long i = t.Find(name);
  if (i >= 0) t.Entries.erase(t.Entries.begin() + i);
  return true;
}

std::vector<std::string> EnvironmentList() {
  TEnvTable& t = Table();
  std::lock_guard<std::mutex> guard(t.Lock);
  // Returns a copy made under the lock, so the caller can use it without holding the lock.
  return t.Entries;
}

}  // namespace korvid::platform
