// Pinned TLS fingerprints of servers, one line per host and port:
//   host:port FINGERPRINT
// (an IPv6 address in brackets). Trust on first use: a client stores the
// fingerprint a server showed the first time and refuses a different one
// later.
#pragma once

#include <optional>
#include <string>

namespace korvid::client {

class TKnownHosts {
 public:
  explicit TKnownHosts(std::string path) : path_(std::move(path)) {}
  // KORVID_KNOWN_HOSTS, else known_hosts in the user's configuration
  // (UserConfigFile of Target.h); empty when there is none.
  static std::string DefaultPath();
  // "host:port", with brackets around an IPv6 address.
  static std::string Key(const std::string& host, int port);

  const std::string& Path() const { return path_; }
  // The pinned fingerprint; nullopt when there is none (or no file).
  std::optional<std::string> Find(const std::string& host, int port) const;
  // Pins `fingerprint`, replacing an earlier pin of the same host and port;
  // creates the file and its directory. Throws naming the file.
  void Store(const std::string& host, int port, const std::string& fingerprint) const;

 private:
  std::string path_;
};

}  // namespace korvid::client
