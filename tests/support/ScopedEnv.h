// An environment variable set for a scope (children started meanwhile
// inherit it); what was there before comes back at its end, also when an
// assertion leaves the test early.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>

namespace korvid::test {

class TScopedEnv {
 public:
  // Sets `name` to `value`; nullopt removes it.
  TScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = ::getenv(name_.c_str())) previous_ = old;
    Set(value);
  }
  ~TScopedEnv() { Set(previous_); }
  TScopedEnv(const TScopedEnv&) = delete;
  TScopedEnv& operator=(const TScopedEnv&) = delete;

  // Another value for the rest of the scope.
  void Set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace korvid::test
