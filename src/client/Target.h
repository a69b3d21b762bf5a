// Where korvidctl finds its server: "HOST[:PORT]" texts (IPv6 addresses in
// brackets), and the profile file with one section per target.
#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace korvid::client {

// A text that does not follow the expected layout; the message says where.
class ETargetError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

struct THostPort {
  std::string Host;
  std::optional<int> Port;
};

// "host", "host:port", "1.2.3.4:port", "[::1]", "[::1]:port" and a bare IPv6
// address "::1" (no port). Throws ETargetError for an empty host, an
// unclosed bracket or a port outside 1..65535.
THostPort ParseHostPort(const std::string& text);
// A port number 1..65535 written in decimal; throws ETargetError naming `what`.
int ParsePort(const std::string& text, const std::string& what);
// "host:port", with the host in brackets when it holds a colon.
std::string FormatHostPort(const std::string& host, int port);

// Settings of one target: key -> value, keys as written (lower case).
using TProfileSection = std::map<std::string, std::string>;
using TProfiles = std::map<std::string, TProfileSection>;

// The keys a section may hold: every setting of a global option
// (SettingKeys).
bool IsProfileKey(const std::string& key);
// `line` up to a "#" that follows a space or a tab: there a comment starts,
// as in ssh_config. A "#" inside a word ("a#b") is part of it.
std::string WithoutComment(const std::string& line);

// Parses a profile file:
//   # comment
//   [lab]
//   host = 10.0.0.5
//   port = 64211           # a comment after white space
//   name = alice
//   password-file = ~/.config/korvid/lab.password
//   tls = yes
// Throws ETargetError "PATH:LINE: ..." for a line outside a section, a line
// without "=", an unknown key, a repeated section or key, or a NUL byte.
TProfiles ParseProfiles(const std::string& text, const std::string& path);

// The file `name` in korvid's directory of the user's configuration
// (platform::UserConfigDirectory() + "/korvid"); empty when there is none.
std::string UserConfigFile(const std::string& name);

// A path from a profile: "~/" is the home directory, a relative path is taken
// relative to the directory of the profile file.
std::string ProfilePath(const std::string& value, const std::string& profileFile,
                        const std::string& home);

}  // namespace korvid::client
