// What session objects and services need, built by a test for itself: a
// configuration read from the test's own arguments (nobody is asked for a
// password), a host without console or plug-in, and debug registries of its
// own, all gone with the test.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "methods/DebugAgents.h"
#include "methods/GDBKernels.h"
#include "methods/ServerContext.h"
#include "server/ServerConfiguration.h"

namespace korvid::test {

// A configuration from `args` for a host whose executable is
// `executablePath` (empty: this process's); messages go to `out` (null: a
// sink of its own).
inline std::unique_ptr<TServerConfiguration> MakeConfiguration(
    std::vector<std::string> args, const std::string& executablePath = "",
    std::ostream* out = nullptr) {
  TConfigurationHost host = TConfigurationHost::ForThisProcess();
  if (!executablePath.empty()) host.ExecutablePath = executablePath;
  static std::ostringstream sink;
  host.Out = out != nullptr ? out : &sink;
  host.Exit = [](int) {};
  host.Prompt = [] { return std::string("secret"); };
  auto config = std::make_unique<TServerConfiguration>(host);
  config->Init(args);
  return config;
}

// Settings a test may replace while its session objects live (restricted
// mode switched off halfway, say).
class TSettingsSlot : public methods::TMethodSettings {
 public:
  explicit TSettingsSlot(std::unique_ptr<TServerConfiguration> config)
      : config_(std::move(config)) {}
  void Replace(std::unique_ptr<TServerConfiguration> config) { config_ = std::move(config); }
  TServerConfiguration& Config() { return *config_; }

  const std::string& InstallDir() const override { return config_->InstallDir(); }
  const std::string& ScratchDir() const override { return config_->ScratchDir(); }
  bool IsRestricted() const override { return config_->IsRestricted(); }
  bool IsVerbose() const override { return config_->IsVerbose(); }
  const std::string& DebugAgent32() const override { return config_->DebugAgent32(); }
  const std::string& DebugAgent64() const override { return config_->DebugAgent64(); }
  int32_t DebugPort() const override { return config_->DebugPort(); }
  bool DebugWithPort() const override { return config_->DebugWithPort(); }
  const std::string& DebugLauncher() const override { return config_->DebugLauncher(); }
  const std::string& GDB() const override { return config_->GDB(); }
  const std::string& LLDB() const override { return config_->LLDB(); }
  const std::string& LLDB_CPP() const override { return config_->LLDB_CPP(); }
  const std::string& LLDB_PAS() const override { return config_->LLDB_PAS(); }
  int32_t KernelGrace() const override { return config_->KernelGrace(); }
  int32_t SessionKernels() const override { return config_->SessionKernels(); }
  int32_t Kernels() const override { return config_->Kernels(); }

 private:
  std::unique_ptr<TServerConfiguration> config_;
};

class TSessionContext {
 public:
  // `host` (null: one without console or plug-in) must outlive the context.
  explicit TSessionContext(
      std::unique_ptr<TServerConfiguration> config = MakeConfiguration({"-password=secret"}),
      methods::TSessionHost* host = nullptr)
      : settings_(std::move(config)), host_(host != nullptr ? host : &detached_) {}

  const methods::TServerContext& Context() const { return context_; }
  operator const methods::TServerContext&() const { return context_; }
  TServerConfiguration& Config() { return settings_.Config(); }
  // Every session object of the context reads `config` from now on.
  void Reconfigure(std::unique_ptr<TServerConfiguration> config) {
    settings_.Replace(std::move(config));
  }
  methods::TDebugAgents& Agents() { return agents_; }
  methods::TKernelRegistry& Kernels() { return kernels_; }

 private:
  TSettingsSlot settings_;
  methods::TDetachedHost detached_;
  methods::TSessionHost* host_;
  methods::TKernelRegistry kernels_;
  // Declared after the kernels: its agents are asked to quit first.
  methods::TDebugAgents agents_;
  methods::TServerContext context_{settings_, *host_, agents_, kernels_};
};

}  // namespace korvid::test
