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

bool SetEnvVar(const std::string& name, const std::string& value) {
  if (!ValidName(name) || value.find('\0') != std::string::npos) return false;
  TEnvTable& t = Table();
  std::lock_guard<std::mutex> guard(t.Lock);
  if (::setenv(name.c_str(), value.c_str(), 1) != 0) return false;
  std::string entry = name + "=" + value;
  long i = t.Find(name);
  if (i < 0) {
    t.Entries.push_back(std::move(entry));
  } else {
    t.Entries[i] = std::move(entry);
  }
  return true;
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
