/*
 * Merges the three setting layers into TSettings. For most keys, First takes the value from the
 * earliest layer (options, environment, profile) that holds it non-empty; TSettings' defaults
 * apply when none does. Host with port, and the password group, are resolved across layers by
 * their own loops. Every error is rethrown as ETargetError, prefixed by WhatOf with where the
 * value came from.
 */
#include "client/Settings.h"

#include <algorithm>
#include <cctype>

#include "client/Target.h"

namespace korvid::client {

namespace {

// A value and the name of where it came from, for messages.
struct TFound {
  std::string Value;
  std::string What;
  // Set only for the profile layer, so PathOf knows which paths to resolve against the profile's
  // location.
  bool FromProfile = false;
};

struct TLayerRef {
  const TSettingLayer* Layer;
  int Index;  // 0 options, 1 environment, 2 profile
};

std::string WhatOf(const TSettingSources& s, int layer, const std::string& key) {
  if (layer == 0) return "--" + key;
  if (layer == 1) return SettingVariable(key);
  return s.ProfileFile + ": " + key;
}

const TSettingLayer& LayerAt(const TSettingSources& s, int layer) {
  return layer == 0 ? s.Options : layer == 1 ? s.Environment : s.Profile;
}

std::optional<TFound> Find(const TSettingSources& s, int layer, const std::string& key) {
  const TSettingLayer& l = LayerAt(s, layer);
  auto it = l.find(key);
  // An empty value counts as not set, so an empty option or variable lets a later layer supply the
  // key.
  if (it == l.end() || it->second.empty()) return std::nullopt;
  return TFound{it->second, WhatOf(s, layer, key), layer == 2};
}

// The first layer that sets `key`.
std::optional<TFound> First(const TSettingSources& s, const std::string& key) {
  for (int layer = 0; layer < 3; ++layer) {
    if (auto f = Find(s, layer, key)) return f;
  }
  return std::nullopt;
}

int ParseTimeoutMs(const std::string& text, const std::string& what) {
  size_t used = 0;
  double seconds = -1;
  try {
    seconds = std::stod(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  // stod must consume the whole text: "5s" stops after one character and "abc" throws, and both
  // leave used different from the size. The !(seconds >= 0) form also rejects NaN. For example,
  // "1.5" gives 1500 ms.
  if (used != text.size() || !(seconds >= 0) || seconds > 86400) {
    throw ETargetError(what + ": not a number of seconds between 0 and 86400: '" + text + "'");
  }
  return static_cast<int>(seconds * 1000);
}

bool Switch(const TFound& f) {
  std::optional<bool> on = ParseSwitch(f.Value);
  // The message names the source, e.g. "KORVID_TLS: yes or no expected, not 'maybe'".
  if (!on) throw ETargetError(f.What + ": yes or no expected, not '" + f.Value + "'");
  return *on;
}

// A path from the profile is taken relative to the profile's directory.
std::string PathOf(const TSettingSources& s, const TFound& f) {
  // Paths from the command line or the environment are used as given.
  return f.FromProfile ? ProfilePath(f.Value, s.ProfileFile, s.Home) : f.Value;
}

}  // namespace

const std::vector<std::string>& SettingKeys() {
  static const std::vector<std::string> keys = {
      "host",         "port", "name",   "address",         "timeout", "password-file",
      "passkey-file", "tls",  "tls-ca", "tls-fingerprint", "json",    "quiet"};
  return keys;
}

std::string SettingVariable(const std::string& key) {
  static const std::map<std::string, std::string> vars = {
      {"host", "KORVID_HOST"},
      {"port", "KORVID_PORT"},
      {"timeout", "KORVID_TIMEOUT"},
      {"password", "KORVID_PASSWORD"},
      {"tls", "KORVID_TLS"},
      {"tls-ca", "KORVID_TLS_CA"},
      {"tls-fingerprint", "KORVID_TLS_FINGERPRINT"},
  };
  auto it = vars.find(key);
  return it == vars.end() ? "" : it->second;
}

std::optional<bool> ParseSwitch(const std::string& text) {
  std::string t = text;
  // The cast to unsigned char keeps tolower defined for bytes above 127.
  std::transform(t.begin(), t.end(), t.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (t == "yes" || t == "true" || t == "1" || t == "on") return true;
  if (t == "no" || t == "false" || t == "0" || t == "off") return false;
  return std::nullopt;
}

TSettings ResolveSettings(const TSettingSources& s) {
  TSettings out;
  // The host, and the port: each from the first layer that gives it, a
  // layer's "port" before the port written in its "host".
  std::optional<int> port;
  std::optional<TFound> hostFound = First(s, "host");
  // Within a layer, an explicit port wins over one written in the host. Example: options host
  // "h:8000" with environment port 9000. Layer 0 yields 8000 and the loop stops there, so 9000 is
  // never read.
  for (int layer = 0; layer < 3 && !port; ++layer) {
    if (auto p = Find(s, layer, "port")) {
      port = ParsePort(p->Value, p->What);
      break;
    }
    if (auto h = Find(s, layer, "host")) {
      THostPort hp;
      try {
        hp = ParseHostPort(h->Value);
      } catch (const ETargetError& e) {
        throw ETargetError(h->What + ": " + e.what());
      }
      // A host without a port lets the search continue into the next layer.
      if (hp.Port) port = hp.Port;
    }
  }
  if (hostFound) {
    try {
      // The host comes from the first layer that has one, independent of the layer where the port
      // was found.
      out.Host = ParseHostPort(hostFound->Value).Host;
    } catch (const ETargetError& e) {
      throw ETargetError(hostFound->What + ": " + e.what());
    }
  }
  if (port) out.Port = *port;

  if (auto f = First(s, "name")) out.Name = f->Value;
  if (auto f = First(s, "address")) out.Address = f->Value;
  if (auto f = First(s, "timeout")) out.TimeoutMs = ParseTimeoutMs(f->Value, f->What);

  // The password: the first layer that gives one in any form; within it a
  // pass key file before a password file before the password itself.
  for (int layer = 0; layer < 3; ++layer) {
    // Within a layer the first match ends the search. The other two forms in that layer, and all
    // later layers, are ignored, so at most one field is set.
    if (auto f = Find(s, layer, "passkey-file")) {
      out.PassKeyFile = PathOf(s, *f);
      break;
    }
    if (auto f = Find(s, layer, "password-file")) {
      out.PasswordFile = PathOf(s, *f);
      break;
    }
    const TSettingLayer& l = LayerAt(s, layer);
    // The password is read directly rather than through Find, so an empty password is taken as
    // given instead of falling through to a later layer.
    if (auto it = l.find("password"); it != l.end()) {
      out.Password = it->second;
      break;
    }
  }

  // Switches accept the ParseSwitch words; anything else throws naming its source.
  if (auto f = First(s, "tls")) out.Tls = Switch(*f);
  if (auto f = First(s, "tls-ca")) out.TlsCa = PathOf(s, *f);
  if (auto f = First(s, "tls-fingerprint")) out.TlsFingerprint = f->Value;
  if (auto f = First(s, "json")) out.Json = Switch(*f);
  if (auto f = First(s, "quiet")) out.Quiet = Switch(*f);
  return out;
}

}  // namespace korvid::client
