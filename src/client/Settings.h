// korvidctl's settings and where each comes from: the command line first,
// then the environment, then the profile, then the defaults. Every setting
// follows that order, each on its own (a profile's port still applies when
// the command line names only the host).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvid::client {

// One layer of settings: profile key -> value, as given ("host", "port",
// "tls", ...). The password itself ("password") comes from the
// environment only.
using TSettingLayer = std::map<std::string, std::string>;

struct TSettingSources {
  TSettingLayer Options;      // the command line
  TSettingLayer Environment;  // KORVID_* variables, by their profile key
  TSettingLayer Profile;      // the chosen profile section
  std::string ProfileFile;    // where Profile came from, for messages and paths
  std::string Home;           // for "~/" in profile paths
};

struct TSettings {
  std::string Host = "127.0.0.1";
  int Port = 64211;
  std::string Name;
  std::string Address;
  int TimeoutMs = 60000;
  // At most one of the three is set; none: ask on the terminal.
  std::string PasswordFile;
  std::string PassKeyFile;
  std::optional<std::string> Password;
  bool Tls = false;
  std::string TlsCa;
  std::string TlsFingerprint;
  bool Json = false;
  bool Quiet = false;
};

// Every key a profile section may hold: everything a global option sets.
const std::vector<std::string>& SettingKeys();
// The environment variable of a key ("" for none): KORVID_HOST, ...
std::string SettingVariable(const std::string& key);

// Resolves the layers. Throws ETargetError naming the option, variable or
// "PROFILE: key" of a value that is not valid.
TSettings ResolveSettings(const TSettingSources& sources);

// "yes", "true", "1", "on" and "no", "false", "0", "off" (any case); nullopt
// for anything else.
std::optional<bool> ParseSwitch(const std::string& text);

}  // namespace korvid::client
