// An environment variable set for a scope (children started meanwhile
// inherit it); what was there before comes back at its end, also when an
// assertion leaves the test early.
#pragma once

#include <optional>
#include <string>

#include "platform/Env.h"

namespace korvid::test {

class TScopedEnv {
 public:
  // Sets `name` to `value`; nullopt removes it.
  TScopedEnv(std::string name, const std::optional<std::string>& value)
      : name_(std::move(name)), previous_(platform::GetEnvVar(name_)) {
    Set(value);
  }
  ~TScopedEnv() { Set(previous_); }
  TScopedEnv(const TScopedEnv&) = delete;
  TScopedEnv& operator=(const TScopedEnv&) = delete;

  // Another value for the rest of the scope.
  void Set(const std::optional<std::string>& value) {
    if (value) {
      platform::SetEnvVar(name_, *value);
    } else {
      platform::UnsetEnvVar(name_);
    }
  }

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace korvid::test
