// What every session object receives from the server around it: the
// settings, the host's registries and hooks, and the process-wide debug
// registries. The main routine builds them once and hands them down; tests
// build their own.
#pragma once

#include <string>

#include "methods/MethodSettings.h"
#include "methods/SessionPaths.h"

namespace korvid {
class TServerMethods;
}  // namespace korvid

namespace korvid::methods {

class TDebugAgents;
class TKernelRegistry;

// The server's side of a session: the client registry the console lists
// and the translation plug-in holder.
class TSessionHost {
 public:
  virtual ~TSessionHost() = default;
  // Registers the session's client address; throws for a session already
  // registered.
  virtual void AddClient(const TServerMethods* session, const std::string& address) = 0;
  virtual void RemoveClient(const TServerMethods* session) = 0;
  // The translation plug-in's system root; false with the reason in
  // GetTranslateErrors when the plug-in refuses it.
  virtual bool SetSystemRoot(const std::string& sysRootDir, const std::string& extraRootDir) = 0;
  virtual std::string GetTranslateErrors() = 0;
};

// A host without a console or plug-in: no client registry, and every system
// root is accepted (what the pass-through plug-in holder does too).
class TDetachedHost : public TSessionHost {
 public:
  void AddClient(const TServerMethods*, const std::string&) override {}
  void RemoveClient(const TServerMethods*) override {}
  bool SetSystemRoot(const std::string&, const std::string&) override { return true; }
  std::string GetTranslateErrors() override { return std::string(); }
};

// The path settings of a session, read from the method settings.
class TContextPathSettings : public TPathSettings {
 public:
  explicit TContextPathSettings(const TMethodSettings& settings) : settings_(settings) {}
  std::string BaseScratchDir() const override { return settings_.ScratchDir(); }
  std::string InstallDir() const override { return settings_.InstallDir(); }
  bool Restricted() const override { return settings_.IsRestricted(); }

 private:
  const TMethodSettings& settings_;
};

struct TServerContext {
  const TMethodSettings& Settings;
  TSessionHost& Host;
  TDebugAgents& DebugAgents;
  TKernelRegistry& Kernels;
};

}  // namespace korvid::methods
