// What the benchmark drivers share: their "--name value" command line, the
// clock, medians, and a session on the server a bench script started.
#pragma once

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "client/KorvidClient.h"

namespace korvid::bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// The middle value (the upper one of an even count); 0 without values.
inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// "--name value" pairs; a name given twice takes the last value.
class TBenchArgs {
 public:
  TBenchArgs(int argc, char** argv) : args_(argv + 1, argv + argc) {}

  std::string Text(const std::string& name, const std::string& fallback = "") const {
    std::string value = fallback;
    for (size_t i = 0; i + 1 < args_.size(); ++i) {
      if (args_[i] == name) value = args_[i + 1];
    }
    return value;
  }
  long long Number(const std::string& name, long long fallback) const {
    const std::string text = Text(name);
    return text.empty() ? fallback : std::stoll(text);
  }

 private:
  std::vector<std::string> args_;
};

// An authorized session named `name` on the loopback server at `port`; with
// `fingerprint`, through TLS checked against it.
inline std::unique_ptr<client::TKorvidClient> OpenBenchSession(
    int port, const std::string& password, const std::string& name,
    const std::string& fingerprint = "") {
  client::TConnectOptions o;
  o.Port = port;
  o.PasswordHash = client::TKorvidClient::ConnectionPassword(password);
  if (!fingerprint.empty()) {
    o.Tls.Enabled = true;
    o.Tls.Fingerprint = fingerprint;
  }
  auto c = std::make_unique<client::TKorvidClient>();
  c->Connect(o);
  c->OpenSession(name, "127.0.0.1");
  return c;
}

}  // namespace korvid::bench
