#include "platform/Env.h"

#include <stdlib.h>
#include <unistd.h>

#include <mutex>

extern char** environ;

namespace korvid::platform {

namespace {

// The environment as "NAME=value" texts in their order, under one lock.
struct TEnvTable {
  std::mutex Lock;
  std::vector<std::string> Entries;

  TEnvTable() {
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) Entries.emplace_back(*e);
  }

  // Index of the entry for `name`, or -1.
  long Find(const std::string& name) const {
    for (size_t i = 0; i < Entries.size(); ++i) {
      const std::string& e = Entries[i];
      if (e.size() > name.size() && e[name.size()] == '=' && e.compare(0, name.size(), name) == 0) {
        return static_cast<long>(i);
      }
    }
    return -1;
  }
};

TEnvTable& Table() {
  static TEnvTable table;
  return table;
}

// What one entry takes of the room for a new program's environment.
size_t EntryCost(const std::string& entry) {
  return entry.size() + 1 + sizeof(char*);
}

bool ValidName(const std::string& name) {
  return !name.empty() && name.find('=') == std::string::npos &&
         name.find('\0') == std::string::npos;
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

namespace {

// Sets the variable with the table lock held. With `limits`, a change after
// which a program could no longer be started is refused.
ESetEnv SetLocked(TEnvTable& t, const std::string& name, const std::string& value,
                  const TEnvironmentLimits* limits) {
  std::string entry = name + "=" + value;
  long i = t.Find(name);
  if (limits != nullptr) {
    size_t total = EnvironmentBytes(t.Entries) + EntryCost(entry);
    if (i >= 0) total -= EntryCost(t.Entries[i]);
    if (entry.size() + 1 > limits->EntryBytes || total > limits->TotalBytes) {
      return ESetEnv::TooLarge;
    }
  }
  if (::setenv(name.c_str(), value.c_str(), 1) != 0) return ESetEnv::Refused;
  if (i < 0) {
    t.Entries.push_back(std::move(entry));
  } else {
    t.Entries[i] = std::move(entry);
  }
  return ESetEnv::Done;
}

}  // namespace

bool SetEnvVar(const std::string& name, const std::string& value) {
  if (!ValidName(name) || value.find('\0') != std::string::npos) return false;
  TEnvTable& t = Table();
  std::lock_guard<std::mutex> guard(t.Lock);
  return SetLocked(t, name, value, nullptr) == ESetEnv::Done;
}

ESetEnv SetEnvVarWithinLimits(const std::string& name, const std::string& value) {
  if (!ValidName(name) || value.find('\0') != std::string::npos) return ESetEnv::Refused;
  const TEnvironmentLimits limits = ProgramEnvironmentLimits();
  TEnvTable& t = Table();
  std::lock_guard<std::mutex> guard(t.Lock);
  return SetLocked(t, name, value, &limits);
}

TEnvironmentLimits ProgramEnvironmentLimits() {
  // The kernel takes one argument or environment string of at most 32 pages,
  // and all of them with their pointers within the argument maximum (a
  // quarter of the stack limit). A quarter of that stays for command lines.
  long page = ::sysconf(_SC_PAGESIZE);
  long argMax = ::sysconf(_SC_ARG_MAX);
  TEnvironmentLimits limits;
  limits.EntryBytes = static_cast<size_t>(page > 0 ? page : 4096) * 32;
  size_t total = static_cast<size_t>(argMax > 0 ? argMax : 131072);
  limits.TotalBytes = total - total / 4;
  return limits;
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
  ::unsetenv(name.c_str());
  long i = t.Find(name);
  if (i >= 0) t.Entries.erase(t.Entries.begin() + i);
  return true;
}

std::vector<std::string> EnvironmentList() {
  TEnvTable& t = Table();
  std::lock_guard<std::mutex> guard(t.Lock);
  return t.Entries;
}

std::string TempDirectory() {
  std::optional<std::string> dir = GetEnvVar("TMPDIR");
  if (dir && !dir->empty()) return *dir;
  return "/tmp";
}

}  // namespace korvid::platform
